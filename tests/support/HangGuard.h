#pragma once

// For calls that must return, where nothing inside them can be stopped from a
// test: a call that hangs ends the test program with a failure once `limit`
// has passed, instead of stalling the suite until its timeout. The limit only
// tells a hang from a run, far above any run's time: it is not a speed check.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

template <typename Call>
void failIfItHangs (const char* what, Call&& call, std::chrono::seconds limit = std::chrono::seconds (60))
{
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;

    std::thread guard ([&]
    {
        std::unique_lock<std::mutex> lock (mutex);

        if (! returned.wait_for (lock, limit, [&] { return done; }))
        {
            std::fprintf (stderr, "\nFailure: %s did not return within %d s\n", what, (int) limit.count());
            std::fflush (stderr);
            std::_Exit (1);
        }
    });

    // Whichever way the call leaves, the guard stands down.
    struct StandDown
    {
        std::mutex& mutex;
        std::condition_variable& returned;
        bool& done;
        std::thread& guard;

        ~StandDown()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                done = true;
            }

            returned.notify_one();
            guard.join();
        }
    } standDown { mutex, returned, done, guard };

    call();
}
