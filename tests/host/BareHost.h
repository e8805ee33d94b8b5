#pragma once

// A host made of the bare VST3 interfaces, for tests that drive a built
// bundle exactly as a host does, with no JUCE on the host side: the bundle's
// library, a component with its edit controller, and the host's parameter
// changes and event lists. The lists have fixed room, filled before each
// process call, so the host side allocates nothing there.

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

namespace bare
{
using namespace Steinberg;

// Host objects that the plug-in only borrows for a call: no reference counting.
template <typename Interface>
class HostObject : public Interface
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, Interface::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *obj = this;
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// A host object that the plug-in may keep: counted, and gone with its last reference.
template <typename First, typename... Rest>
class Counted : public First, public Rest...
{
public:
    virtual ~Counted() = default;

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid))
            *obj = static_cast<First*> (this);
        else if (! find<First, Rest...> (iid, obj))
        {
            *obj = nullptr;
            return kNoInterface;
        }

        addRef();
        return kResultOk;
    }

    uint32 PLUGIN_API addRef() override { return ++references; }

    uint32 PLUGIN_API release() override
    {
        const auto left = --references;

        if (left == 0)
            delete this;

        return left;
    }

private:
    template <typename Interface, typename... More>
    bool find (const TUID iid, void** obj)
    {
        if (FUnknownPrivate::iidEqual (iid, Interface::iid))
        {
            *obj = static_cast<Interface*> (this);
            return true;
        }

        if constexpr (sizeof... (More) > 0)
            return find<More...> (iid, obj);
        else
            return false;
    }

    std::atomic<uint32> references { 1 };
};

// The room of the host's lists, fixed before any process call.
template <typename Item, size_t capacity>
class FixedList
{
public:
    void clear() { count = 0; }
    int32 size() const { return count; }

    Item* at (int32 index) { return index >= 0 && index < count ? &items[(size_t) index] : nullptr; }

    // The next item, or null when the list is full.
    Item* add() { return count < (int32) capacity ? &items[(size_t) count++] : nullptr; }

private:
    int32 count = 0;
    std::array<Item, capacity> items {};
};

class ParameterQueue : public HostObject<Vst::IParamValueQueue>
{
public:
    void reset (Vst::ParamID newId);

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return points.size(); }
    tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& value) override;
    tresult PLUGIN_API addPoint (int32 offset, Vst::ParamValue value, int32& index) override;

private:
    struct Point
    {
        int32 offset;
        Vst::ParamValue value;
    };

    Vst::ParamID id = 0;
    FixedList<Point, 16> points;
};

class ParameterChanges : public HostObject<Vst::IParameterChanges>
{
public:
    void clear() { queues.clear(); }

    int32 PLUGIN_API getParameterCount() override { return queues.size(); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override { return queues.at (index); }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override;

    // Points at increasing offsets within the block; the last one holds.
    void add (Vst::ParamID id, std::initializer_list<std::pair<int32, double>> points);

private:
    FixedList<ParameterQueue, 64> queues;
};

class EventList : public HostObject<Vst::IEventList>
{
public:
    static constexpr int32 capacity = 2048;

    void clear() { events.clear(); }

    int32 PLUGIN_API getEventCount() override { return events.size(); }
    tresult PLUGIN_API getEvent (int32 index, Vst::Event& e) override;
    tresult PLUGIN_API addEvent (Vst::Event& e) override;

    void add (const Vst::Event& e);

    static Vst::Event note (bool on, int32 offset, int16 pitch, float velocity, int16 channel = 0);

private:
    FixedList<Vst::Event, capacity> events;
};

// The host's side of process calls: its lists, and a call's data in 32-bit
// samples, in real time, over the given buses (no input bus for a null one).
struct ProcessLists
{
    ParameterChanges inChanges, outChanges;
    EventList inEvents, outEvents;

    void clearLists();
    Vst::ProcessData processData (int32 numSamples, Vst::AudioBusBuffers* input, Vst::AudioBusBuffers* output,
                                  Vst::ProcessContext* context);
};

template <typename Interface>
Interface* query (FUnknown* object)
{
    void* found = nullptr;
    return object != nullptr && object->queryInterface (Interface::iid, &found) == kResultOk
               ? static_cast<Interface*> (found)
               : nullptr;
}

// A built bundle's library, opened as a host of the platform opens it and
// entered through its platform's entry point (BareHostLibrary_*.cpp).
class Library
{
public:
    explicit Library (const char* path);
    ~Library();

    Library (const Library&) = delete;
    Library& operator= (const Library&) = delete;

    bool isOpen() const { return entered; }

    // An exported symbol's address, or null.
    void* symbol (const char* name) const;

private:
    void* handle = nullptr;
    bool entered = false;
};

// The library with its factory and the class of its component.
class Module
{
public:
    explicit Module (const char* path);
    ~Module();

    Module (const Module&) = delete;
    Module& operator= (const Module&) = delete;

    bool isOpen() const { return factory != nullptr; }

    // An address inside the library, to recognise its frames in a call stack.
    const void* anyAddress() const { return library.symbol ("GetPluginFactory"); }

    Library library;
    IPluginFactory* factory = nullptr;
    TUID componentClass {};
};

// How an Instance is set up: the host context that initialize gets, whether
// the component and controller are connected to each other directly (else the
// caller connects them, e.g. through proxies as hosts do), and whether the
// controller's parameters are listed in `parameters` (the synth has thousands).
struct InstanceSetUp
{
    FUnknown* hostContext = nullptr;
    bool connect = true;
    bool listParameters = true;
};

// A component and its controller, initialised and connected, as a host sets
// them up.
class Instance
{
public:
    explicit Instance (Module& module, const InstanceSetUp& setUp = {});
    ~Instance();

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    bool isReady() const { return componentPoint != nullptr && controllerPoint != nullptr; }

    // The id of the parameter that the controller lists under this title;
    // a host failure when there is none.
    Vst::ParamID parameter (const std::string& title) const;

    // setActive and setProcessing, in the order a host calls them.
    void activate (bool on);

    // Sets up the audio buses (an input only when the plug-in has one), its
    // one event bus and the processing, and activates: false, and nothing
    // more done, when the plug-in refuses the arrangement. A set-up that
    // setupProcessing refuses is a host failure.
    bool setUpForPlaying (bool hasInput, Vst::SpeakerArrangement arrangement, bool inputActive, bool outputActive,
                          int32 maxSamplesPerBlock, double sampleRate);

    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    std::map<std::string, Vst::ParamID> parameters;
    Vst::ParamID bypass = 0;

private:
    bool connected = false;
};

// Channels in a speaker arrangement.
int32 channelCount (Vst::SpeakerArrangement arrangement);

// What a failed check of this host does, given what failed: the program that
// links the host defines it (a non-fatal test failure in the tests, a finding
// in the fuzzers), so the host itself needs no test framework.
void hostFailure (const std::string& what);
} // namespace bare
