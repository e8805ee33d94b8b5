// Each built bundle driven through the bare VST3 interfaces by a careless
// host: blocks longer than it announced or of negative length, NaN where a
// normalised value belongs, indices and counts out of range, streams that
// lie about what they read. Every call gets an answer (no exception leaves
// the plug-in), nothing outside a buffer is touched (the sanitizer run
// watches), no NaN is taken in, and the instance plays on as before.

#include "BareHost.h"
#include "HostStream.h"
#include "SungTone.h"

#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstchannelcontextinfo.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <public.sdk/source/common/memorystream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace bare;

namespace
{
struct PluginCase
{
    const char* name;
    const char* library;
    bool isConverter;
};

void PrintTo (const PluginCase& c, std::ostream* os)
{
    *os << c.name;
}

const PluginCase pluginCases[] = {
    { "converter", ZELK_CONVERTER_LIBRARY, true },
    { "synth", ZELK_SYNTH_LIBRARY, false },
};

constexpr double sampleRate = 44100.0;
constexpr int32 maxBlock = 512;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// What a host feeds a plug-in over a run, by absolute sample position.
struct Feed
{
    std::vector<float> signal;                       // to every input channel
    std::vector<std::pair<int64, Vst::Event>> notes; // sampleOffset set per block
    // The parameter changes of the block that starts at `position`.
    std::function<void (int64 position, int32 numSamples, ParameterChanges&)> changes;
};

// What came out of a run.
struct Played
{
    std::vector<float> left, right;
    std::vector<std::pair<int64, Vst::Event>> events;

    bool finite() const
    {
        return std::all_of (left.begin(), left.end(), [] (float v) { return std::isfinite (v); })
            && std::all_of (right.begin(), right.end(), [] (float v) { return std::isfinite (v); });
    }

    double peak() const
    {
        double p = 0.0;

        for (const auto* channel : { &left, &right })
            for (const float v : *channel)
                p = std::max (p, (double) std::abs (v));

        return p;
    }

    int noteOns() const
    {
        return (int) std::count_if (events.begin(), events.end(),
                                    [] (const auto& e) { return e.second.type == Vst::Event::kNoteOnEvent; });
    }
};

bool sameEvent (const Vst::Event& a, const Vst::Event& b)
{
    if (a.type != b.type || a.sampleOffset != b.sampleOffset)
        return false;

    if (a.type == Vst::Event::kNoteOnEvent)
        return a.noteOn.channel == b.noteOn.channel && a.noteOn.pitch == b.noteOn.pitch
            && a.noteOn.velocity == b.noteOn.velocity;

    if (a.type == Vst::Event::kNoteOffEvent)
        return a.noteOff.channel == b.noteOff.channel && a.noteOff.pitch == b.noteOff.pitch;

    return true;
}

void expectSamePlaying (const Played& actual, const Played& expected)
{
    ASSERT_EQ (actual.left.size(), expected.left.size());
    EXPECT_TRUE (actual.left == expected.left) << "left channel differs";
    EXPECT_TRUE (actual.right == expected.right) << "right channel differs";
    ASSERT_EQ (actual.events.size(), expected.events.size());

    for (size_t i = 0; i < actual.events.size(); ++i)
    {
        EXPECT_EQ (actual.events[i].first, expected.events[i].first) << "event " << i;
        EXPECT_TRUE (sameEvent (actual.events[i].second, expected.events[i].second)) << "event " << i;
    }
}

// A component and controller set up for stereo at 44.1 kHz, blocks of up to
// 512 samples announced, active and processing; and the host's side of
// process, with room for blocks far longer than announced.
class Player : public ProcessLists
{
public:
    static constexpr int32 room = 16384;

    Player (Module& module, bool isConverter) : instance (module), isConverter (isConverter)
    {
        for (auto* channels : { &input, &output })
            for (auto& c : *channels)
                c.assign ((size_t) room, 0.0f);

        for (size_t c = 0; c < 2; ++c)
        {
            inputPointers[c] = input[c].data();
            outputPointers[c] = output[c].data();
        }

        if (! instance.isReady())
            return;

        EXPECT_TRUE (instance.setUpForPlaying (isConverter, Vst::SpeakerArr::kStereo, true, true, maxBlock, sampleRate));
    }

    ~Player()
    {
        if (instance.isReady())
            instance.activate (false);
    }

    bool isReady() const { return instance.isReady(); }

    // Plays the feed from `begin` in blocks of the given lengths (cycled)
    // until `end`; `between` runs before each block.
    Played play (const Feed& feed, int64 begin, int64 end, const std::vector<int32>& blockLengths,
                 const std::function<void (int64 position)>& between = {})
    {
        Played played;
        size_t k = 0;

        for (int64 position = begin; position < end; ++k)
        {
            const auto n = (int32) std::min<int64> (blockLengths[k % blockLengths.size()], end - position);

            if (between)
                between (position);

            prepareBlock (feed, position, n);
            EXPECT_EQ (processBlock (n), kResultTrue) << "block at " << position;
            collect (played, position, n);
            position += n;
        }

        return played;
    }

