#pragma once

// A bound on every call into the plug-in: a call that has not returned after
// the limit is a finding. libFuzzer's own -timeout uses SIGALRM and names no
// call, so a thread of ours watches instead. When a call overruns, it prints
// the call's name and sends SIGABRT to the thread stuck in it, whose stack
// libFuzzer's crash handler prints before it saves the input.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace calls
{
class CallWatch
{
public:
    explicit CallWatch (std::chrono::milliseconds limit) : limit (limit), watcher ([this] { watch(); })
    {
        watcher.detach();
    }

    CallWatch (const CallWatch&) = delete;
    CallWatch& operator= (const CallWatch&) = delete;

    void begin (const char* call)
    {
        caller.store (pthread_self(), std::memory_order_relaxed);
        started.store (now(), std::memory_order_relaxed);
        current.store (call, std::memory_order_release);
    }

    void end() { current.store (nullptr, std::memory_order_release); }

    // What the input was doing, for the report of a call that overran.
    void setStep (int index, const char* name)
    {
        stepIndex.store (index, std::memory_order_relaxed);
        stepName.store (name, std::memory_order_relaxed);
    }

private:
    static std::int64_t now()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    void watch()
    {
        for (;;)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            const auto* call = current.load (std::memory_order_acquire);

            if (call == nullptr || now() - started.load (std::memory_order_relaxed) < limit.count())
                continue;

            std::fprintf (stderr, "\n==call-watch== %s did not return within %d ms (step %d of the input, %s)\n", call,
                          (int) limit.count(), stepIndex.load(), stepName.load() != nullptr ? stepName.load() : "");
            std::fflush (stderr);
            pthread_kill (caller.load(), SIGABRT);

            // The crash handler ends the process; should it not get to run,
            // this thread ends it.
            std::this_thread::sleep_for (std::chrono::seconds (30));
            std::abort();
        }
    }

    const std::chrono::milliseconds limit;
    std::atomic<const char*> current { nullptr };
    std::atomic<std::int64_t> started { 0 };
    std::atomic<int> stepIndex { 0 };
    std::atomic<const char*> stepName { nullptr };
    std::atomic<pthread_t> caller {};
    std::thread watcher;
};
} // namespace calls
