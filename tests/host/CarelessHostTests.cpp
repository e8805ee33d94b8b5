// Each built bundle driven through the bare VST3 interfaces by a careless
// host: blocks longer than it announced or of negative length, NaN where a
// normalised value belongs, indices and counts out of range, streams that
// lie about what they read. Every call gets an answer (no exception leaves
// the plug-in), nothing outside a buffer is touched (the sanitizer run
// watches), no NaN is taken in, and the instance plays on as before.

#include "BarePlayer.h"
#include "HangGuard.h"
#include "HostStream.h"
#include "SungTone.h"

#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/gui/iplugviewcontentscalesupport.h>
#include <pluginterfaces/vst/ivstchannelcontextinfo.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <public.sdk/source/common/memorystream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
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

constexpr double sampleRate = Player::sampleRate;
constexpr int32 maxBlock = Player::maxBlock;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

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

// A state that differs from a new instance's in every parameter it saves.
std::vector<char> stateUnlikeANewOne (Module& module)
{
    Instance source (module);

    if (! source.isReady())
        return {};

    for (const auto& [title, id] : source.parameters)
        if (title.rfind ("MIDI CC", 0) != 0 && id != source.bypass)
            source.controller->setParamNormalized (id, 0.63);

    return savedState (source);
}
} // namespace