    // Fills the host's input, events and parameter changes for a block.
    void prepareBlock (const Feed& feed, int64 position, int32 n)
    {
        clearLists();

        for (int32 i = 0; i < n; ++i)
        {
            const auto t = (size_t) (position + i);
            const float v = t < feed.signal.size() ? feed.signal[t] : 0.0f;
            input[0][(size_t) i] = v;
            input[1][(size_t) i] = v;
        }

        for (const auto& [at, event] : feed.notes)
        {
            if (at >= position && at < position + n)
            {
                auto e = event;
                e.sampleOffset = (int32) (at - position);
                inEvents.add (e);
            }
        }

        if (feed.changes)
            feed.changes (position, n, inChanges);
    }

    // One process call over the buffers as they are.
    tresult processBlock (int32 n, const std::function<void (Vst::ProcessData&)>& adjust = {})
    {
        Vst::AudioBusBuffers in {}, out {};
        in.numChannels = 2;
        in.channelBuffers32 = inputPointers.data();
        out.numChannels = 2;
        out.channelBuffers32 = outputPointers.data();

        auto data = processData (n, isConverter ? &in : nullptr, &out, &context);

        if (adjust)
            adjust (data);

        const auto result = instance.processor->process (data);
        context.projectTimeSamples += std::max (0, n);
        return result;
    }

    void collect (Played& played, int64 position, int32 n)
    {
        played.left.insert (played.left.end(), output[0].begin(), output[0].begin() + n);
        played.right.insert (played.right.end(), output[1].begin(), output[1].begin() + n);

        for (int32 i = 0; i < outEvents.getEventCount(); ++i)
        {
            Vst::Event e {};
            outEvents.getEvent (i, e);
            played.events.push_back ({ position + e.sampleOffset, e });
            played.events.back().second.sampleOffset = 0;
        }
    }

