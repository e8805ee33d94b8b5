// Hands any bytes to a plug-in's VST3 component through IComponent::setState,
// as a host does when it restores a project: the framework's wrapper takes its
// own trailer off and gives the rest to the plug-in's reader. The bundle is the
// one built beside this fuzzer, with the same instrumentation, so coverage and
// the sanitizers reach inside it. Checks, for each input:
//   - a host stream that tells its size, one that does not (the wrapper
//     reads them on two paths) and one that gives its bytes a few at a time
//     leave the same saved state;
//   - a refused state changes nothing at all, the wrapper's bypass included,
//     and an accepted one brings its trailer's bypass or leaves it alone;
//   - a changed saved state reads back to itself, in the same component and
//     in a new one;
//   - every parameter that a state can set is finite and in [0, 1] as the
//     edit controller shows it.

#include <public.sdk/source/common/memorystream.h>

#include "BareHost.h"
#include "BundleFuzzing.h"
#include "FuzzCheck.h"
#include "HostStream.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>


using namespace Steinberg;

namespace
{
using Bytes = std::vector<char>;

bool startsWith (const Vst::String128 text, const char* prefix)
{
    for (int i = 0; prefix[i] != 0; ++i)
        if (text[i] != (Vst::TChar) prefix[i])
            return false;

    return true;
}

// The bundle's library, opened once for the whole run as a host opens it.
bare::Module* module = nullptr;

// A component and its edit controller, initialised and connected to each
// other as a host does before it restores a state.
class Instance
{
public:
    Instance() : instance (*module, { nullptr, true, false })
    {
        FUZZ_CHECK (instance.isReady());

        // A synth also lists the framework's 2080 stand-ins for MIDI
        // controllers, which no state sets; looking them all up after every
        // restore would take most of the run.
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            FUZZ_CHECK (controller->getParameterInfo (i, info) == kResultOk);

            if (! startsWith (info.title, "MIDI CC "))
                stateParameters.push_back ({ info.id, info.defaultNormalizedValue });
        }

        FUZZ_CHECK (! stateParameters.empty());
    }

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    // The host's restore: the component takes the bytes, then the controller
    // is told, from the start of the same stream (it takes every value from
    // the component, so the next restore with it brings it up to date).
    void restore (const Bytes& bytes, bool tellsSize, bool toController = true, int32 partSize = 0)
    {
        auto* stream = new HostStream (bytes, tellsSize, partSize);
        component->setState (stream);
        stream->seek (0, IBStream::kIBSeekSet, nullptr);

        if (toController)
            controller->setComponentState (stream);

        stream->release();
    }

    Bytes save()
    {
        auto* stream = new MemoryStream();
        FUZZ_CHECK (component->getState (stream) == kResultOk);
        Bytes bytes (stream->getData(), stream->getData() + stream->getSize());
        stream->release();
        return bytes;
    }

    void checkParameters() const
    {
        for (const auto& parameter : stateParameters)
        {
            const auto value = controller->getParamNormalized (parameter.id);
            FUZZ_CHECK (std::isfinite (value) && value >= 0.0 && value <= 1.0);
        }
    }

    // Every parameter that a state can set to the end of its range farther
    // from its default, as a host's controls would; the bypass switches on.
    void moveParameters()
    {
        for (const auto& parameter : stateParameters)
            FUZZ_CHECK (controller->setParamNormalized (parameter.id, parameter.defaultValue < 0.5 ? 1.0 : 0.0) == kResultOk);
    }

private:
    bare::Instance instance;
    Vst::IComponent* const component = instance.component;
    Vst::IEditController* const controller = instance.controller;

    struct Parameter
    {
        Vst::ParamID id;
        Vst::ParamValue defaultValue;
    };

    std::vector<Parameter> stateParameters;
};