// A stream that reports more bytes than were asked for, or fewer than none,
// is refused, and nothing changes; the same bytes told honestly are taken.
TEST_P (CarelessHost, StreamThatLiesAboutWhatItReadIsRefused)
{
    const auto state = stateUnlikeANewOne (*module);
    ASSERT_FALSE (state.empty());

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
// An attribute list that holds strings only, as getString gives them.
class StringAttributes : public HostObject<Vst::IAttributeList>
{
public:
    tresult PLUGIN_API setInt (AttrID, int64) override { return kResultFalse; }
    tresult PLUGIN_API getInt (AttrID, int64&) override { return kResultFalse; }
    tresult PLUGIN_API setFloat (AttrID, double) override { return kResultFalse; }
    tresult PLUGIN_API getFloat (AttrID, double&) override { return kResultFalse; }
    tresult PLUGIN_API setString (AttrID, const Vst::TChar*) override { return kResultFalse; }
    tresult PLUGIN_API setBinary (AttrID, const void*, uint32) override { return kResultFalse; }
    tresult PLUGIN_API getBinary (AttrID, const void*&, uint32&) override { return kResultFalse; }
};

// Attributes with a channel name as long as a String128 or longer, copied up
// to the room the reader gives, without a terminator, as the SDK's own host
// classes copy.
class LongChannelName : public StringAttributes
{
public:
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
// One process call of `numSamples` over one input and one output bus of the
// given channel counts (no bus for none), apart from a Player. The output
// samples start as 7, which the plug-ins never play. Its lists are large:
// it belongs on the heap.
class OneBlock : public ProcessLists
{
public:
    OneBlock (int32 inputChannels, int32 outputChannels, int32 numSamples) : numSamples (numSamples)
    {
        for (int32 c = 0; c < inputChannels; ++c)
            inputs.emplace_back ((size_t) numSamples, 0.25f);

        for (int32 c = 0; c < outputChannels; ++c)
            outputs.emplace_back ((size_t) numSamples, 7.0f);

        for (auto& c : inputs)
            inputPointers.push_back (c.data());

        for (auto& c : outputs)
            outputPointers.push_back (c.data());

        in.numChannels = inputChannels;
        in.channelBuffers32 = inputPointers.data();
        out.numChannels = outputChannels;
        out.channelBuffers32 = outputPointers.data();
    }

    tresult process (Vst::IAudioProcessor& processor)
    {
        clearLists();
        auto data = processData (numSamples, inputs.empty() ? nullptr : &in, outputs.empty() ? nullptr : &out, nullptr);
        return processor.process (data);
    }

    bool outputsAre (float value) const
    {
        return std::all_of (outputs.begin(), outputs.end(), [value] (const auto& channel)
        {
            return std::all_of (channel.begin(), channel.end(), [value] (float v) { return v == value; });
        });
    }

    bool outputsPlayed() const
    {
        return std::all_of (outputs.begin(), outputs.end(), [] (const auto& channel)
        {
            return std::all_of (channel.begin(), channel.end(), [] (float v) { return std::isfinite (v) && v != 7.0f; });
        });
    }

private:
    const int32 numSamples;
    std::vector<std::vector<float>> inputs, outputs;
    std::vector<float*> inputPointers, outputPointers;
    Vst::AudioBusBuffers in {}, out {};
};

struct ArrangementChange
{
    const char* name;
    Vst::SpeakerArrangement before, input, output;
    bool accepted;
};
} // namespace

// The buffers that process maps the host's channels into are made for the
// arrangement that was in place when the instance was last prepared. A
// refused arrangement changes nothing, and a block of buses that do not match
// it is played as silence; one accepted since is not played until the host
// activates the instance again: a host whose audio thread runs one more block
// meanwhile gets that block refused, its buffers untouched.
TEST_P (CarelessHost, ArrangementChangedSinceActivationIsNotPlayed)
{
    using namespace Vst::SpeakerArr;
    const bool hasInput = GetParam().isConverter;

    const std::vector<ArrangementChange> changes = hasInput
        ? std::vector<ArrangementChange> {
              { "mono, then mono in and stereo out", kMono, kMono, kStereo, false },
              { "mono, then stereo in and mono out", kMono, kStereo, kMono, false },
              { "stereo, then mono in and stereo out", kStereo, kMono, kStereo, false },
              { "mono, then stereo", kMono, kStereo, kStereo, true },
              { "stereo, then mono", kStereo, kMono, kMono, true },
          }
        : std::vector<ArrangementChange> {
              { "stereo, then mono", kStereo, 0, kMono, false },
              { "stereo, then 5.1", kStereo, 0, k51, false },
          };

    for (const auto& c : changes)
    {
        SCOPED_TRACE (c.name);
        Instance instance (*module);
        ASSERT_TRUE (instance.isReady());
        auto& processor = *instance.processor;
        auto& component = *instance.component;

        auto before = c.before;
        ASSERT_EQ (processor.setBusArrangements (hasInput ? &before : nullptr, hasInput ? 1 : 0, &before, 1), kResultTrue);

        if (hasInput)
            component.activateBus (Vst::kAudio, Vst::kInput, 0, true);

        component.activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 16, 88200.0 };
        ASSERT_EQ (processor.setupProcessing (setup), kResultTrue);
        component.setActive (true);
        processor.setProcessing (true);
        component.setActive (false);

        auto input = c.input, output = c.output;
        EXPECT_EQ (processor.setBusArrangements (hasInput ? &input : nullptr, hasInput ? 1 : 0, &output, 1),
                   c.accepted ? kResultTrue : kResultFalse);

        // What the host reads back: what it asked for, or what was in place.
        const auto inPlaceInput = c.accepted ? c.input : c.before;
        const auto inPlaceOutput = c.accepted ? c.output : c.before;
        Vst::SpeakerArrangement arrangement = 0;
        EXPECT_EQ (processor.getBusArrangement (Vst::kOutput, 0, arrangement), kResultTrue);
        EXPECT_EQ (arrangement, inPlaceOutput);

        if (hasInput)
        {
            EXPECT_EQ (processor.getBusArrangement (Vst::kInput, 0, arrangement), kResultTrue);
            EXPECT_EQ (arrangement, inPlaceInput);
        }

        // One more block of what the host asked for, without a new activation.
        auto late = std::make_unique<OneBlock> (hasInput ? channelCount (c.input) : 0, channelCount (c.output), 6);
        const auto result = late->process (processor);

        if (c.accepted)
        {
            EXPECT_EQ (result, kNotInitialized);
            EXPECT_TRUE (late->outputsAre (7.0f));
        }
        else
        {
            EXPECT_EQ (result, kResultTrue);
            EXPECT_TRUE (late->outputsAre (0.0f));
        }

        // Activated again, the arrangement in place plays.
        component.setActive (true);
        auto next = std::make_unique<OneBlock> (hasInput ? channelCount (inPlaceInput) : 0, channelCount (inPlaceOutput), 16);
        EXPECT_EQ (next->process (processor), kResultTrue);
        EXPECT_TRUE (next->outputsPlayed());
        processor.setProcessing (false);
        component.setActive (false);
    }
}