    Instance instance;
    const bool isConverter;
    std::array<std::vector<float>, 2> input, output;
    std::array<float*, 2> inputPointers {}, outputPointers {};
    // Stopped: the controller passes its changes straight to the processor.
    Vst::ProcessContext context = [] { Vst::ProcessContext c {}; c.sampleRate = sampleRate; return c; }();
};

int64 seconds (double s)
{
    return (int64) (s * sampleRate);
}

// Sung notes for the converter, played notes for the synth, and parameter
// changes on the first block of every `changeEvery` samples.
Feed musicFor (const PluginCase& plugin, Instance& instance, int64 length, int64 changeEvery = 1)
{
    Feed feed;

    if (plugin.isConverter)
    {
        feed.signal.assign ((size_t) length, 0.0f);
        const int notes[] = { 57, 64, 60, 67 };

        const auto spacing = (length - seconds (0.1)) / 4;

        for (int k = 0; k < 4; ++k)
            host::addTone (feed.signal, { host::noteFrequency (notes[k]), (int) (seconds (0.05) + k * spacing), (int) (spacing * 7 / 10) },
                           sampleRate);

        const auto transpose = instance.parameter ("Transpose (st)");
        const auto channel = instance.parameter ("MIDI Channel");

        feed.changes = [=] (int64 position, int32, ParameterChanges& changes)
        {
            if (position % changeEvery == 0)
            {
                const auto k = position / changeEvery;
                changes.add (transpose, { { 0, (24.0 + (double) (k % 3)) / 48.0 } });
                changes.add (channel, { { 0, (double) (k % 16) / 15.0 } });
            }
        };
    }
    else
    {
        for (int64 t = seconds (0.01), k = 0; t < length; t += seconds (0.037), ++k)
        {
            feed.notes.push_back ({ t, EventList::note (true, 0, (int16) (48 + (k * 7) % 30), 0.4f + 0.1f * (float) (k % 5)) });
            feed.notes.push_back ({ t + seconds (0.05 + 0.01 * (double) (k % 4)), EventList::note (false, 0, (int16) (48 + (k * 7) % 30), 0.0f) });
        }

        std::stable_sort (feed.notes.begin(), feed.notes.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

        const auto waveform = instance.parameter ("Waveform");
        const auto release = instance.parameter ("Release (s)");
        const auto volume = instance.parameter ("Master Volume");

        feed.changes = [=] (int64 position, int32, ParameterChanges& changes)
        {
            if (position % changeEvery == 0)
            {
                const auto k = position / changeEvery;
                changes.add (waveform, { { 0, (double) (k % 4) / 3.0 } });
                changes.add (release, { { 0, 0.2 }, { 3, 0.1 + 0.05 * (double) (k % 3) } });
                changes.add (volume, { { 0, 0.5 + 0.1 * (double) (k % 4) } });
            }
        };
    }

    return feed;
}

class CarelessHost : public testing::TestWithParam<PluginCase>
{
protected:
    void SetUp() override
    {
        module = std::make_unique<Module> (GetParam().library);
        ASSERT_TRUE (module->isOpen()) << GetParam().library;
    }

    std::unique_ptr<Player> newPlayer()
    {
        auto player = std::make_unique<Player> (*module, GetParam().isConverter);
        EXPECT_TRUE (player->isReady());
        return player;
    }

    std::unique_ptr<Module> module;
};

std::string caseName (const testing::TestParamInfo<PluginCase>& info)
{
    return info.param.name;
}
} // namespace

//==============================================================================
// A block longer than announced plays as if the host had sent it in pieces
// no longer than the announced maximum: the same audio and the same events at
// the same positions, the block's parameter changes applied at its start.
TEST_P (CarelessHost, BlockLongerThanAnnouncedPlaysAsTheAnnouncedPieces)
{
    const int32 longBlocks[] = { maxBlock + 1, 4 * maxBlock, 8 * maxBlock + 37 };

    for (const auto length : longBlocks)
    {
        SCOPED_TRACE ("blocks of " + std::to_string (length));
        auto whole = newPlayer();
        auto pieces = newPlayer();
        ASSERT_TRUE (whole->isReady() && pieces->isReady());

        const auto end = seconds (1.3);
        const auto feed = musicFor (GetParam(), whole->instance, end, 16 * length);

        // The pieces: the announced maximum, and what is left of the block.
        std::vector<int32> pieceLengths ((size_t) (length / maxBlock), maxBlock);

        if (length % maxBlock != 0)
            pieceLengths.push_back (length % maxBlock);

        const auto expected = pieces->play (feed, 0, end, pieceLengths);
        const auto actual = whole->play (feed, 0, end, { length });

        expectSamePlaying (actual, expected);
        EXPECT_TRUE (actual.finite());

        if (GetParam().isConverter)
            EXPECT_GE (actual.noteOns(), 4);
        else
            EXPECT_GT (actual.peak(), 0.1);
    }
}

// A negative length is refused before anything is read or written, and the
// instance plays on as if the call had not been made.
TEST_P (CarelessHost, NegativeBlockLengthIsRefusedAndPlayingGoesOn)
{
    auto careless = newPlayer();
    auto careful = newPlayer();
    ASSERT_TRUE (careless->isReady() && careful->isReady());

    const auto end = seconds (1.3);
    const auto feed = musicFor (GetParam(), careless->instance, end);
    const int32 lengths[] = { -1, -maxBlock, std::numeric_limits<int32>::min() };
    int calls = 0;

    const auto expected = careful->play (feed, 0, end, { 300 });
    const auto actual = careless->play (feed, 0, end, { 300 }, [&] (int64 position)
    {
        if (position % 3000 != 0)
            return;

        for (const auto length : lengths)
        {
            careless->prepareBlock (feed, position, 300);
            std::fill (careless->output[0].begin(), careless->output[0].end(), 7.0f);
            std::fill (careless->output[1].begin(), careless->output[1].end(), 7.0f);

            EXPECT_EQ (careless->processBlock (length), kInvalidArgument) << length;
            EXPECT_EQ (careless->outEvents.getEventCount(), 0);
            EXPECT_EQ (careless->outChanges.getParameterCount(), 0);
            EXPECT_TRUE (std::all_of (careless->output[0].begin(), careless->output[0].end(), [] (float v) { return v == 7.0f; }));
            ++calls;
        }
    });

    EXPECT_GT (calls, 3);
    expectSamePlaying (actual, expected);
}

//==============================================================================
namespace
{
// Every parameter's normalised value as the controller shows it.
std::vector<double> controllerValues (Instance& instance)
{
    std::vector<double> values;

    for (int32 i = 0; i < instance.controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        instance.controller->getParameterInfo (i, info);
        values.push_back (instance.controller->getParamNormalized (info.id));
    }

    return values;
}

void expectAllIn0To1 (const std::vector<double>& values)
{
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_TRUE (values[i] >= 0.0 && values[i] <= 1.0) << "parameter " << i << ": " << values[i];
}

std::vector<Vst::ParamID> parameterIds (Instance& instance)
{
    std::vector<Vst::ParamID> ids;

    for (int32 i = 0; i < instance.controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        instance.controller->getParameterInfo (i, info);
        ids.push_back (info.id);
    }

    return ids;
}
} // namespace

// NaN through the controller is refused: every parameter keeps its value,
// and the plug-in plays exactly as without it.
TEST_P (CarelessHost, NaNThroughTheControllerIsRefused)
{
    auto careless = newPlayer();
    auto careful = newPlayer();
    ASSERT_TRUE (careless->isReady() && careful->isReady());

    auto& controller = *careless->instance.controller;
    const auto ids = parameterIds (careless->instance);
    const auto before = controllerValues (careless->instance);

    for (const auto id : ids)
        EXPECT_EQ (controller.setParamNormalized (id, notANumber), kResultFalse) << id;

    EXPECT_EQ (controllerValues (careless->instance), before);

    // Between blocks, on the parameters that shape the sound.
    const auto end = seconds (1.3);
    const auto feed = musicFor (GetParam(), careless->instance, end);
    std::vector<Vst::ParamID> shaping;

    for (const auto& [title, id] : careless->instance.parameters)
        if (title.rfind ("MIDI CC", 0) != 0)
            shaping.push_back (id);

    const auto expected = careful->play (feed, 0, end, { maxBlock });
    const auto actual = careless->play (feed, 0, end, { maxBlock }, [&] (int64)
    {
        for (const auto id : shaping)
            controller.setParamNormalized (id, notANumber);
    });

    expectSamePlaying (actual, expected);
    expectAllIn0To1 (controllerValues (careless->instance));
}

// NaN as the last point of a parameter's queue in process is not taken: the
// parameter keeps its value and the output stays as without it.
TEST_P (CarelessHost, NaNInProcessParameterChangesIsNotTaken)
{
    auto careless = newPlayer();
    auto careful = newPlayer();
    ASSERT_TRUE (careless->isReady() && careful->isReady());

    const auto end = seconds (1.3);
    auto feed = musicFor (GetParam(), careless->instance, end, maxBlock * 16);
    const auto expected = careful->play (feed, 0, end, { maxBlock });

    std::vector<Vst::ParamID> targets;

    for (const auto& [title, id] : careless->instance.parameters)
        if (title.rfind ("MIDI CC", 0) != 0 || title == "MIDI CC 0|1" || title == "MIDI CC 0|64")
            targets.push_back (id);

    const auto changes = feed.changes;
    feed.changes = [&] (int64 position, int32 n, ParameterChanges& c)
    {
        changes (position, n, c);

        // Not on the blocks that carry the feed's own changes, which a NaN after them would hold back.
        if ((position / maxBlock) % 3 == 1 && position % (maxBlock * 16) != 0)
            for (const auto id : targets)
                c.add (id, { { 0, notANumber }, { n / 2, notANumber } });
    };

    const auto actual = careless->play (feed, 0, end, { maxBlock });

    EXPECT_TRUE (actual.finite());
    expectSamePlaying (actual, expected);
    expectAllIn0To1 (controllerValues (careless->instance));
}

// Text that reads as NaN or infinity, or beyond the range, never gives a
// value outside 0 to 1; and any value shows as text that fits.
TEST_P (CarelessHost, ParameterTextGivesNoValueOutside0To1)
{
    Instance instance (*module);
    ASSERT_TRUE (instance.isReady());

    const char* texts[] = { "nan", "NaN", "-nan", "inf", "-inf", "infinity", "1e999", "-1e999", "1e300", "-5", "1000", "", "x" };

    for (const auto id : parameterIds (instance))
    {
        for (const auto* text : texts)
        {
            Vst::String128 wide {};

            for (int i = 0; text[i] != 0; ++i)
                wide[i] = (Vst::TChar) text[i];

            Vst::ParamValue value = 0.5;
            const auto result = instance.controller->getParamValueByString (id, wide, value);

            if (result == kResultTrue)
                EXPECT_TRUE (value >= 0.0 && value <= 1.0) << "parameter " << id << ", \"" << text << "\": " << value;
            else
                EXPECT_EQ (result, kResultFalse);
        }

        // A value outside 0 to 1 shows as text that fits the host's String128.
        for (const double value : { notANumber, infinity, -infinity, 1e300, -1e300, -1.0 })
        {
            constexpr Vst::TChar untouched = 0x7777;
            std::vector<Vst::TChar> text (1024, untouched);
            instance.controller->getParamStringByValue (id, value, text.data());
            const auto written = std::find (text.begin(), text.end(), untouched) - text.begin();
            EXPECT_LE (written, 128) << "parameter " << id << ", value " << value;
        }
    }
}

//==============================================================================
namespace
{
std::vector<char> savedState (Instance& instance)
{
    MemoryStream stream;
    EXPECT_EQ (instance.component->getState (&stream), kResultOk);
    return { stream.getData(), stream.getData() + stream.getSize() };
}
} // namespace

// A stream that reports more bytes than were asked for, or fewer than none,
// is refused, and nothing changes; the same bytes told honestly are taken.
TEST_P (CarelessHost, StreamThatLiesAboutWhatItReadIsRefused)
{
    Instance source (*module);
    ASSERT_TRUE (source.isReady());

    // A state that differs from a new instance's in every parameter it saves.
    for (const auto& [title, id] : source.parameters)
        if (title.rfind ("MIDI CC", 0) != 0 && id != source.bypass)
            source.controller->setParamNormalized (id, 0.63);

    const auto state = savedState (source);

    const struct
    {
        const char* name;
        HostStream::Misreport misreport;
    } lies[] = {
        { "one byte more than asked", [] (int32 asked, int32) { return asked + 1; } },
        { "a megabyte more than asked", [] (int32 asked, int32) { return asked + (1 << 20); } },
        { "the largest count", [] (int32, int32) { return std::numeric_limits<int32>::max(); } },
        { "a negative count", [] (int32, int32) { return -5; } },
    };

    for (const bool tellsSize : { true, false })
    {
        for (const auto& lie : lies)
        {
            SCOPED_TRACE (std::string (lie.name) + (tellsSize ? ", stream tells its size" : ", stream of unknown size"));
            Instance instance (*module);
            ASSERT_TRUE (instance.isReady());
            const auto before = savedState (instance);
            const auto valuesBefore = controllerValues (instance);

            auto* stream = new HostStream (state, tellsSize, 0, lie.misreport);
            EXPECT_EQ (instance.component->setState (stream), kResultFalse);
            stream->release();

            EXPECT_EQ (savedState (instance), before);
            EXPECT_EQ (controllerValues (instance), valuesBefore);
        }

        // Told honestly, the same state is taken.
        Instance instance (*module);
        auto* stream = new HostStream (state, tellsSize);
        EXPECT_EQ (instance.component->setState (stream), kResultTrue);
        stream->release();
        EXPECT_EQ (savedState (instance), state);
    }
}

// Calls with indices, counts and sizes out of range are answered, not thrown
// out of the plug-in and not read outside a buffer; a refused set-up leaves
// the instance playing as before.
TEST_P (CarelessHost, CallsOutOfRangeAreRefused)
{
    auto careless = newPlayer();
    auto careful = newPlayer();
    ASSERT_TRUE (careless->isReady() && careful->isReady());
    auto& instance = careless->instance;

    const auto count = instance.controller->getParameterCount();

    for (const int32 index : { -1, count, count + 1, 1 << 30, std::numeric_limits<int32>::min(), std::numeric_limits<int32>::max() })
    {
        Vst::ParameterInfo info {};
        EXPECT_EQ (instance.controller->getParameterInfo (index, info), kResultFalse) << index;
    }

    // Null arrays with counts.
    auto stereo = Vst::SpeakerArr::kStereo;
    instance.activate (false);
    EXPECT_EQ (instance.processor->setBusArrangements (nullptr, 1, nullptr, 1), kResultFalse);
    EXPECT_EQ (instance.processor->setBusArrangements (nullptr, 1, &stereo, 1), kResultFalse);
    EXPECT_EQ (instance.processor->setBusArrangements (&stereo, 1, nullptr, 1), kResultFalse);
    EXPECT_EQ (instance.processor->setBusArrangements (nullptr, 0, nullptr, 1), kResultFalse);

    // Block sizes that cannot be prepared, at the rate and size set up before.
    for (const int32 size : { 0, -maxBlock, std::numeric_limits<int32>::min(), std::numeric_limits<int32>::max() })
    {
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, size, sampleRate };
        EXPECT_EQ (instance.processor->setupProcessing (setup), kResultFalse) << size;
    }

