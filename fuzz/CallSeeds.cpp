// The call-sequence fuzzer's seeds, written by `<fuzzer> --write-seeds=DIR`
// into fuzz/corpus/<plug-in>-calls: lawful playing, and the sequences of
// faults found so far, each as the values that the decoder reads
// (CallFormat.h). Every seed is read back as the fuzzer reads it and must
// give the same values.

#include "CallFormat.h"
#include "CallInput.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace calls
{
namespace
{
template <typename Enum>
Want w (Enum e)
{
    return Want ((int) e);
}

struct Note
{
    int pitch, velocity, startBlock, offset, blocksHeld;
};

struct Bus
{
    int channels = 2;
    int pointers = 0; // 0: all, 1: a null channel array, 2: one channel null
};

// The fields of a process step that seeds set; the rest stay lawful.
struct Process
{
    Samples samples = Samples::announced;
    int samplesValue = 0;
    std::vector<Bus> inputs, outputs { Bus {} };
    bool nullInputs = false, nullOutputs = false;
    std::vector<std::vector<Want>> events; // each as decodeEvent reads it
    bool negativeOutputCount = false;      // -1 outputs, and no buses
};

class Seed
{
public:
    Seed (std::string name, bool converter, bool synth, Ending ending = Ending::lawful,
          Connection connection = Connection::proxies, Context context = Context::hostApplication)
        : name (std::move (name)), converter (converter), synth (synth)
    {
        values = { w (ending), w (connection), w (context) };
    }

    Seed& add (std::initializer_list<Want> more)
    {
        values.insert (values.end(), more);
        return *this;
    }

    Seed& setUp (bool mono, int rate, int block)
    {
        return add ({ w (Kind::setUp), (int) mono, rate, block, 0 });
    }

    Seed& play (int blocks, int lengths, int pitch, int level, bool releaseHeld, const std::vector<Note>& notes = {})
    {
        add ({ w (Kind::play), blocks, lengths, pitch, level, (int) releaseHeld, (int) notes.size() });

        for (const auto& n : notes)
            add ({ n.pitch, n.velocity, n.startBlock, n.offset, n.blocksHeld });

        return add ({ 0 }); // no parameter changes
    }

    Seed& setBusArrangements (const std::vector<Arrangement>& inputs, const std::vector<Arrangement>& outputs)
    {
        add ({ w (Kind::setBusArrangements) });

        for (const auto* list : { &inputs, &outputs })
        {
            add ({ (int) list->size() });

            for (auto a : *list)
                add ({ w (a) });

            add ({ 0 }); // not a null array
        }

        return *this;
    }

    // Realtime, 32-bit, an index into table::setupBlocks and table::setupRates.
    Seed& setupProcessing (int block, int rate) { return add ({ w (Kind::setupProcessing), 0, 0, block, rate }); }

    Seed& setActive (bool state) { return add ({ w (Kind::setActive), (int) state }); }
    Seed& setProcessing (bool state) { return add ({ w (Kind::setProcessing), (int) state }); }

    Seed& process (const Process& p)
    {
        add ({ w (Kind::process), w (p.samples) });

        if (p.samples == Samples::few || p.samples == Samples::any || p.samples == Samples::beyondAnnounced)
            add ({ p.samplesValue });

        add ({ 0, 0 }); // realtime, 32-bit
        buses (p.inputs, p.nullInputs);

        if (p.negativeOutputCount)
            add ({ 4, (int) p.nullOutputs });
        else
            buses (p.outputs, p.nullOutputs);
        add ({ 0, 1 }); // not in place; the inputs silent
        add ({ 0, (int) p.events.size(), 0 }); // an honest event list, each event once

        for (const auto& e : p.events)
            values.insert (values.end(), e.begin(), e.end());

        return add ({ 0, 0, 0, 0, 0 }); // no parameter changes, no context, honest output lists
    }

    Seed& setState (Kind kind, StreamMode mode, std::initializer_list<Want> fields, bool tellsSize)
    {
        add ({ w (kind), w (StreamSource::saved), w (mode) });
        add (fields);
        return add ({ (int) tellsSize });
    }

    // A "TextMessage" whose "Text" is the given UTF-16 code units.
    Seed& notifyText (Destination destination, std::uint16_t surrogate)
    {
        return add ({ w (Kind::notify), w (destination), w (MessageId::text), 1, 1, 1, w (AttributeKey::text),
                      w (AttributeType::string), w (Text::loneSurrogate), (int) surrogate });
    }

    Seed& createEditor() { return add ({ w (Kind::createView), w (ViewName::editor) }); }

    Seed& setContentScaleFactor (WildDouble factor)
    {
        return add ({ w (Kind::viewCall), w (ViewCall::setContentScaleFactor), w (factor) });
    }

    // A rect of wild coordinates, each as wildInt reads it.
    Seed& checkSizeConstraint (std::initializer_list<Want> coordinates)
    {
        add ({ w (Kind::viewCall), w (ViewCall::checkSizeConstraint), w (Rect::wild) });
        return add (coordinates);
    }

    std::string name;
    bool converter, synth;
    std::vector<Want> values;

private:
    void buses (const std::vector<Bus>& list, bool null)
    {
        add ({ (int) list.size(), (int) null });

        for (const auto& b : list)
            add ({ b.channels < 0 ? 9 : b.channels, b.pointers, 0 }); // 9: -1 channels
    }
};

// A MIDI system exclusive event at the block's start: `size` bytes from null.
std::vector<Want> nullSysex (int size)
{
    return { w (EventType::data), 0, w (Offset::first), 0, 0, 0, size, 1, 0 };
}

std::vector<Seed> seeds()
{
    std::vector<Seed> all;
    const auto both = [&] (std::string name) -> Seed& { return all.emplace_back (std::move (name), true, true); };
    const auto converter = [&] (std::string name) -> Seed& { return all.emplace_back (std::move (name), true, false); };
    const auto synth = [&] (std::string name) -> Seed& { return all.emplace_back (std::move (name), false, true); };

    // Lawful playing: a sung melody into the converter, which reports its
    // notes; held and overlapping notes into the synth.
    converter ("play-sung-melody").setUp (false, 0, 0).play (20, 0, 57, 0, false).play (20, 0, 64, 0, false)
        .play (16, 0, 60, 2, false).play (8, 0, 60, 3, false).add ({ w (Kind::stop) });
    converter ("play-mono-odd-blocks").setUp (true, 1, 1).play (32, 3, 69, 0, false).add ({ w (Kind::saveState) })
        .play (24, 2, 45, 1, false).add ({ w (Kind::loadState), 0 }).play (24, 0, 72, 0, false);
    synth ("play-held-chords").setUp (false, 1, 1)
        .play (30, 0, 60, 0, false, { { 60, 100, 0, 0, 20 }, { 64, 90, 2, 31, 40 }, { 67, 80, 4, 100, 3 }, { 72, 127, 5, 7, 0 } })
        .play (20, 3, 60, 0, true, { { 48, 60, 0, 0, 10 }, { 48, 70, 3, 3, 2 } });
    synth ("play-many-voices").setUp (false, 0, 0)
        .play (24, 0, 60, 0, false, { { 40, 30, 0, 0, 40 }, { 50, 60, 0, 1, 40 }, { 55, 90, 1, 2, 40 }, { 62, 127, 1, 3, 40 },
                                      { 69, 110, 2, 4, 40 }, { 74, 50, 2, 5, 40 }, { 81, 20, 3, 6, 40 }, { 86, 100, 3, 7, 40 } })
        .add ({ w (Kind::saveState) }).play (16, 2, 60, 0, true, { { 90, 64, 1, 11, 1 } });

    // A refused arrangement that already made the output stereo, then a
    // block without a new activation.
    converter ("refused-arrangement-then-process").setBusArrangements ({ Arrangement::mono }, { Arrangement::mono })
        .setupProcessing (1, 2).setActive (true).setProcessing (true).setActive (false)
        .setBusArrangements ({ Arrangement::mono }, { Arrangement::stereo })
        .process ({ Samples::few, 6, { Bus { 1 } }, { Bus { 2 } }, false, false, {} });

    // Bus counts with a null array of buses.
    for (const auto samples : { Samples::any, Samples::zero })
    {
        const auto suffix = samples == Samples::zero ? std::string ("-empty-block") : std::string();
        converter ("null-outputs-array" + suffix).setUp (false, 0, 0)
            .process ({ samples, 256, { Bus {} }, { Bus {} }, false, true, {} });
        converter ("null-inputs-array" + suffix).setUp (false, 0, 0)
            .process ({ samples, 256, { Bus {} }, { Bus {} }, true, false, {} });
        synth ("null-outputs-array" + suffix).setUp (false, 0, 0).process ({ samples, 256, {}, { Bus {} }, false, true, {} });
    }

    // System exclusive events without their bytes.
    synth ("sysex-without-bytes").setUp (false, 0, 0).process ({ Samples::announced, 0, {}, { Bus {} }, false, false, { nullSysex (4) } });
    synth ("empty-sysex-without-bytes").setUp (false, 0, 0).process ({ Samples::announced, 0, {}, { Bus {} }, false, false, { nullSysex (0) } });

    // Streams: one that never ends (and has no size to tell), and one whose
    // reads report bytes they never wrote. Its hole is where zeros are
    // lawful: the high bytes of the size that the framework's trailer gives
    // itself (as an int64, before its name, which ends the state). The state
    // it holds is a moved parameter's, restored over a new instance's.
    both ("state-stream-without-end").setState (Kind::componentSetState, StreamMode::endless, {}, false);

    for (const bool tellsSize : { true, false })
        both (tellsSize ? "state-stream-with-hole" : "state-stream-with-hole-unsized")
            .add ({ w (Kind::automate), w (Parameter::own), 0, 1000, w (Kind::saveState) })
            .add ({ w (Kind::componentSetState), w (StreamSource::initial), w (StreamMode::honest), 1 })
            .setState (Kind::componentSetState, StreamMode::holes, { 22, 7, 1 }, tellsSize);

    // A text message with a lone surrogate, to the controller.
    both ("text-message-lone-low-surrogate").notifyText (Destination::controller, 0xdc00);
    both ("text-message-lone-high-surrogate").notifyText (Destination::controller, 0xd800);

    // An editor view, not attached, scaled by what is not a number.
    both ("unattached-view-scale-nan").createEditor().setContentScaleFactor (WildDouble::nan);
    both ("unattached-view-scale-infinite").createEditor().setContentScaleFactor (WildDouble::infinity);
    both ("unattached-view-scale-minus-infinite").createEditor().setContentScaleFactor (WildDouble::minusInfinity);

    // Its size constraint checked with a coordinate near the int32 limit.
    both ("unattached-view-constraint-near-limit").createEditor()
        .checkSizeConstraint ({ w (WildInt::nearMax), 0, w (WildInt::zero), w (WildInt::max), w (WildInt::max) });

    // Found by this fuzzer beyond those: negative counts, of output buses
    // and of channels in a bus whose channel array is null.
    for (const bool isConverter : { true, false })
    {
        const auto inputs = isConverter ? std::vector<Bus> { Bus {} } : std::vector<Bus> {};
        all.emplace_back ("negative-output-bus-count", isConverter, ! isConverter).setUp (false, 0, 0)
            .process ({ Samples::announced, 0, inputs, {}, false, false, {}, true });
        all.emplace_back ("negative-channel-count", isConverter, ! isConverter).setUp (false, 0, 0)
            .process ({ Samples::announced, 0, inputs, { Bus { -1, 1 } }, false, false, {} });
    }

    // The text of a text message to the controller, which it reads into 256
    // units, from an attribute list that, as the SDK's own host classes do,
    // copies what fits without a terminator.
    both ("text-message-without-terminator")
        .add ({ w (Kind::notify), w (Destination::controller), w (MessageId::text), 1, 0, 1, w (AttributeKey::text),
                w (AttributeType::string), w (Text::long256), 260 });

    // The same for a channel name, which the controller reads into a
    // String128.
    both ("channel-name-without-terminator").add ({ w (Kind::channelContext), 0, 0, 1, 0, w (Text::long256), 260 });

    // A controller that has not got its processor (it was given no host
    // application to carry the component's answer through the proxies)
    // answered a MIDI controller assignment with a parameter it does not
    // list; a connected one answered for an event bus that does not exist.
    all.emplace_back ("midi-mapping-without-processor", false, true, Ending::lawful, Connection::proxies, Context::none)
        .add ({ w (Kind::midiMapping), w (WildInt::zero), 0, 0, 0, 7 });
    all.emplace_back ("midi-mapping-of-missing-bus", false, true, Ending::lawful, Connection::direct)
        .add ({ w (Kind::midiMapping), w (WildInt::one), 0, 0, 0, 7 });

    // An editor view, not attached, given a size whose height overflows.
    both ("unattached-view-size-wild").createEditor()
        .add ({ w (Kind::viewCall), w (ViewCall::onSize), w (Rect::wild), w (WildInt::zero), w (WildInt::minusOne),
                w (WildInt::zero), w (WildInt::max) });

    // An editor view scaled by a billion: when a parameter moves, its
    // repaint on the message thread overflows as with a scale that is not a
    // number.
    both ("unattached-view-scale-billion").createEditor().setContentScaleFactor (WildDouble::billion)
        .add ({ w (Kind::automate), w (Parameter::own), 0, 1000, w (Kind::pause), 3 });

    return all;
}

// The values an input gives, as the provider reads them.
std::vector<Want> readBack (const std::vector<std::uint8_t>& bytes)
{
    ProviderInput provider (bytes.data(), bytes.size());
    RecordingInput recording (provider);
    decodeSteps (recording);
    return recording.record;
}

bool same (const std::vector<Want>& a, const std::vector<Want>& b)
{
    if (a.size() != b.size())
        return false;

    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].isBytes != b[i].isBytes || a[i].integer != b[i].integer || a[i].bytes != b[i].bytes)
            return false;

    return true;
}
} // namespace

int writeSeeds (const std::string& directory, bool converter)
{
    int written = 0;

    for (const auto& seed : seeds())
    {
        if (! (converter ? seed.converter : seed.synth))
            continue;

        SeedWriter writer (seed.values);
        decodeSteps (writer);

        if (! writer.error().empty() || ! writer.atEnd())
        {
            std::fprintf (stderr, "seed %s: %s\n", seed.name.c_str(),
                          writer.error().empty() ? "values left over that the decoder does not read" : writer.error().c_str());
            return 1;
        }

        const auto bytes = writer.written();

        if (! same (readBack (bytes), seed.values))
        {
            std::fprintf (stderr, "seed %s: its bytes do not read back as its values\n", seed.name.c_str());
            return 1;
        }

        std::ofstream file (directory + "/" + seed.name, std::ios::binary);
        file.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());

        if (! file)
        {
            std::fprintf (stderr, "cannot write %s/%s\n", directory.c_str(), seed.name.c_str());
            return 1;
        }

        ++written;
    }

    std::printf ("%d seeds in %s\n", written, directory.c_str());
    return 0;
}
} // namespace calls