// Bus arrays that a host counts but does not pass, and counts below zero,
// are refused before anything is read or written, and the instance plays on
// as if the call had not been made.
TEST_P (CarelessHost, BusArraysCountedButNotPassedAreRefused)
{
    auto careless = newPlayer();
    auto careful = newPlayer();
    ASSERT_TRUE (careless->isReady() && careful->isReady());

    const struct
    {
        const char* name;
        std::function<void (Vst::ProcessData&)> adjust;
    } cases[] = {
        { "outputs counted, none passed", [] (Vst::ProcessData& d) { d.numOutputs = 1; d.outputs = nullptr; } },
        { "inputs counted, none passed", [] (Vst::ProcessData& d) { d.numInputs = 1; d.inputs = nullptr; } },
        { "both counted, none passed", [] (Vst::ProcessData& d) { d.numInputs = d.numOutputs = 1; d.inputs = d.outputs = nullptr; } },
        { "outputs counted below zero", [] (Vst::ProcessData& d) { d.numOutputs = -1; } },
        { "inputs counted below zero", [] (Vst::ProcessData& d) { d.numInputs = -1; } },
        { "the lowest count of outputs", [] (Vst::ProcessData& d) { d.numOutputs = std::numeric_limits<int32>::min(); } },
    };

    const auto end = seconds (1.0);
    const auto feed = musicFor (GetParam(), careless->instance, end);
    int calls = 0;

    const auto expected = careful->play (feed, 0, end, { 300 });
    const auto actual = careless->play (feed, 0, end, { 300 }, [&] (int64 position)
    {
        if (position % 3000 != 0)
            return;

        for (const auto& c : cases)
        {
            for (const int32 length : { 256, 0 })
            {
                SCOPED_TRACE (std::string (c.name) + ", " + std::to_string (length) + " samples");
                careless->prepareBlock (feed, position, 300);
                std::fill (careless->output[0].begin(), careless->output[0].end(), 7.0f);
                std::fill (careless->output[1].begin(), careless->output[1].end(), 7.0f);

                EXPECT_EQ (careless->processBlock (length, c.adjust), kInvalidArgument);
                EXPECT_EQ (careless->outEvents.getEventCount(), 0);
                EXPECT_EQ (careless->outChanges.getParameterCount(), 0);

                for (const auto& channel : careless->output)
                    EXPECT_TRUE (std::all_of (channel.begin(), channel.end(), [] (float v) { return v == 7.0f; }));

                ++calls;
            }
        }
    });

    EXPECT_GT (calls, 12);
    expectSamePlaying (actual, expected);
}