    instance.activate (true);

    // MIDI channels and controller numbers out of range map to nothing.
    if (auto* mapping = query<Vst::IMidiMapping> (instance.controller))
    {
        const struct { int16 channel; Vst::CtrlNumber controller; } outside[] = {
            { -1, 0 }, { 16, 0 }, { 99, 7 }, { std::numeric_limits<int16>::max(), 1 }, { std::numeric_limits<int16>::min(), 1 },
            { 0, -1 }, { 0, Vst::kCountCtrlNumber }, { 15, std::numeric_limits<int16>::max() }, { 3, std::numeric_limits<int16>::min() },
        };

        for (const auto& c : outside)
        {
            Vst::ParamID id = 12345;
            EXPECT_EQ (mapping->getMidiControllerAssignment (0, c.channel, c.controller, id), kResultFalse)
                << "channel " << c.channel << ", controller " << c.controller;
        }

        mapping->release();
    }

    // Through all of it, the instance plays as one that was never asked.
    const auto end = seconds (1.0);
    const auto feed = musicFor (GetParam(), instance, end);
    expectSamePlaying (careless->play (feed, 0, end, { maxBlock }), careful->play (feed, 0, end, { maxBlock }));
}

//==============================================================================
namespace
{
// Attributes with a channel name as long as a String128 or longer, copied up
// to the room the reader gives, without a terminator, as the SDK's own host
// classes copy.
class LongChannelName : public HostObject<Vst::IAttributeList>
{
public:
    tresult PLUGIN_API setInt (AttrID, int64) override { return kResultFalse; }
    tresult PLUGIN_API getInt (AttrID, int64&) override { return kResultFalse; }
    tresult PLUGIN_API setFloat (AttrID, double) override { return kResultFalse; }
    tresult PLUGIN_API getFloat (AttrID, double&) override { return kResultFalse; }
    tresult PLUGIN_API setString (AttrID, const Vst::TChar*) override { return kResultFalse; }
    tresult PLUGIN_API setBinary (AttrID, const void*, uint32) override { return kResultFalse; }
    tresult PLUGIN_API getBinary (AttrID, const void*&, uint32&) override { return kResultFalse; }

