// When memory runs out under one of a bundle's interface methods, the host
// still gets an answer: the std::bad_alloc that framework code throws never
// leaves the plug-in through the host's call, which no host is made to catch.
// Every operator new on the calling thread fails for the length of the call.

#include "BareHost.h"
#include "ProcessAllocationHooks.h"

#include <pluginterfaces/vst/ivstunits.h>
#include <public.sdk/source/common/memorystream.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace bare;

namespace
{
struct Call
{
    const char* name;
    std::function<tresult()> call;
};

// Runs each call with every allocation refused and expects kInternalError and no exception from
// all of them. hasInput tells whether the plug-in takes an input bus: the converter's tests pass
// true, the synth's false, so the synth's setBusArrangements is given no input arrangement.
void answerWhenMemoryRunsOut (const char* library, bool hasInput)
{
    Module module (library);
    ASSERT_TRUE (module.isOpen());
    Instance instance (module);
    ASSERT_TRUE (instance.isReady());

    // What the calls need from the host, made before memory runs out.
    auto stereo = Vst::SpeakerArr::kStereo;
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 512, 44100.0 };
    // State taken while allocation still works, so that setState has real data to read back.
    auto* saved = new MemoryStream();
    instance.component->getState (saved);
    // Sized to 1 << 20 bytes (1 MiB) in advance, so the plug-in's getState writes into room that
    // already exists.
    auto* roomy = new MemoryStream();
    roomy->setSize (1 << 20);
    // Any one parameter id the instance holds will do for the two text conversions below.
    const auto id = instance.parameters.begin()->second;
    Vst::String128 text {};
    // "0.5" as a null-terminated TChar string, the same value getParamStringByValue is given.
    Vst::TChar half[] = { '0', '.', '5', 0 };
    Vst::ParamValue value = 0.0;
    void* created = nullptr;
    // Both unit interfaces are queried now, because querying under the refusal could itself
    // allocate. They are released at the end.
    auto* controllerUnits = query<Vst::IUnitInfo> (instance.controller);
    auto* componentUnits = query<Vst::IUnitInfo> (instance.component);
    Vst::UnitInfo unit {};
    Vst::ProgramListInfo list {};

    // Each stream is rewound inside its call, so getState writes from the start and setState reads
    // the whole state.
    const Call calls[] = {
        { "IPluginFactory::createInstance", [&] { return module.factory->createInstance (module.componentClass, Vst::IComponent::iid, &created); } },
        { "IAudioProcessor::setBusArrangements", [&] { return instance.processor->setBusArrangements (hasInput ? &stereo : nullptr, hasInput ? 1 : 0, &stereo, 1); } },
        { "IAudioProcessor::setupProcessing", [&] { return instance.processor->setupProcessing (setup); } },
        { "IComponent::setActive", [&] { return instance.component->setActive (true); } },
        { "IComponent::getState", [&] { roomy->seek (0, IBStream::kIBSeekSet, nullptr); return instance.component->getState (roomy); } },
        { "IComponent::setState", [&] { saved->seek (0, IBStream::kIBSeekSet, nullptr); return instance.component->setState (saved); } },
        { "IEditController::getParamStringByValue", [&] { return instance.controller->getParamStringByValue (id, 0.5, text); } },
        { "IEditController::getParamValueByString", [&] { return instance.controller->getParamValueByString (id, half, value); } },
        { "IUnitInfo::getUnitInfo, controller", [&] { return controllerUnits->getUnitInfo (0, unit); } },
        { "IUnitInfo::getProgramListInfo, controller", [&] { return controllerUnits->getProgramListInfo (0, list); } },
        { "IUnitInfo::getUnitInfo, component", [&] { return componentUnits->getUnitInfo (0, unit); } },
        { "IUnitInfo::getProgramListInfo, component", [&] { return componentUnits->getProgramListInfo (0, list); } },
    };

    for (const auto& c : calls)
    {
        tresult result = kResultOk;
        bool threw = false;

        try
        {
            // Lives only inside the try, so allocation works again in the catch and in the EXPECT
            // macros, which build messages.
            allocation::ScopedRefusal refusal;
            result = c.call();
        }
        catch (...)
        {
            // Any exception counts, not only std::bad_alloc.
            threw = true;
        }

        EXPECT_FALSE (threw) << c.name;
        // The failure has to come back as an error code rather than as kResultOk.
        EXPECT_EQ (result, kInternalError) << c.name;
    }

    // A createInstance that failed must not hand out an object.
    EXPECT_EQ (created, nullptr);

    saved->release();
    roomy->release();
    controllerUnits->release();
    componentUnits->release();
}
} // namespace

TEST (InterfaceExceptions, ConverterAnswersWhenMemoryRunsOut)
{
    answerWhenMemoryRunsOut (ZELK_CONVERTER_LIBRARY, true);
}

TEST (InterfaceExceptions, SynthAnswersWhenMemoryRunsOut)
{
    answerWhenMemoryRunsOut (ZELK_SYNTH_LIBRARY, false);
}