// A data event without its bytes, or of a size that no message can have, is
// ignored; one with its bytes is taken as before. Neither plug-in plays
// system exclusive messages, so each plays as without them.
TEST_P (CarelessHost, DataEventsWithoutTheirBytesAreIgnored)
{
    auto careless = newPlayer();
    auto careful = newPlayer();
    ASSERT_TRUE (careless->isReady() && careful->isReady());

    static const uint8 sysex[] = { 0x7e, 0x7f, 0x09, 0x01 };

    const struct
    {
        uint32 size;
        const uint8* bytes;
    } dataEvents[] = {
        { 4, nullptr }, { 0, nullptr }, { 0xffffffffu, sysex }, { 0x80000000u, sysex }, { 0x7fffffffu, sysex },
        { 4, sysex }, { 0, sysex },
    };

    const auto end = seconds (1.0);
    const auto feed = musicFor (GetParam(), careless->instance, end);
    auto carelessFeed = feed;
    int64 at = seconds (0.05);

    for (const auto& d : dataEvents)
    {
        Vst::Event e {};
        e.type = Vst::Event::kDataEvent;
        e.data.type = Vst::DataEvent::kMidiSysEx;
        e.data.size = d.size;
        e.data.bytes = d.bytes;
        carelessFeed.notes.push_back ({ at, e });
        at += seconds (0.1);
    }

    std::stable_sort (carelessFeed.notes.begin(), carelessFeed.notes.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    expectSamePlaying (careless->play (carelessFeed, 0, end, { maxBlock }), careful->play (feed, 0, end, { maxBlock }));
}

//==============================================================================
namespace
{
// A seekable stream over a state's bytes, of a size it does not tell, that
// reports every read as giving all the bytes asked for, also past its end,
// where it gives none. It may or may not find its own end by seeking.
class OverReportingStream : public HostStream
{
public:
    OverReportingStream (const std::vector<char>& bytes, bool seeksToEnd) : HostStream (bytes, false), seeksToEnd (seeksToEnd) {}

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        HostStream::read (buffer, numBytes, nullptr);

        if (numBytesRead != nullptr)
            *numBytesRead = numBytes;

        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 position, int32 mode, int64* result) override
    {
        if (mode == kIBSeekEnd && ! seeksToEnd)
            return kResultFalse;

        return HostStream::seek (position, mode, result);
    }

private:
    const bool seeksToEnd;
};

// A stream that reports the bytes it read, but leaves the zero bytes among
// them unwritten, as a reader of a sparse store may skip its holes.
class SparseStream : public HostStream
{
public:
    SparseStream (const std::vector<char>& bytes, bool tellsSize) : HostStream (bytes, tellsSize) {}

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        std::vector<char> part ((size_t) std::max (0, numBytes));
        int32 n = 0;
        const auto result = HostStream::read (part.data(), numBytes, &n);

        for (int32 i = 0; i < n; ++i)
            if (part[(size_t) i] != 0)
                static_cast<char*> (buffer)[i] = part[(size_t) i];

        if (numBytesRead != nullptr)
            *numBytesRead = n;

        return result;
    }
};
} // namespace

// A state is read only as far as the stream holds it, only from the bytes
// the stream gave, and never beyond a size far larger than any state the
// plug-ins write: a stream that does not stop is stopped at its end, or at
// that size, and a longer state is refused, leaving everything as it was.
TEST_P (CarelessHost, StateIsReadOnlyAsFarAsTheStreamHoldsIt)
{
    const auto state = stateUnlikeANewOne (*module);
    ASSERT_FALSE (state.empty());
    const std::vector<char> longerThanAnyState ((size_t) 5 << 20, 'x');

    const struct
    {
        const char* name;
        std::function<IBStream*()> open;
        bool taken;
    } streams[] = {
        { "reports every count asked, also past its end", [&] { return new OverReportingStream (state, true); }, true },
        { "reports every count asked and cannot seek to its end", [&] { return new OverReportingStream (state, false); }, false },
        { "leaves its zero bytes unwritten, tells its size", [&] { return new SparseStream (state, true); }, true },
        { "leaves its zero bytes unwritten, size unknown", [&] { return new SparseStream (state, false); }, true },
        { "longer than any state, tells its size", [&] { return new HostStream (longerThanAnyState, true); }, false },
        { "longer than any state, size unknown", [&] { return new HostStream (longerThanAnyState, false); }, false },
    };

    for (const auto& s : streams)
    {
        SCOPED_TRACE (s.name);
        Instance instance (*module);
        ASSERT_TRUE (instance.isReady());
        const auto before = savedState (instance);
        const auto valuesBefore = controllerValues (instance);

        auto* stream = s.open();
        tresult result = kInternalError;
        failIfItHangs ("IComponent::setState", [&] { result = instance.component->setState (stream); });
        stream->release();

        if (s.taken)
        {
            EXPECT_EQ (result, kResultTrue);
            EXPECT_EQ (savedState (instance), state);
        }
        else
        {
            EXPECT_EQ (result, kResultFalse);
            EXPECT_EQ (savedState (instance), before);
            EXPECT_EQ (controllerValues (instance), valuesBefore);
        }
    }
}