    tresult PLUGIN_API getString (AttrID id, Vst::TChar* string, uint32 sizeInBytes) override
    {
        if (id == nullptr || std::strcmp (id, Vst::ChannelContext::kChannelNameKey) != 0)
            return kResultFalse;

        std::fill (string, string + std::min<uint32> (sizeInBytes / sizeof (Vst::TChar), 300), (Vst::TChar) 'x');
        return kResultTrue;
    }
};
} // namespace

// The controller answers from what it has: a MIDI controller assignment only
// once it has its processor, and only for its event bus; a channel name is
// read no further than the room it was read into (the sanitizer run watches).
TEST_P (CarelessHost, ControllerAnswersFromWhatItHas)
{
    Instance unconnected (*module, { nullptr, false, false });
    Instance connected (*module);
    ASSERT_TRUE (unconnected.isReady() && connected.isReady());
    Vst::ParamID id = 12345;

    if (auto* mapping = query<Vst::IMidiMapping> (unconnected.controller))
    {
        EXPECT_EQ (mapping->getMidiControllerAssignment (0, 0, 7, id), kResultFalse) << "not connected";
        mapping->release();
    }

    if (auto* mapping = query<Vst::IMidiMapping> (connected.controller))
    {
        for (const int32 bus : { 1, -1, std::numeric_limits<int32>::max() })
            EXPECT_EQ (mapping->getMidiControllerAssignment (bus, 0, 7, id), kResultFalse) << "bus " << bus;

        // The synth's stand-in for controller 7 on the first channel; the converter takes no MIDI.
        const auto result = mapping->getMidiControllerAssignment (0, 0, 7, id);

        if (GetParam().isConverter)
        {
            EXPECT_EQ (result, kResultFalse);
        }
        else
        {
            EXPECT_EQ (result, kResultTrue);

            if (result == kResultTrue)
            {
                EXPECT_EQ (id, connected.parameter ("MIDI CC 0|7"));
            }
        }

        mapping->release();
    }

    LongChannelName list;
    auto* listener = query<Vst::ChannelContext::IInfoListener> (connected.controller);
    ASSERT_NE (listener, nullptr);
    EXPECT_EQ (listener->setChannelContextInfos (&list), kResultOk);
    listener->release();
}