// A saved component state: the plug-in's own block ("VC2!", its length L, L
// bytes, a zero byte), then the wrapper's trailer with the bypass.
struct SavedParts
{
    explicit SavedParts (const Bytes& state)
    {
        FUZZ_CHECK (state.size() >= 9);
        std::uint32_t length = 0;

        for (int i = 0; i < 4; ++i)
            length |= (std::uint32_t) (unsigned char) state[(size_t) (4 + i)] << (8 * i);

        FUZZ_CHECK ((size_t) length + 9 <= state.size());
        block.assign (state.begin(), state.begin() + (std::ptrdiff_t) length + 9);
        trailer.assign (state.begin() + (std::ptrdiff_t) length + 9, state.end());
    }

    Bytes block, trailer;
};

// The state of an instance whose parameters all differ from a new one's, which
// is bypassed, and whose root tag is in lower case. A block that the plug-in
// takes gives the tree its own tag, in its own case, so it always changes the
// saved block of a new instance or of this one (or both): a state that leaves
// both blocks as they were has been refused.
Bytes markedState (Instance& instance, const Bytes& initial)
{
    FUZZ_CHECK (instance.save() == initial);
    instance.moveParameters();
    auto marked = instance.save();

    const auto blockSize = SavedParts (marked).block.size();
    const char tag[] = "PARAMETERS";
    const auto blockEnd = marked.begin() + (std::ptrdiff_t) blockSize;

    for (auto at = std::search (marked.begin(), blockEnd, tag, tag + 10); at != blockEnd;
         at = std::search (at, blockEnd, tag, tag + 10))
        for (int i = 0; i < 10; ++i, ++at)
            *at = (char) (*at - 'A' + 'a');

    instance.restore (marked, true);
    FUZZ_CHECK (instance.save() == marked);
    FUZZ_CHECK (SavedParts (marked).block != SavedParts (initial).block);
    FUZZ_CHECK (SavedParts (marked).trailer != SavedParts (initial).trailer);
    return marked;
}

// Two instances for the whole run: with new instances every input would wait
// several times for the library's message thread (a component and its
// controller take the message manager lock as they go), a tenth of the speed.
// Each input starts from the state that a new instance saves, or from the
// marked one, restored and checked first.
struct Instances
{
    Instance first, second;
    Bytes initial = first.save();
    Bytes marked = markedState (second, initial);

    static void reset (Instance& instance, const Bytes& state)
    {
        instance.restore (state, true, false);
        FUZZ_CHECK (instance.save() == state);
    }
};

Instances* instances = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    module = new bare::Module (ZELK_FUZZ_LIBRARY);
    FUZZ_CHECK (module->isOpen());
    fuzzing::silenceAlsa();
    instances = new Instances();

    // Before the library's own statics go at exit, while its message thread
    // can still be stopped the usual way.
    std::atexit ([]
    {
        delete instances;
        delete module;
    });

    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const Bytes bytes (data, data + size);
    auto& [instance, other, initial, marked] = *instances;

    Instances::reset (instance, initial);
    instance.restore (bytes, true);
    instance.checkParameters();
    const auto after = instance.save();

    Instances::reset (other, initial);
    other.restore (bytes, false);
    other.checkParameters();
    FUZZ_CHECK (other.save() == after);

    Instances::reset (other, initial);
    other.restore (bytes, true, true, 1 + (int32) (size % 7));
    FUZZ_CHECK (other.save() == after);

    Instances::reset (other, marked);
    other.restore (bytes, true);
    other.checkParameters();
    const auto afterMarked = other.save();

    // Neither block changed: refused, and nothing else may have changed. Else
    // taken: the trailer's bypass reached both instances, or neither.
    const SavedParts a (after), b (afterMarked), a0 (initial), b0 (marked);

    if (a.block == a0.block && b.block == b0.block)
        FUZZ_CHECK (after == initial && afterMarked == marked);
    else
        FUZZ_CHECK (a.trailer == b.trailer || (a.trailer == a0.trailer && b.trailer == b0.trailer));

    if (after == initial)
        return 0;

    // Save, load, save: the same bytes, in this instance and in one that
    // starts afresh.
    instance.restore (after, true);
    FUZZ_CHECK (instance.save() == after);

    Instances::reset (other, initial);
    other.restore (after, true);
    other.checkParameters();
    FUZZ_CHECK (other.save() == after);
    return 0;
}