//==============================================================================
namespace
{
// A text message from the host, whose attribute list copies its text out as
// a host's may: as much as fits the size asked for, with no room kept for
// the terminating zero.
class TextMessage : public HostObject<Vst::IMessage>
{
public:
    explicit TextMessage (std::u16string text) : attributes (std::move (text)) {}

    FIDString PLUGIN_API getMessageID() override { return "TextMessage"; }
    void PLUGIN_API setMessageID (FIDString) override {}
    Vst::IAttributeList* PLUGIN_API getAttributes() override { return &attributes; }

private:
    class Text : public StringAttributes
    {
    public:
        explicit Text (std::u16string text) : text (std::move (text)) {}

        tresult PLUGIN_API getString (AttrID id, Vst::TChar* string, uint32 sizeInBytes) override
        {
            if (id == nullptr || std::strcmp (id, "Text") != 0 || string == nullptr)
                return kResultFalse;

            std::memcpy (string, text.c_str(), std::min<size_t> ((text.size() + 1) * sizeof (char16_t), sizeInBytes));
            return kResultOk;
        }

    private:
        const std::u16string text;
    };

    Text attributes;
};
} // namespace

// A text message, whatever its text, is answered by the controller and the
// component: no exception leaves either (no host is made to catch one), and
// nothing past the text is read.
TEST_P (CarelessHost, TextMessagesAreAnsweredWhateverTheirText)
{
    Instance instance (*module);
    ASSERT_TRUE (instance.isReady());
    const auto parameterCount = instance.controller->getParameterCount();

    const std::u16string texts[] = {
        u"Zelk",
        { char16_t (0xdc00), u'a' },              // a low surrogate alone
        { char16_t (0xd800), u'a' },              // a high surrogate without its low one
        { u'a', char16_t (0xd800) },              // and at the end
        std::u16string (256, u'a'),               // fills the plug-in's room, with no zero after it
        std::u16string (1000, char16_t (0xdc00)),
    };

    for (const auto& text : texts)
    {
        for (auto* point : { instance.controllerPoint, instance.componentPoint })
        {
            SCOPED_TRACE (std::string (point == instance.controllerPoint ? "controller" : "component") + ", text of "
                          + std::to_string (text.size()) + " units from " + std::to_string ((int) text[0]));
            TextMessage message (text);
            bool threw = false;

            try
            {
                point->notify (&message);
            }
            catch (...)
            {
                threw = true;
            }

            EXPECT_FALSE (threw);
        }
    }

    EXPECT_EQ (instance.controller->getParameterCount(), parameterCount);
}