//==============================================================================
namespace
{
// Parameter changes that a careless host sends: counted, but not there.
class HollowParameterChanges : public HostObject<Vst::IParameterChanges>
{
public:
    int32 PLUGIN_API getParameterCount() override { return 3; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32) override { return nullptr; }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }
};

// A stream that refuses every call.
class FailingStream : public HostObject<IBStream>
{
public:
    tresult PLUGIN_API read (void*, int32, int32* numBytesRead) override
    {
        if (numBytesRead != nullptr)
            *numBytesRead = 0;

        return kResultFalse;
    }

    tresult PLUGIN_API write (void*, int32, int32* numBytesWritten) override
    {
        if (numBytesWritten != nullptr)
            *numBytesWritten = 0;

        return kResultFalse;
    }

    tresult PLUGIN_API seek (int64, int32, int64*) override { return kResultFalse; }
    tresult PLUGIN_API tell (int64*) override { return kResultFalse; }
};

// A message whose attribute list is missing.
class BareMessage : public HostObject<Vst::IMessage>
{
public:
    explicit BareMessage (FIDString id) : id (id) {}

    FIDString PLUGIN_API getMessageID() override { return id; }
    void PLUGIN_API setMessageID (FIDString newId) override { id = newId; }
    Vst::IAttributeList* PLUGIN_API getAttributes() override { return nullptr; }

private:
    FIDString id;
};

Vst::Event noteWith (int32 offset, int16 channel, int16 pitch, float velocity)
{
    return EventList::note (true, offset, pitch, velocity, channel);
}

// A block that breaks the rules of process one way: how it changes the
// host's side before the call.
struct OddBlock
{
    const char* name;
    std::function<void (Player&, Vst::ProcessData&)> adjust;
};

std::vector<OddBlock> oddBlocks (Instance& instance)
{
    const auto someParameter = instance.parameters.begin()->second;
    static HollowParameterChanges hollow;
    static std::array<float*, 2> nullChannels {};
    static std::array<std::vector<double>, 2> doubles { std::vector<double> (Player::room), std::vector<double> (Player::room) };
    static std::array<double*, 2> doublePointers { doubles[0].data(), doubles[1].data() };
    static Vst::AudioBusBuffers doubleBuses[2];

    const auto events = [] (std::initializer_list<Vst::Event> initial)
    {
        return [list = std::vector<Vst::Event> (initial)] (Player& p, Vst::ProcessData&)
        {
            for (const auto& e : list)
                p.inEvents.add (e);
        };
    };

    const auto changes = [] (Vst::ParamID id, std::initializer_list<std::pair<int32, double>> initial)
    {
        return [id, points = std::vector<std::pair<int32, double>> (initial)] (Player& p, Vst::ProcessData&)
        {
            for (const auto& point : points)
                p.inChanges.add (id, { point });
        };
    };

    constexpr auto maxInt = std::numeric_limits<int32>::max();
    constexpr auto minInt = std::numeric_limits<int32>::min();
    constexpr auto nanFloat = std::numeric_limits<float>::quiet_NaN();

    return {
        { "null channel arrays", [] (Player&, Vst::ProcessData& d)
          {
              for (int32 b = 0; b < d.numInputs; ++b) d.inputs[b].channelBuffers32 = nullptr;
              d.outputs[0].channelBuffers32 = nullptr;
          } },
        { "null channels", [] (Player&, Vst::ProcessData& d)
          {
              for (int32 b = 0; b < d.numInputs; ++b) d.inputs[b].channelBuffers32 = nullChannels.data();
              d.outputs[0].channelBuffers32 = nullChannels.data();
          } },
        { "buses claiming fewer channels than arranged", [] (Player&, Vst::ProcessData& d)
          {
              for (int32 b = 0; b < d.numInputs; ++b) d.inputs[b].numChannels = 1;
              d.outputs[0].numChannels = 1;
          } },
        { "no buses, null arrays", [] (Player&, Vst::ProcessData& d)
          {
              d.numInputs = d.numOutputs = 0;
              d.inputs = d.outputs = nullptr;
          } },
        { "no lists and no context", [] (Player&, Vst::ProcessData& d)
          {
              d.inputParameterChanges = d.outputParameterChanges = nullptr;
              d.inputEvents = d.outputEvents = nullptr;
              d.processContext = nullptr;
          } },
        { "64-bit samples in a 32-bit set-up", [] (Player&, Vst::ProcessData& d)
          {
              d.symbolicSampleSize = Vst::kSample64;

              for (auto& bus : doubleBuses)
              {
                  bus = {};
                  bus.numChannels = 2;
                  bus.channelBuffers64 = doublePointers.data();
              }

              d.inputs = d.numInputs > 0 ? &doubleBuses[0] : nullptr;
              d.outputs = &doubleBuses[1];
          } },
        { "event offsets outside the block",
          events ({ noteWith (-5, 0, 60, 0.5f), noteWith (maxBlock, 0, 61, 0.5f), noteWith (maxBlock + 1000, 0, 62, 0.5f),
                    noteWith (maxInt, 0, 63, 0.5f), noteWith (minInt, 0, 64, 0.5f) }) },
        { "notes out of range", events ({ noteWith (1, 0, 200, 0.5f), noteWith (2, 0, -3, 0.5f), noteWith (3, 99, 60, 0.5f),
                                          noteWith (4, -1, 61, 0.5f), noteWith (5, 0, 62, nanFloat), noteWith (6, 0, 63, 5.0f),
                                          noteWith (7, 0, 64, -1.0f), noteWith (8, 0, 65, std::numeric_limits<float>::infinity()),
                                          EventList::note (false, 9, 300, nanFloat, 77) }) },
        { "a full event list", [] (Player& p, Vst::ProcessData&)
          {
              for (int32 i = 0; i < EventList::capacity; ++i)
                  p.inEvents.add (EventList::note (i % 2 == 0, i % maxBlock, (int16) (i % 128), 0.5f, (int16) (i % 16)));
          } },
        { "parameter offsets outside the block", changes (someParameter, { { -1, 0.2 }, { maxBlock + 100, 0.4 }, { maxInt, 0.6 } }) },
        { "parameter values outside 0 to 1", [parameters = instance.parameters] (Player& p, Vst::ProcessData&)
          {
              for (const auto& [title, id] : parameters)
                  if (title.rfind ("MIDI CC", 0) != 0 || title == "MIDI CC 0|1" || title == "MIDI CC 15|129")
                      p.inChanges.add (id, { { 0, -1.0 }, { 1, 2.0 }, { 2, infinity }, { 3, -infinity }, { 4, 1e300 } });
          } },
        { "unknown parameters", [] (Player& p, Vst::ProcessData&)
          {
              p.inChanges.add (12345, { { 0, 0.5 } });
              p.inChanges.add (0x7fffffff, { { 0, 0.5 } });
              p.inChanges.add (0xffffffff, { { 0, 0.5 } });
          } },
        { "a queue without points", [] (Player& p, Vst::ProcessData&) { p.inChanges.add (12345, {}); } },
        { "parameter changes that are not there", [] (Player&, Vst::ProcessData& d) { d.inputParameterChanges = &hollow; } },
        { "a block of no samples", [] (Player&, Vst::ProcessData& d) { d.numSamples = 0; } },
    };
}
} // namespace

