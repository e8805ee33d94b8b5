/*
 * A minimal VST3 host side. Fixed-room parameter queues, parameter-change lists and event lists
 * serve as both what the plug-in reads and where it writes during process, and ProcessLists
 * bundles them into one call's ProcessData. Module opens the bundle's library, takes its factory
 * from GetPluginFactory and records an audio-effect class. Instance creates that component and its
 * controller, initialises, connects them and lists parameters by title. The destructor undoes all
 * of this in reverse. A Module must outlive its Instances, and setUpForPlaying comes before any
 * process call.
 */
#include "BareHost.h"

#include <cstring>

namespace bare
{
// Slots persist through FixedList::clear, so a reused queue must drop the points of its earlier
// parameter.
void ParameterQueue::reset (Vst::ParamID newId)
{
    id = newId;
    points.clear();
}

tresult PLUGIN_API ParameterQueue::getPoint (int32 index, int32& offset, Vst::ParamValue& value)
{
    // at gives null for any index outside 0...count-1, which becomes kResultFalse.
    const auto* point = points.at (index);

    if (point == nullptr)
        return kResultFalse;

    offset = point->offset;
    value = point->value;
    return kResultTrue;
}

tresult PLUGIN_API ParameterQueue::addPoint (int32 offset, Vst::ParamValue value, int32& index)
{
    // A full queue (16 points) refuses the point, and index is then left unchanged.
    auto* point = points.add();

    if (point == nullptr)
        return kResultFalse;

    *point = { offset, value };
    index = points.size() - 1;
    return kResultTrue;
}

// A linear search makes sure each parameter gets one queue. When nothing matches, index ends equal
// to size(), which is exactly the slot add() fills next; a full list returns null.
Vst::IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData (const Vst::ParamID& id, int32& index)
{
    for (index = 0; index < queues.size(); ++index)
        if (queues.at (index)->getParameterId() == id)
            return queues.at (index);

    auto* queue = queues.add();

    if (queue != nullptr)
        queue->reset (id);

    return queue;
}

void ParameterChanges::add (Vst::ParamID id, std::initializer_list<std::pair<int32, double>> points)
{
    // index only serves as the out-parameter for addPoint; points past a queue's room of 16 are
    // not added.
    int32 index = 0;

    if (auto* queue = addParameterData (id, index))
        for (const auto& [offset, value] : points)
            queue->addPoint (offset, value, index);
}

tresult PLUGIN_API EventList::getEvent (int32 index, Vst::Event& e)
{
    const auto* event = events.at (index);

    if (event == nullptr)
        return kResultFalse;

    e = *event;
    return kResultTrue;
}

tresult PLUGIN_API EventList::addEvent (Vst::Event& e)
{
    auto* event = events.add();

    if (event == nullptr)
        return kResultFalse;

    *event = e;
    return kResultTrue;
}

// addEvent takes a non-const reference, hence the local copy.
void EventList::add (const Vst::Event& e)
{
    auto copy = e;
    addEvent (copy);
}

// Fields follow the SDK structs: a note-on gets tuning 0, length 0 and note id -1; a note-off gets
// note id -1 and tuning 0.
Vst::Event EventList::note (bool on, int32 offset, int16 pitch, float velocity, int16 channel)
{
    Vst::Event e {};
    e.sampleOffset = offset;
    e.type = on ? Vst::Event::kNoteOnEvent : Vst::Event::kNoteOffEvent;

    if (on)
        e.noteOn = { channel, pitch, 0.0f, velocity, 0, -1 };
    else
        e.noteOff = { channel, pitch, velocity, -1, 0.0f };

    return e;
}

void ProcessLists::clearLists()
{
    inChanges.clear();
    outChanges.clear();
    inEvents.clear();
    outEvents.clear();
}

// The returned data points into this object's lists, so this object must outlive every use of it.
Vst::ProcessData ProcessLists::processData (int32 numSamples, Vst::AudioBusBuffers* input, Vst::AudioBusBuffers* output,
                                            Vst::ProcessContext* context)
{
    Vst::ProcessData data {};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = input != nullptr ? 1 : 0;
    data.numOutputs = output != nullptr ? 1 : 0;
    data.inputs = input;
    data.outputs = output;
    data.inputParameterChanges = &inChanges;
    data.outputParameterChanges = &outChanges;
    data.inputEvents = &inEvents;
    data.outputEvents = &outEvents;
    data.processContext = context;
    return data;
}

Module::Module (const char* path) : library (path)
{
    // The symbol is looked up before the open check; a library that is not open or has no such
    // export leaves factory null, so isOpen() is false.
    auto* getFactory = (IPluginFactory* (*)()) library.symbol ("GetPluginFactory");

    if (! library.isOpen() || getFactory == nullptr)
        return;

    factory = getFactory();

    // When several audio-effect classes are listed, the last one wins; with none, componentClass
    // stays all zero.
    for (int32 i = 0; factory != nullptr && i < factory->countClasses(); ++i)
    {
        PClassInfo info;

        if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            std::memcpy (componentClass, info.cid, sizeof (TUID));
    }
}

Module::~Module()
{
    if (factory != nullptr)
        factory->release();
}

Instance::Instance (Module& module, const InstanceSetUp& setUp)
{
    void* created = nullptr;

    // On failure every pointer stays null and isReady() is false.
    if (module.factory->createInstance (module.componentClass, Vst::IComponent::iid, &created) != kResultOk)
        return;

    component = static_cast<Vst::IComponent*> (created);
    component->initialize (setUp.hostContext);
    // query takes a reference of its own, which the destructor releases separately from component.
    processor = query<Vst::IAudioProcessor> (component);

    TUID controllerClass;
    component->getControllerClassId (controllerClass);
    created = nullptr;
    module.factory->createInstance (controllerClass, Vst::IEditController::iid, &created);
    controller = static_cast<Vst::IEditController*> (created);

    // Each early return leaves the Instance not ready; the destructor releases whatever was
    // obtained up to that point.
    if (controller == nullptr || processor == nullptr)
        return;

    controller->initialize (setUp.hostContext);
    componentPoint = query<Vst::IConnectionPoint> (component);
    controllerPoint = query<Vst::IConnectionPoint> (controller);

    if (componentPoint == nullptr || controllerPoint == nullptr)
        return;

    if (setUp.connect)
    {
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
        connected = true;
    }

    for (int32 i = 0; setUp.listParameters && i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        controller->getParameterInfo (i, info);
        std::string title;

        // Titles are 16-bit strings of at most 128 units; each unit is narrowed to a char, so only
        // ASCII titles carry over unchanged.
        for (int c = 0; c < 128 && info.title[c] != 0; ++c)
            title += (char) info.title[c];

        // A repeated title keeps the id listed last.
        parameters[title] = info.id;

        if ((info.flags & Vst::ParameterInfo::kIsBypass) != 0)
            bypass = info.id;
    }
}

Instance::~Instance()
{
    // Disconnects only what this object connected, then releases in reverse order of creation,
    // calling terminate before release.
    if (connected)
    {
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
    }

    if (componentPoint != nullptr)
        componentPoint->release();

    if (controllerPoint != nullptr)
        controllerPoint->release();

    if (controller != nullptr)
    {
        controller->terminate();
        controller->release();
    }

    if (processor != nullptr)
        processor->release();

    if (component != nullptr)
    {
        component->terminate();
        component->release();
    }
}

Vst::ParamID Instance::parameter (const std::string& title) const
{
    const auto found = parameters.find (title);

    if (found == parameters.end())
    {
        hostFailure ("the controller lists no parameter titled \"" + title + "\"");
        return 0;
    }

    return found->second;
}

void Instance::activate (bool on)
{
    // Processing starts after activation and stops before deactivation.
    if (on)
    {
        component->setActive (true);
        processor->setProcessing (true);
    }
    else
    {
        processor->setProcessing (false);
        component->setActive (false);
    }
}

bool Instance::setUpForPlaying (bool hasInput, Vst::SpeakerArrangement arrangement, bool inputActive, bool outputActive,
                                int32 maxSamplesPerBlock, double sampleRate)
{
    // One arrangement serves both directions; with no input, a null array with count 0 is passed.
    if (processor->setBusArrangements (hasInput ? &arrangement : nullptr, hasInput ? 1 : 0, &arrangement, 1) != kResultTrue)
        return false;

    if (hasInput)
        component->activateBus (Vst::kAudio, Vst::kInput, 0, inputActive);

    component->activateBus (Vst::kAudio, Vst::kOutput, 0, outputActive);
    // The event bus is an output when the plug-in has an audio input and an input when it has
    // none.
    component->activateBus (Vst::kEvent, hasInput ? Vst::kOutput : Vst::kInput, 0, true);

    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxSamplesPerBlock, sampleRate };

    // A refusal is reported, but activation still goes ahead.
    if (processor->setupProcessing (setup) != kResultTrue)
        hostFailure ("setupProcessing refused " + std::to_string (maxSamplesPerBlock) + " samples at "
                     + std::to_string (sampleRate) + " Hz");

    activate (true);
    return true;
}

// Counts the set bits, clearing the lowest one on each pass: stereo 0b11 gives 2.
int32 channelCount (Vst::SpeakerArrangement arrangement)
{
    int32 n = 0;

    for (; arrangement != 0; arrangement &= arrangement - 1)
        ++n;

    return n;
}
} // namespace bare