// The editor's view takes no scale factor that is not a number above zero,
// nor one above 16, and answers every size a host asks about with arithmetic that cannot
// overflow: a size it cannot answer in the host's coordinates is refused and
// left as it was, whatever scale it is shown at.
TEST_P (CarelessHost, EditorViewSizesStayInRange)
{
    Instance instance (*module);
    ASSERT_TRUE (instance.isReady());
    auto* view = instance.controller->createView (Vst::ViewType::kEditor);
    ASSERT_NE (view, nullptr);
    void* found = nullptr;
    ASSERT_EQ (view->queryInterface (IPlugViewContentScaleSupport_iid, &found), kResultOk);
    auto* scaling = static_cast<IPlugViewContentScaleSupport*> (found);

    ViewRect shown {};
    ASSERT_EQ (view->getSize (&shown), kResultTrue);

    constexpr auto maxInt = std::numeric_limits<int32>::max();
    constexpr auto minInt = std::numeric_limits<int32>::min();

    const ViewRect rects[] = {
        { 0, 0, 1000, 1000 }, { 0, 0, 1, 1 }, { 100, 100, 50, 50 }, { -300, -300, 200, 200 },
        { maxInt - 10, 0, maxInt, 500 }, { 0, maxInt - 10, 500, maxInt }, { -10, -10, maxInt, maxInt },
        { minInt, minInt, maxInt, maxInt }, { maxInt, maxInt, maxInt, maxInt }, { minInt, minInt, minInt, minInt },
        { maxInt, maxInt, minInt, minInt },
    };

    // At a scale far from any screen's the answers are far from any screen's
    // sizes too, but they are rectangles all the same.
    const auto askSizes = [&] (const std::string& when, bool ordinaryScale)
    {
        for (const auto& r : rects)
        {
            SCOPED_TRACE (when + ", rectangle " + std::to_string (r.left) + " " + std::to_string (r.top) + " "
                          + std::to_string (r.right) + " " + std::to_string (r.bottom));
            auto checked = r;

            if (view->checkSizeConstraint (&checked) == kResultTrue)
            {
                const auto width = (int64) checked.right - checked.left, height = (int64) checked.bottom - checked.top;
                EXPECT_TRUE (width >= 0 && height >= 0) << width << " x " << height;

                if (ordinaryScale)
                {
                    EXPECT_TRUE (width <= 10000 && height <= 10000) << width << " x " << height;
                }
            }
            else
            {
                EXPECT_EQ (std::memcmp (&checked, &r, sizeof (r)), 0);
            }

            auto resized = r;
            view->onSize (&resized);
            ViewRect size {};
            view->getSize (&size);
            view->onSize (&shown);
        }
    };

    // No number, or none above zero: refused, and the view keeps its size.
    for (const float factor : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(), 0.0f, -1.0f })
    {
        EXPECT_EQ (scaling->setContentScaleFactor (factor), kResultFalse) << factor;
        ViewRect size {};
        EXPECT_EQ (view->getSize (&size), kResultTrue);
        EXPECT_EQ (size.right - size.left, shown.right - shown.left) << factor;
        EXPECT_EQ (size.bottom - size.top, shown.bottom - shown.top) << factor;
        askSizes ("after a scale of " + std::to_string (factor), true);
    }

    // Scales far above any screen's are refused too: the window would be
    // larger than any screen's coordinates hold.
    for (const float factor : { 17.0f, 1e9f, 1e30f })
        EXPECT_EQ (scaling->setContentScaleFactor (factor), kResultFalse) << factor;

    // Any other scale is taken without harm, also when the window redraws
    // what a parameter change shows (its message thread does, a moment later).
    std::vector<Vst::ParamID> shownParameters;

    for (const auto& [title, id] : instance.parameters)
        if (title.rfind ("MIDI CC", 0) != 0 && id != instance.bypass)
            shownParameters.push_back (id);

    for (const float factor : { 1e-30f, 0.25f, 16.0f, 2.0f, 1.0f })
    {
        EXPECT_EQ (scaling->setContentScaleFactor (factor), kResultTrue) << factor;

        for (const auto id : shownParameters)
            instance.controller->setParamNormalized (id, instance.controller->getParamNormalized (id) < 0.5 ? 1.0 : 0.0);

        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        askSizes ("at a scale of " + std::to_string (factor), factor == 1.0f || factor == 2.0f);
    }

    scaling->release();
    view->release();
}

//==============================================================================
namespace
{
// A message that the host allocates for a plug-in, holding integers.
class AllocatedMessage final : public Counted<Vst::IMessage, Vst::IAttributeList>
{
public:
    FIDString PLUGIN_API getMessageID() override { return id.c_str(); }
    void PLUGIN_API setMessageID (FIDString newId) override { id = newId != nullptr ? newId : ""; }
    Vst::IAttributeList* PLUGIN_API getAttributes() override { return this; }

    tresult PLUGIN_API setInt (AttrID name, int64 value) override
    {
        integers[name] = value;
        return kResultOk;
    }

    tresult PLUGIN_API getInt (AttrID name, int64& value) override
    {
        const auto found = integers.find (name);

        if (found == integers.end())
            return kResultFalse;

        value = found->second;
        return kResultOk;
    }