// Blocks that break the rules of process in ways VST3 leaves open are played
// or refused without harm, and once its parameters are set back the instance
// plays on as usual.
TEST_P (CarelessHost, OddBlocksAreHandledAndPlayingGoesOn)
{
    auto player = newPlayer();
    ASSERT_TRUE (player->isReady());

    const auto end = seconds (2.6), resetAt = maxBlock * (seconds (1.3) / maxBlock);
    const auto feed = musicFor (GetParam(), player->instance, end, end);
    const auto odd = oddBlocks (player->instance);
    size_t next = 0;

    std::vector<std::pair<Vst::ParamID, double>> defaults;

    for (int32 i = 0; i < player->instance.controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        player->instance.controller->getParameterInfo (i, info);
        defaults.push_back ({ info.id, info.defaultNormalizedValue });
    }

    const auto played = player->play (feed, 0, end, { maxBlock }, [&] (int64 position)
    {
        if (position == resetAt)
        {
            player->prepareBlock (feed, position, maxBlock);

            for (const auto& [id, value] : defaults)
                player->inChanges.add (id, { { 0, value } });

            player->processBlock (maxBlock);
        }

        if (position % (maxBlock * 4) != maxBlock * 2 || next >= odd.size())
            return;

        SCOPED_TRACE (odd[next].name);
        player->prepareBlock (feed, position, maxBlock);
        player->processBlock (maxBlock, [&] (Vst::ProcessData& d) { odd[next].adjust (*player, d); });

        for (const auto& channel : player->output)
            EXPECT_TRUE (std::all_of (channel.begin(), channel.begin() + maxBlock, [] (float v) { return std::isfinite (v); }));

        ++next;
    });

    EXPECT_EQ (next, odd.size());
    ASSERT_LT ((int64) next * maxBlock * 4, resetAt);
    EXPECT_TRUE (played.finite());

    Played after;
    after.left.assign (played.left.begin() + resetAt, played.left.end());
    after.right.assign (played.right.begin() + resetAt, played.right.end());

    for (const auto& e : played.events)
        if (e.first > resetAt)
            after.events.push_back (e);

    if (GetParam().isConverter)
        EXPECT_GE (after.noteOns(), 2);
    else
        EXPECT_GT (after.peak(), 0.1);
}

