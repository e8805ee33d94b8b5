/*
 * FakeMidiOutputPorts stands in for MidiOutputPorts. It lists its `devices` on each call, counting
 * the listings, and opens a Port for an identifier, numbering each opening. Every Port and the
 * port set share one FakePortLog through shared_ptr, so a test can still read the log after the
 * ports and the port set are gone. Events are added under a mutex, so ports used from several
 * threads record into one ordered list; the reading methods return copies.
 */
#pragma once

#include "MidiOutputPorts.h"

#include <memory>
#include <mutex>
#include <vector>

// A system MIDI port set for tests: ports that open, ports that refuse, and a
// record of every opening, message and close, in the order they happened.
struct FakePortEvent
{
    enum class Kind { open, refuse, send, close };

    Kind kind;
    juce::String identifier;
    // 0 on a refusal; otherwise the opening's number, counted from 1 per port set.
    int handle = 0; // which opening of a port this event belongs to
    juce::MidiMessage message;
};

class FakePortLog
{
public:
    void add (FakePortEvent e)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        events.push_back (std::move (e));
    }

    // Copies under the lock, so callers iterate over a snapshot while other threads keep adding
    // events.
    std::vector<FakePortEvent> all() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return events;
    }

    // Filters one snapshot: events added after the copy is taken are not seen.
    std::vector<FakePortEvent> of (FakePortEvent::Kind kind) const
    {
        std::vector<FakePortEvent> result;
        for (auto& e : all())
            if (e.kind == kind)
                result.push_back (e);
        return result;
    }

    std::vector<juce::MidiMessage> sentMessages() const
    {
        std::vector<juce::MidiMessage> result;
        for (auto& e : of (FakePortEvent::Kind::send))
            result.push_back (e.message);
        return result;
    }

    void clear()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        events.clear();
    }

private:
    mutable std::mutex mutex;
    std::vector<FakePortEvent> events;
};

class FakeMidiOutputPorts : public MidiOutputPorts
{
public:
    struct Device
    {
        juce::String name;
        juce::String identifier;
        bool refusesToOpen = false;
    };

    // Pass a shared log to keep one record across several port sets; the default gives each set
    // its own.
    explicit FakeMidiOutputPorts (std::vector<Device> d = {}, std::shared_ptr<FakePortLog> l = std::make_shared<FakePortLog>())
        : devices (std::move (d)), log (std::move (l)) {}

    juce::Array<juce::MidiDeviceInfo> getAvailableDevices() override
    {
        ++listings;
        juce::Array<juce::MidiDeviceInfo> result;
        for (auto& d : devices)
            result.add ({ d.name, d.identifier });
        return result;
    }

    std::unique_ptr<MidiOutputPort> openDevice (const juce::String& identifier) override
    {
        for (auto& d : devices)
        {
            // With duplicate identifiers, the first matching device that does not refuse opens; an
            // earlier refusing one with the same identifier is skipped.
            if (d.identifier == identifier && ! d.refusesToOpen)
            {
                // Reopening the same identifier gets a new handle, so a test can tell the close of
                // the old opening from events of the new one.
                const int handle = ++handles;
                log->add ({ FakePortEvent::Kind::open, identifier, handle, {} });
                return std::make_unique<Port> (identifier, handle, log);
            }
        }

        // An unknown identifier and a refusing device are logged alike, as a refusal with handle
        // 0.
        log->add ({ FakePortEvent::Kind::refuse, identifier, 0, {} });
        return nullptr;
    }

    // Changes show in the next listing or opening; ports already open keep working.
    std::vector<Device> devices; // change freely to add, remove or rename ports
    std::shared_ptr<FakePortLog> log;
    int listings = 0;

private:
    class Port : public MidiOutputPort
    {
    public:
        Port (juce::String id, int h, std::shared_ptr<FakePortLog> l)
            : identifier (std::move (id)), handle (h), log (std::move (l)) {}

        // The close is logged when the port is destroyed, so releasing the returned unique_ptr is
        // what closes it.
        ~Port() override { log->add ({ FakePortEvent::Kind::close, identifier, handle, {} }); }

        void sendMessageNow (const juce::MidiMessage& message) override
        {
            log->add ({ FakePortEvent::Kind::send, identifier, handle, message });
        }

    private:
        juce::String identifier;
        int handle;
        std::shared_ptr<FakePortLog> log;
    };

    int handles = 0;
};