    tresult PLUGIN_API setFloat (AttrID, double) override { return kResultFalse; }
    tresult PLUGIN_API getFloat (AttrID, double&) override { return kResultFalse; }
    tresult PLUGIN_API setString (AttrID, const Vst::TChar*) override { return kResultFalse; }
    tresult PLUGIN_API getString (AttrID, Vst::TChar*, uint32) override { return kResultFalse; }
    tresult PLUGIN_API setBinary (AttrID, const void*, uint32) override { return kResultFalse; }
    tresult PLUGIN_API getBinary (AttrID, const void*&, uint32&) override { return kResultFalse; }

private:
    std::string id;
    std::map<std::string, int64> integers;
};

// A host that allocates messages for its plug-ins.
class MessageHost : public HostObject<Vst::IHostApplication>
{
public:
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        name[0] = 0;
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (TUID cid, TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (cid, Vst::IMessage::iid) && FUnknownPrivate::iidEqual (iid, Vst::IMessage::iid))
        {
            *obj = static_cast<Vst::IMessage*> (new AllocatedMessage());
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }
};

// The host's connection point between component and controller, as a host
// that keeps them apart puts one: it passes each message on.
class Relay : public HostObject<Vst::IConnectionPoint>
{
public:
    explicit Relay (Vst::IConnectionPoint& to) : to (to) {}

    tresult PLUGIN_API connect (IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect (IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify (Vst::IMessage* message) override { return to.notify (message); }

private:
    Vst::IConnectionPoint& to;
};
} // namespace

// A component that is not connected to its controller directly takes the
// controller that a message names only when it is a live controller of its
// own module, as the one its controller sends through a host's relay: any
// other number is ignored.
TEST_P (CarelessHost, UnconnectedComponentTakesOnlyALiveControllerFromAMessage)
{
    MessageHost host;
    void* created = nullptr;
    ASSERT_EQ (module->factory->createInstance (module->componentClass, Vst::IComponent::iid, &created), kResultOk);
    auto* component = static_cast<Vst::IComponent*> (created);
    ASSERT_EQ (component->initialize (&host), kResultOk);
    auto* componentPoint = query<Vst::IConnectionPoint> (component);
    ASSERT_NE (componentPoint, nullptr);

    // Numbers that are no controller: a host's own object, the component's,
    // and no object at all.
    int64 hostsOwn = 0;
    const int64 numbers[] = {
        (int64) (intptr_t) &hostsOwn, (int64) (intptr_t) componentPoint, (int64) (intptr_t) component, 1, 0x10000, -1,
    };

    for (const auto number : numbers)
    {
        auto* message = new AllocatedMessage();
        message->setMessageID ("JuceVST3EditController");
        message->setInt ("JuceVST3EditController", number);
        componentPoint->notify (message);
        message->release();
    }

    // The controller's own, relayed by a host that keeps the two apart.
    TUID controllerClass {};
    component->getControllerClassId (controllerClass);
    created = nullptr;
    ASSERT_EQ (module->factory->createInstance (controllerClass, Vst::IEditController::iid, &created), kResultOk);
    auto* controller = static_cast<Vst::IEditController*> (created);
    ASSERT_EQ (controller->initialize (&host), kResultOk);
    auto* controllerPoint = query<Vst::IConnectionPoint> (controller);
    ASSERT_NE (controllerPoint, nullptr);

    Relay toController (*controllerPoint), toComponent (*componentPoint);
    componentPoint->connect (&toController);
    EXPECT_EQ (controller->getParameterCount(), 0);
    controllerPoint->connect (&toComponent);

    // The component took it, and gave it the processor's parameters.
    EXPECT_GT (controller->getParameterCount(), 0);

    componentPoint->disconnect (&toController);
    controllerPoint->disconnect (&toComponent);
    controllerPoint->release();
    controller->terminate();
    controller->release();
    componentPoint->release();
    component->terminate();
    component->release();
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
        { "buses claiming fewer than no channels", [] (Player&, Vst::ProcessData& d)
          {
              for (int32 b = 0; b < d.numInputs; ++b) d.inputs[b].numChannels = -1;
              d.outputs[0].numChannels = std::numeric_limits<int32>::min();
          } },
        { "null channel arrays of fewer than no channels", [] (Player&, Vst::ProcessData& d)
          {
              for (int32 b = 0; b < d.numInputs; ++b)
              {
                  d.inputs[b].numChannels = -1;
                  d.inputs[b].channelBuffers32 = nullptr;
              }

              d.outputs[0].numChannels = -2;
              d.outputs[0].channelBuffers32 = nullptr;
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