// Calls with odd arguments, in odd orders, that VST3 leaves open, are
// answered without harm; afterwards a new set-up plays as usual.
TEST_P (CarelessHost, OddCallsAreAnswered)
{
    Instance instance (*module);
    ASSERT_TRUE (instance.isReady());
    auto* component = instance.component;
    auto* processor = instance.processor;
    auto* controller = instance.controller;

    constexpr auto minInt = std::numeric_limits<int32>::min();
    const int32 indices[] = { -1, 0, 1, 99, minInt };
    const Vst::MediaType types[] = { Vst::kAudio, Vst::kEvent, 2, -1 };
    const Vst::BusDirection directions[] = { Vst::kInput, Vst::kOutput, 2, -1 };

    for (const auto type : types)
    {
        for (const auto direction : directions)
        {
            const auto buses = component->getBusCount (type, direction);
            EXPECT_GE (buses, 0);

            for (const auto index : indices)
            {
                Vst::BusInfo info {};
                const auto found = component->getBusInfo (type, direction, index, info);
                EXPECT_EQ (found == kResultOk, index >= 0 && index < buses) << type << " " << direction << " " << index;
                component->activateBus (type, direction, index, true);
                component->activateBus (type, direction, index, false);
                Vst::SpeakerArrangement arrangement = 0;
                processor->getBusArrangement (direction, index, arrangement);
            }
        }
    }

    // Arrangements of many buses, every speaker, negative counts.
    std::vector<Vst::SpeakerArrangement> many (64, Vst::SpeakerArr::kStereo);
    EXPECT_EQ (processor->setBusArrangements (many.data(), 64, many.data(), 64), kResultFalse);

    for (int bit = 0; bit < 64; ++bit)
    {
        auto arrangement = (Vst::SpeakerArrangement) (1ull << bit);
        processor->setBusArrangements (&arrangement, GetParam().isConverter ? 1 : 0, &arrangement, 1);
    }

    processor->setBusArrangements (nullptr, -1, nullptr, -1);
    processor->setBusArrangements (nullptr, minInt, nullptr, minInt);

    // Streams that are null or fail, both ways, for component and controller.
    FailingStream failing;
    EXPECT_NE (component->getState (nullptr), kResultOk);
    EXPECT_NE (component->setState (nullptr), kResultOk);
    component->getState (&failing);
    EXPECT_NE (component->setState (&failing), kResultOk);
    controller->getState (nullptr);
    controller->setState (nullptr);
    controller->getState (&failing);
    controller->setState (&failing);
    controller->setComponentState (nullptr);
    controller->setComponentState (&failing);
    {
        const std::vector<char> bytes (100, 'x');
        auto* lying = new HostStream (bytes, true, 0, [] (int32 asked, int32) { return asked + 1000; });
        controller->setComponentState (lying);
        lying->release();
    }

    // Odd rates, sample sizes and modes.
    for (const double rate : { 0.0, -48000.0, infinity, notANumber, 1e300 })
    {
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlock, rate };
        processor->setupProcessing (setup);
    }

    {
        Vst::ProcessSetup setup { 99, 7, maxBlock, sampleRate };
        EXPECT_NE (processor->setupProcessing (setup), kResultOk);
    }

    // Out of order and twice.
    processor->setProcessing (true);
    component->setActive (false);
    component->setActive (true);
    component->setActive (true);
    processor->setProcessing (true);
    processor->setProcessing (false);
    processor->setProcessing (false);
    component->setActive (false);
    component->setActive (false);

    // Parameters that do not exist.
    for (const Vst::ParamID id : { 12345u, 0x7fffffffu, 0xffffffffu })
    {
        Vst::String128 text {};
        Vst::TChar half[] = { '0', '.', '5', 0 };
        Vst::ParamValue value = 0.0;
        EXPECT_EQ (controller->getParamNormalized (id), 0.0);
        EXPECT_NE (controller->setParamNormalized (id, 0.5), kResultOk);
        EXPECT_NE (controller->getParamStringByValue (id, 0.5, text), kResultOk);
        EXPECT_NE (controller->getParamValueByString (id, half, value), kResultOk);
        controller->normalizedParamToPlain (id, 0.5);
        controller->plainParamToNormalized (id, 0.5);
    }

    // Views of no name, an empty one and an unknown one.
    for (const char* name : { (const char*) nullptr, "", "unknown" })
    {
        auto* view = controller->createView (name);
        EXPECT_EQ (view, nullptr);

        if (view != nullptr)
            view->release();
    }

    // Units and program lists that do not exist, on both the controller and
    // the component.
    for (auto* object : { (FUnknown*) controller, (FUnknown*) component })
    {
        auto* units = query<Vst::IUnitInfo> (object);
        ASSERT_NE (units, nullptr);

        for (const auto index : indices)
        {
            Vst::UnitInfo unit {};
            Vst::ProgramListInfo list {};
            Vst::String128 name {};
            Vst::UnitID unitId = 0;
            units->getUnitInfo (index, unit);
            units->getProgramListInfo (index, list);
            units->getProgramName (index, index, name);
            units->getProgramInfo (index, index, "x", name);
            units->hasProgramPitchNames (index, index);
            units->getProgramPitchName (index, index, (int16) index, name);
            units->getUnitByBus (Vst::kAudio, Vst::kOutput, index, index, unitId);
            units->selectUnit (index);
            units->setUnitProgramData (index, index, nullptr);
        }

        units->release();
    }

    // Messages without attributes, or none, to a component that is not
    // connected yet, and to a connected controller and component.
    {
        void* created = nullptr;
        ASSERT_EQ (module->factory->createInstance (module->componentClass, Vst::IComponent::iid, &created), kResultOk);
        auto* lone = static_cast<Vst::IComponent*> (created);
        lone->initialize (nullptr);
        auto* lonePoint = query<Vst::IConnectionPoint> (lone);
        BareMessage message ("JuceVST3EditController"), text ("TextMessage");
        lonePoint->notify (nullptr);
        lonePoint->notify (&message);
        lonePoint->notify (&text);
        lonePoint->release();
        lone->terminate();
        lone->release();

        instance.controllerPoint->notify (nullptr);
        instance.controllerPoint->notify (&text);
        instance.componentPoint->notify (&message);
    }

    // In the end, set up afresh, it plays.
    instance.activate (false);
    component->terminate();
    component->terminate();
    EXPECT_EQ (component->initialize (nullptr), kResultOk);
}

INSTANTIATE_TEST_SUITE_P (Bundles, CarelessHost, testing::ValuesIn (pluginCases), caseName);
