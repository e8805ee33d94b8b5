// Drives one instance of a built bundle per input through its bare VST3
// interfaces, with a sequence of calls decoded from the input (CallFormat.h):
// a host's lawful set-up and playing (a sung tone into the converter, which
// reports a note some 60-70 ms into a steady tone; held and overlapping notes
// into the synth) mixed with careless calls on every interface the bundle
// exposes, with wild values and indices, in any order, through streams and
// lists that fail or lie about counts. The instance is torn down at the end,
// lawfully or while still active. Checks, besides the sanitizers':
//   - after every process call, the output samples are finite when what went
//     in was, and the output events and parameter changes are well formed;
//   - every call returns within a bound (CallWatch.h);
//   - values, infos and names that the controller reports are in range and
//     terminated, and the edits it reports are of its parameters, in [0, 1];
//   - a state read through a stream that reports bytes it never wrote is
//     taken as if those bytes were zeros (a plug-in cannot tell them from
//     the others, but what it takes must not hang on its buffer's garbage).
//
// Environment: ZELK_CALLS_TRACE=1 prints each call as it goes;
// ZELK_CALL_LIMIT_MS bounds each call (default 3000); ZELK_CALLS_AVOID names
// known faults whose calls to leave out (comma-separated; none by default):
// refused-layout, null-bus-arrays, null-sysex, endless-stream, holed-stream,
// lone-surrogate, wild-scale, wild-constraint, wild-size, negative-bus-counts,
// negative-channel-counts, unterminated-text.
// --write-seeds=DIR writes this plug-in's seeds (CallSeeds.cpp) and exits.

#include "BareHost.h"
#include "BundleFuzzing.h"
#include "CallFormat.h"
#include "CallHost.h"
#include "CallInput.h"
#include "CallWatch.h"
#include "FuzzCheck.h"

#include <pluginterfaces/base/iupdatehandler.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/gui/iplugviewcontentscalesupport.h>
#include <pluginterfaces/vst/ivstautomationstate.h>
#include <pluginterfaces/vst/ivstchannelcontextinfo.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>
#include <pluginterfaces/vst/ivstmidilearn.h>
#include <pluginterfaces/vst/ivstnoteexpression.h>
#include <pluginterfaces/vst/ivstparameterfunctionname.h>
#include <pluginterfaces/vst/ivstphysicalui.h>
#include <pluginterfaces/vst/ivstplugview.h>
#include <pluginterfaces/vst/ivstprefetchablesupport.h>
#include <pluginterfaces/vst/ivstrepresentation.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <public.sdk/source/common/memorystream.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Steinberg
{
// Defines the identifiers of the three view interfaces in this program, so that their iid members,
// which interfaceIds and the view queries use, have a definition.
DEF_CLASS_IID (IPlugView)
DEF_CLASS_IID (IPlugFrame)
DEF_CLASS_IID (IPlugViewContentScaleSupport)
} // namespace Steinberg

namespace calls
{
// Defined elsewhere. LLVMFuzzerInitialize calls it for --write-seeds=DIR and exits with what it
// returns, before any option is read or the library is loaded.
int writeSeeds (const std::string& directory, bool converter);
}

using namespace Steinberg;
using namespace calls;

namespace
{
// Fixed at build time. A converter takes one audio input bus and gives events out, while a synth
// takes events in and has no audio input. Set up, play and process branch on this.
constexpr bool isConverter = ZELK_FUZZ_CONVERTER != 0;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

//==============================================================================
// What holds for the whole run.

struct Options
{
    // Set when ZELK_CALLS_TRACE is present at all, whatever its value, so even "0" turns tracing
    // on.
    bool trace = false;
    // Names taken from ZELK_CALLS_AVOID. Each is checked by knows before it is added, so avoids
    // can only ever match one of the names listed there.
    std::set<std::string> avoid;

    bool avoids (const char* fault) const { return avoid.count (fault) != 0; }

    // The twelve names that ZELK_CALLS_AVOID may hold. Any other name makes LLVMFuzzerInitialize
    // exit with status 2 instead of being ignored.
    static bool knows (const std::string& fault)
    {
        static const std::set<std::string> faults { "refused-layout", "null-bus-arrays", "null-sysex", "endless-stream",
                                                    "holed-stream", "lone-surrogate", "wild-scale", "wild-constraint",
                                                    "wild-size", "negative-bus-counts", "negative-channel-counts",
                                                    "unterminated-text" };
        return faults.count (fault) != 0;
    }
};

// One set of options for the whole run, filled once in LLVMFuzzerInitialize before any input is
// decoded.
Options options;

void trace (const char* format, ...) __attribute__ ((format (printf, 1, 2)));

// Writes one line to standard error, and only when tracing is on. The attribute above checks the
// format like printf's, and the newline is added here, so callers pass none.
void trace (const char* format, ...)
{
    if (! options.trace)
        return;

    va_list args;
    va_start (args, format);
    std::vfprintf (stderr, format, args);
    va_end (args);
    std::fputc ('\n', stderr);
}

[[noreturn]] void finding (const char* format, ...) __attribute__ ((format (printf, 1, 2)));

// Reports a broken rule and stops. The message starts on a fresh line with a marker, standard
// error is flushed so nothing is lost, and abort makes the fuzzing engine keep the input as a
// crash.
[[noreturn]] void finding (const char* format, ...)
{
    std::fprintf (stderr, "\n==calls== ");
    va_list args;
    va_start (args, format);
    std::vfprintf (stderr, format, args);
    va_end (args);
    std::fputc ('\n', stderr);
    std::fflush (stderr);
    std::abort();
}

// The bundle's module and what learnPlugin found in it once. Every input's session shares it,
// through the single plugin made in LLVMFuzzerInitialize.
struct Plugin
{
    explicit Plugin (const char* path) : module (path) {}

    bare::Module module;
    std::vector<Vst::ParamID> parameters;    // all that the controller lists
    std::vector<Vst::ParamID> ownParameters; // without the framework's MIDI CC stand-ins
    // The same IDs as parameters, held in a set for the membership checks on output changes,
    // handlers, infos and MIDI mappings.
    std::set<Vst::ParamID> known;
    // The state a fresh instance saves. Streams and loads fall back to it while a session has
    // saved nothing.
    std::vector<char> initialState;
};

// Set once at start-up and never freed. Every watched call is timed through it.
Plugin* plugin = nullptr;
CallWatch* callWatch = nullptr;
// The two objects that Session::contextFor can hand to the plug-in as its host context, besides
// null. Both live for the whole run.
HostApplication hostApplication;
bare::HostObject<FUnknown> bareUnknown;

// Every call into the plug-in goes through here, under the watch.
template <typename Call>
auto watched (const char* name, Call&& call) -> decltype (call())
{
    // Begins the watch on construction and ends it in the destructor. The end therefore runs
    // however the call leaves, and the call's own result passes straight back to the caller.
    struct Watching
    {
        explicit Watching (const char* name) { callWatch->begin (name); }
        ~Watching() { callWatch->end(); }
    } watching (name);

    return call();
}

// An interface that a query returned, released when done with.
template <typename Interface>
struct Ref
{
    // Queries at construction and releases what the query gave when it goes out of scope, so using
    // an optional interface in a step leaves no lasting reference. A failed query leaves pointer
    // null and the Ref false.
    explicit Ref (FUnknown* object) : pointer (bare::query<Interface> (object)) {}
    ~Ref()
    {
        if (pointer != nullptr)
            pointer->release();
    }

    // Not copyable, since a copy would release the same reference twice.
    Ref (const Ref&) = delete;
    Ref& operator= (const Ref&) = delete;

    Interface* operator->() const { return pointer; }
    explicit operator bool() const { return pointer != nullptr; }

    Interface* const pointer;
};

// Narrows a double without an out-of-range conversion. NaN stays NaN and values beyond float's
// range become infinities of the same sign: 1e39 gives +inf and -1e39 gives -inf. Anything else is
// rounded by the cast.
float toFloat (double value)
{
    if (std::isnan (value))
        return std::numeric_limits<float>::quiet_NaN();

    if (value > (double) std::numeric_limits<float>::max())
        return std::numeric_limits<float>::infinity();

    if (value < (double) std::numeric_limits<float>::lowest())
        return -std::numeric_limits<float>::infinity();

    return (float) value;
}

// The range that normalized values, velocities and pressures must keep; NaN and infinities fail
// it.
bool isUnit (double value)
{
    return std::isfinite (value) && value >= 0.0 && value <= 1.0;
}

// A String128 is filled with a mark before the plug-in writes it, and must
// hold a terminator afterwards.
void mark (Vst::String128 text)
{
    // All 128 units get a nonzero mark. A plug-in that writes text without a terminator then
    // leaves none anywhere, which checkTerminated catches.
    std::fill (text, text + 128, (Vst::TChar) 0x4141);
}

// Looks for a zero unit anywhere in the 128. The first terminator found is enough, whatever
// follows it.
void checkTerminated (const Vst::String128 text, const char* what)
{
    if (std::find (text, text + 128, (Vst::TChar) 0) == text + 128)
        finding ("%s gave a String128 without a terminator", what);
}

//==============================================================================
// Values drawn from the input.

double wildDouble (Input& in)
{
    // Edge values: NaN, both infinities, the smallest denormal, the largest and lowest doubles,
    // negative zero, and values just beside 0 and 1.
    static const double specials[] = { 0.0, 1.0, 0.5, -1.0, 2.0, nan, infinity, -infinity,
                                       std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
                                       std::numeric_limits<double>::lowest(), 1.0e9, -0.0, 1.0e-7, 0.9999999, 1.0000001 };
    // Kinds below millionths index specials directly, millionths gives an evenly spaced value in
    // [0, 1], and any later kind takes 64 raw bits.
    const auto k = (int) in.integer (0, (int) WildDouble::count - 1);

    if (k < (int) WildDouble::millionths)
        return specials[k];

    if (k == (int) WildDouble::millionths)
        return (double) in.integer (0, 1000000) / 1000000.0;

    // Any 64-bit pattern, copied in as a double, so NaNs with payloads, denormals and infinities
    // all come up as well as ordinary numbers.
    const auto bits = in.integer (0, std::numeric_limits<std::uint64_t>::max());
    double value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

// An int32 for counts, indices and IDs, mostly at edges: zero, one, minus one, the extremes, or
// within 1023 of them. For example, nearMax with 5 drawn gives 2147483642.
int32 wildInt (Input& in)
{
    switch ((WildInt) in.integer (0, (int) WildInt::count - 1))
    {
        case WildInt::zero: return 0;
        case WildInt::one: return 1;
        case WildInt::minusOne: return -1;
        case WildInt::max: return std::numeric_limits<int32>::max();
        case WildInt::min: return std::numeric_limits<int32>::min();
        case WildInt::nearMax: return std::numeric_limits<int32>::max() - (int32) in.integer (0, 1023);
        case WildInt::nearMin: return std::numeric_limits<int32>::min() + (int32) in.integer (0, 1023);
        case WildInt::small: return (int32) in.integer (0, 255);
        case WildInt::raw:
        case WildInt::count: break;
    }

    // The raw kind takes all 32 bits, reinterpreted as signed, so half of its values are negative.
    return (int32) (uint32) in.integer (0, std::numeric_limits<uint32>::max());
}

// All 16 bits reinterpreted as signed; for example, 65535 drawn gives -1.
int16 rawInt16 (Input& in)
{
    return (int16) (uint16) in.integer (0, 65535);
}

// An int16 in [lo, hi] mostly, else raw.
int16 smallInt16 (Input& in, int lo, int hi)
{
    // Three of the four values drawn keep the number in [lo, hi]. The fourth takes raw bits, which
    // may lie far outside.
    return in.integer (0, 3) < 3 ? (int16) in.between (lo, hi) : rawInt16 (in);
}

// Up to most bytes from the input, with each zero byte made a space. The result can be used as a C
// string that has no terminator inside it.
std::string byteString (Input& in, size_t most)
{
    const auto count = (size_t) in.integer (0, most);
    std::string text;

    for (auto b : in.bytes (count))
        text.push_back (b != 0 ? (char) b : ' ');

    return text;
}

// A UTF-16 string of one of four shapes: short 7-bit text, raw 16-bit units, a lone surrogate
// followed by 'a', or 250 to 300 'x' units. None holds a zero unit, so c_str ends exactly where
// the size does.
std::u16string text (Input& in)
{
    std::u16string t;

    switch ((Text) in.integer (0, (int) Text::count - 1))
    {
        case Text::ascii:
            // Keeps the low seven bits of each byte and makes a zero result a space. For example,
            // byte 0xC1 gives 'A' and byte 0x80 gives a space.
            for (auto c : byteString (in, 40))
                t.push_back ((char16_t) (unsigned char) c & 0x7f ? (char16_t) ((unsigned char) c & 0x7f) : u' ');
            break;

        case Text::utf16:
        {
            // Units are built little-endian from byte pairs. If the bytes come out odd in number,
            // the loop's bound drops the last one.
            const auto units = (size_t) in.integer (0, 300);
            const auto b = in.bytes (2 * units);

            for (size_t i = 0; i + 1 < b.size(); i += 2)
            {
                const auto unit = (char16_t) (b[i] | (b[i + 1] << 8));
                t.push_back (unit != 0 ? unit : u' ');
            }

            break;
        }

        case Text::loneSurrogate:
            // A unit anywhere in the surrogate range, high or low, with no partner. With
            // lone-surrogate avoided, these are stripped from message and channel-context strings.
            t.push_back ((char16_t) in.integer (0xd800, 0xdfff));
            t.push_back (u'a');
            break;

        case Text::long256:
        case Text::count:
            // Longer than the 128 units of a String128, so a plug-in copying it into one has to
            // cut it.
            t.assign ((size_t) in.integer (250, 300), u'x');
            break;
    }

    return t;
}

// The text with any surrogate that is not part of a pair made an 'a'.
std::u16string withoutLoneSurrogates (std::u16string t)
{
    // Makes one pass. A high surrogate followed by a low one is a pair, and skipping past the low
    // one keeps both. Any other surrogate becomes 'a': units D800 0041 become 0061 0041, while
    // D800 DC00 stays.
    for (size_t i = 0; i < t.size(); ++i)
    {
        const bool high = t[i] >= 0xd800 && t[i] < 0xdc00;
        const bool low = t[i] >= 0xdc00 && t[i] < 0xe000;

        if (high && i + 1 < t.size() && t[i + 1] >= 0xdc00 && t[i + 1] < 0xe000)
            ++i;
        else if (high || low)
            t[i] = u'a';
    }

    return t;
}

// A parameter chosen at decode time but resolved only when the step runs, against the lists
// learnPlugin made. own and any pick by index modulo their list's size; raw is a bare 32-bit ID
// that the plug-in may not have.
struct ParameterRef
{
    Parameter kind;
    std::uint64_t raw;

    // Neither list is empty, since learnPlugin requires an own parameter and parameters holds
    // every own one, so the modulo never divides by zero. For example, own with raw 70 and five
    // own parameters picks index 0.
    Vst::ParamID resolve() const
    {
        switch (kind)
        {
            case Parameter::own: return plugin->ownParameters[(size_t) (raw % plugin->ownParameters.size())];
            case Parameter::any: return plugin->parameters[(size_t) (raw % plugin->parameters.size())];
            case Parameter::raw:
            case Parameter::count: break;
        }

        return (Vst::ParamID) raw;
    }
};

ParameterRef parameterRef (Input& in)
{
    const auto kind = (Parameter) in.integer (0, (int) Parameter::count - 1);

    switch (kind)
    {
        case Parameter::own: return { kind, in.integer (0, 63) };
        case Parameter::any: return { kind, in.integer (0, 4095) };
        case Parameter::raw:
        case Parameter::count: break;
    }

    // The raw and count kinds both come back as raw, with an ID of any 32-bit value.
    return { Parameter::raw, in.integer (0, std::numeric_limits<uint32>::max()) };
}

// A sample offset chosen at decode time and resolved against the block's length when the step
// runs. The same input therefore gives offsets relative to whatever block size the session then
// has.
struct OffsetRef
{
    Offset kind;
    int64 raw;

    int32 resolve (int32 numSamples) const
    {
        // A block of zero or fewer samples counts as one sample long here, so the modulo never
        // divides by zero. With 100 samples, inside with raw 250 gives 50, last gives 99 and atEnd
        // gives 100. With 0 samples, inside and last give 0, and atEnd gives the count itself.
        const auto length = std::max (numSamples, 1);

        switch (kind)
        {
            case Offset::inside: return (int32) (raw % length);
            case Offset::first: return 0;
            case Offset::last: return length - 1;
            case Offset::atEnd: return numSamples;
            case Offset::minusOne: return -1;
            case Offset::wild:
            case Offset::count: break;
        }

        return (int32) raw;
    }
};

// Only inside and wild take more input. first, last, atEnd and minusOne are fixed by the block.
OffsetRef offsetRef (Input& in)
{
    const auto kind = (Offset) in.integer (0, (int) Offset::count - 1);

    if (kind == Offset::inside)
        return { kind, (int64) in.integer (0, 65535) };

    if (kind == Offset::wild)
        return { kind, wildInt (in) };

    return { kind, 0 };
}

// Audio, event or any wild int32. direction below draws the same way between input, output and
// wild.
Vst::MediaType mediaType (Input& in)
{
    const auto k = in.integer (0, 2);
    return k == 0 ? Vst::kAudio : k == 1 ? Vst::kEvent : wildInt (in);
}

Vst::BusDirection direction (Input& in)
{
    const auto k = in.integer (0, 2);
    return k == 0 ? Vst::kInput : k == 1 ? Vst::kOutput : wildInt (in);
}

// Common layouts or, for raw, any 64-bit mask, which may name speakers in no known arrangement.
Vst::SpeakerArrangement arrangement (Input& in)
{
    switch ((Arrangement) in.integer (0, (int) Arrangement::count - 1))
    {
        case Arrangement::empty: return Vst::SpeakerArr::kEmpty;
        case Arrangement::mono: return Vst::SpeakerArr::kMono;
        case Arrangement::stereo: return Vst::SpeakerArr::kStereo;
        case Arrangement::surround51: return Vst::SpeakerArr::k51;
        case Arrangement::surround71: return Vst::SpeakerArr::k71Cine;
        case Arrangement::raw:
        case Arrangement::count: break;
    }

    return in.integer (0, std::numeric_limits<std::uint64_t>::max());
}

//==============================================================================
// The instance of one input, and what the host knows of it.

constexpr int32 room = 8192; // samples in each of the host's channel buffers
// The buses and channels per direction that the host has buffers for. Plans and arrangements
// beyond these are cut to them wherever they index the buffers.
constexpr int maxBuses = 3;
constexpr int maxChannels = 8;

// The host's audio buffers, for 32- or 64-bit samples.
struct AudioBuffers
{
    // Every channel gets room doubles, zeroed. The 32-bit views read the same storage as floats,
    // and room floats need only half of its bytes.
    AudioBuffers()
    {
        for (auto& direction : storage)
            for (auto& bus : direction)
                for (auto& channel : bus)
                    channel.assign ((size_t) room, 0.0);
    }

    // Indexed by direction (0 input, 1 output), then bus, then channel.
    std::vector<double> storage[2][maxBuses][maxChannels];
    // The channel-pointer arrays that buses hand to process, one set per sample size.
    // setChannelPointers rebuilds them before every call.
    float* pointers32[2][maxBuses][maxChannels] {};
    double* pointers64[2][maxBuses][maxChannels] {};
    // In the SDK's AudioBusBuffers the 32- and 64-bit channel arrays share a union, so setting
    // either one sets the array for both sizes.
    Vst::AudioBusBuffers buses[2][maxBuses] {};
};

// Made once at start-up and reused by every input. Nothing clears the input storage between calls,
// which is why fill 0 hands the plug-in whatever was left there.
AudioBuffers* buffers = nullptr;

// The lists handed to process, kept between calls. process clears the output lists before each
// call, and the play and process steps refill the input ones.
struct ProcessLists
{
    InputEvents inEvents;
    InputChanges inChanges;
    bare::EventList outEvents;
    bare::ParameterChanges outChanges;
    // Output lists that refuse what the plug-in adds, chosen when ProcessPlan's outEvents or
    // outChanges is 2.
    RefusingEvents refusingEvents;
    RefusingChanges refusingChanges;
    // Keep the bytes and text that input events point into alive until the next process step
    // clears them.
    std::vector<std::vector<std::uint8_t>> payloads; // of the data events
    std::vector<std::u16string> texts;               // of the text events
};

// Made once at start-up, like buffers.
ProcessLists* lists = nullptr;

// One input's instance and the host's record of it. It is made before the first step, passed to
// each step's run, and torn down after the last one in the way the program's ending chose.
struct Session
{
    explicit Session (Ending ending, Connection connection, Context context);
    ~Session();

    Session (const Session&) = delete;
    Session& operator= (const Session&) = delete;

    // The host context given at creation or reinitialization: the host application, the bare
    // FUnknown object, or null for any other value.
    FUnknown* contextFor (Context context)
    {
        return context == Context::hostApplication ? static_cast<FUnknown*> (&hostApplication)
             : context == Context::bareUnknown ? static_cast<FUnknown*> (&bareUnknown)
                                               : nullptr;
    }

    // save gives the component's state only when getState succeeds. restore feeds bytes back
    // through a stream with default behaviour and ignores the result.
    std::optional<std::vector<char>> save();
    void restore (const std::vector<char>& bytes);

    // Fixed at construction. The destructor reads it to choose between a lawful tear-down and
    // dropping the instance as it stands.
    const Ending ending;
    std::unique_ptr<bare::Instance> instance;
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;

    // The proxy given to the component, which passes messages on to the
    // controller, and the one given to the controller.
    ConnectionProxy* toController = new ConnectionProxy();
    ConnectionProxy* toComponent = new ConnectionProxy();
    // The points each side is connected to, or null. The destructor disconnects only from these,
    // and the connect, disconnect and reinitialize steps keep them up to date.
    Vst::IConnectionPoint* componentPeer = nullptr;
    Vst::IConnectionPoint* controllerPeer = nullptr;

    // Views the host holds, released in the destructor. A createView step keeps at most four of
    // them, and view calls use the newest.
    std::vector<IPlugView*> views;
    // Both handlers check edits against the known IDs. The second, built with true, is the one
    // that the refusing choice of setComponentHandler hands over.
    ComponentHandler checkingHandler { plugin->known, false };
    ComponentHandler refusingHandler { plugin->known, true };
    // Three frames for IPlugView::setFrame, each answering in its own way. A setFrame step picks
    // one by index or passes null.
    PlugFrame frames[3] { PlugFrame { PlugFrame::Answer::accepts }, PlugFrame { PlugFrame::Answer::resizes },
                          PlugFrame { PlugFrame::Answer::refuses } };

    // What the host believes of the set-up.
    bool active = false;
    // Whether the host believes the plug-in is processing (and, above, active). The destructor
    // turns off only what these say is on, and setActive and setProcessing steps update them
    // whatever the plug-in answered.
    bool processing = false;
    // Set by any change of bus arrangement and cleared by each activation. With refused-layout
    // avoided, play and process steps are left out while it is set.
    bool layoutChangedSinceActivation = false;
    // The block size last accepted by setupProcessing. play and process clamp it to [1, room]
    // before use, since a wild size may be accepted.
    int32 announced = 1024;
    double sampleRate = 44100.0;
    // The sample size also decides how the buffers are laid out. fillChannel, setChannelPointers
    // and the checks all use it, not the size a process call claims.
    int32 sampleSize = Vst::kSample32;

    // Playing.
    double tonePhase = 0.0;
    // Tone state carries across blocks and steps, so the sung tone has no jumps at block edges.
    double vibratoPhase = 0.0;
    // Advanced by each processed block and reported in the playing context.
    int64 projectTime = 0;
    // Summed over every process call, with negative counts adding nothing. Once it passes
    // sampleBudget, play and process steps are left out.
    int64 samplesPlayed = 0;
    // Pitches whose note-off lies beyond the end of a play step. A later play step with
    // releaseHeld sends note-offs for them at offset 0 of its first block.
    std::vector<int16> held;
    // Edits from automate steps, waiting for the next play or process step to hand them to the
    // processor as changes at offset 0.
    std::vector<std::pair<Vst::ParamID, double>> pending;
    // The bytes of the last successful save step or honest component getState. While it is empty,
    // streams read the initial state instead.
    std::vector<char> saved;
};

Session::Session (Ending ending, Connection connection, Context context) : ending (ending)
{
    // Creation runs under the watch, so a plug-in that hangs while being made is caught like any
    // other call.
    watched ("creating the instance", [&]
    {
        instance = std::make_unique<bare::Instance> (plugin->module, bare::InstanceSetUp { contextFor (context), false, false });
    });

    // A creation that leaves the instance unready stops here, before any step uses the interface
    // pointers copied below.
    FUZZ_CHECK (instance->isReady());
    component = instance->component;
    processor = instance->processor;
    controller = instance->controller;
    componentPoint = instance->componentPoint;
    controllerPoint = instance->controllerPoint;
    // The proxy destinations are set whatever the connection, so notify steps aimed at a proxy
    // reach its side even when the sides were never connected through it.
    toController->destination = controllerPoint;
    toComponent->destination = componentPoint;

    // Any other connection leaves both peers null. The sides then start unconnected, and the
    // destructor disconnects nothing.
    if (connection == Connection::direct)
    {
        componentPeer = controllerPoint;
        controllerPeer = componentPoint;
    }
    else if (connection == Connection::proxies)
    {
        componentPeer = toController;
        controllerPeer = toComponent;
    }

    // componentPeer and controllerPeer are set together here, so testing one is enough.
    if (componentPeer != nullptr)
    {
        trace ("connect %s", connection == Connection::direct ? "directly" : "through proxies");
        watched ("IConnectionPoint::connect (component)", [&] { return componentPoint->connect (componentPeer); });
        watched ("IConnectionPoint::connect (controller)", [&] { return controllerPoint->connect (controllerPeer); });
    }
}

Session::~Session()
{
    // The views go first, before the instance they came from.
    for (auto* view : views)
        watched ("IPlugView::release", [&] { return view->release(); });

    // The lawful order is: stop processing, deactivate, then disconnect. Each step is taken only
    // if the host's record says it is needed.
    if (ending == Ending::lawful)
    {
        trace ("end lawfully");

        if (processing)
            watched ("IAudioProcessor::setProcessing", [&] { return processor->setProcessing (false); });

        if (active)
            watched ("IComponent::setActive", [&] { return component->setActive (false); });

        if (componentPeer != nullptr)
            watched ("IConnectionPoint::disconnect (component)", [&] { return componentPoint->disconnect (componentPeer); });

        if (controllerPeer != nullptr)
            watched ("IConnectionPoint::disconnect (controller)", [&] { return controllerPoint->disconnect (controllerPeer); });
    }
    else
    {
        trace ("end while %s", active ? "active" : "inactive");
    }

    // Cleared before the instance goes, so a message passed to a proxy during termination reaches
    // no point that is being released.
    toController->destination = nullptr;
    toComponent->destination = nullptr;
    // Terminating and releasing run under the watch too. A hang here is still caught, under the
    // step name "the ending" set in LLVMFuzzerTestOneInput.
    watched ("terminating and releasing the instance", [&] { instance.reset(); });
    // The proxies were made with new here. They are released only after the instance is gone,
    // since the instance may have been connected to them.
    toController->release();
    toComponent->release();
}

// Saves through a memory stream. A failed getState gives nothing, so callers keep what they had.
std::optional<std::vector<char>> Session::save()
{
    auto* stream = new MemoryStream();
    // The stream is released whether or not the call succeeded.
    const auto result = watched ("IComponent::getState", [&] { return component->getState (stream); });
    std::optional<std::vector<char>> bytes;

    if (result == kResultOk)
        bytes.emplace (stream->getData(), stream->getData() + stream->getSize());

    stream->release();
    return bytes;
}

void Session::restore (const std::vector<char>& bytes)
{
    auto* stream = new FuzzStream (bytes, {});
    watched ("IComponent::setState", [&] { return component->setState (stream); });
    stream->release();
}

//==============================================================================
// Checks of what process gives back.

void checkOutputEvent (const Vst::Event& e, int32 numSamples)
{
    // A block of zero samples still admits offset 0.
    const auto blockEnd = std::max (numSamples, 1);

    // The host gives the plug-in one event bus, so any other index is a broken event.
    if (e.busIndex != 0)
        finding ("an output event on event bus %d", e.busIndex);

    // Offsets must lie within the block: for 256 samples, 0 to 255; for 0 or fewer samples, only
    // 0.
    if (e.sampleOffset < 0 || e.sampleOffset >= blockEnd)
        finding ("an output event at offset %d in a block of %d samples", e.sampleOffset, numSamples);

    // MIDI channels run from 0 to 15 and pitches from 0 to 127.
    const auto channelAndPitch = [] (int16 channel, int16 pitch, const char* what)
    {
        if (channel < 0 || channel > 15 || pitch < 0 || pitch > 127)
            finding ("an output %s on channel %d, pitch %d", what, channel, pitch);
    };

    switch (e.type)
    {
        case Vst::Event::kNoteOnEvent:
            channelAndPitch (e.noteOn.channel, e.noteOn.pitch, "note-on");

            if (! isUnit (e.noteOn.velocity) || ! std::isfinite (e.noteOn.tuning) || e.noteOn.length < 0)
                finding ("an output note-on of velocity %g, tuning %g, length %d", (double) e.noteOn.velocity,
                         (double) e.noteOn.tuning, e.noteOn.length);
            break;

        case Vst::Event::kNoteOffEvent:
            channelAndPitch (e.noteOff.channel, e.noteOff.pitch, "note-off");

            if (! isUnit (e.noteOff.velocity) || ! std::isfinite (e.noteOff.tuning))
                finding ("an output note-off of velocity %g, tuning %g", (double) e.noteOff.velocity, (double) e.noteOff.tuning);
            break;

        case Vst::Event::kPolyPressureEvent:
            channelAndPitch (e.polyPressure.channel, e.polyPressure.pitch, "poly pressure");

            if (! isUnit (e.polyPressure.pressure))
                finding ("an output poly pressure of %g", (double) e.polyPressure.pressure);
            break;

        case Vst::Event::kDataEvent:
            // Only sysex data events may come out, and a positive size needs bytes to point at.
            if (e.data.type != Vst::DataEvent::kMidiSysEx || (e.data.size > 0 && e.data.bytes == nullptr))
                finding ("an output data event of type %u, %u bytes at %p", e.data.type, e.data.size, (const void*) e.data.bytes);
            break;

        case Vst::Event::kLegacyMIDICCOutEvent:
            // Channels must be 0 to 15 and both values not negative.
            if (e.midiCCOut.channel < 0 || e.midiCCOut.channel > 15 || e.midiCCOut.value < 0 || e.midiCCOut.value2 < 0)
                finding ("an output controller event on channel %d, values %d and %d", e.midiCCOut.channel,
                         e.midiCCOut.value, e.midiCCOut.value2);
            break;

        // Any other type is reported, note expressions, chords and scales included.
        default:
            finding ("an output event of type %u", (unsigned) e.type);
    }
}

// Checks one process call's results: finite output samples when the input was finite, well formed
// output events, and output changes only of listed parameters with points in range. It reads the
// lists the call was given, so a null list or bus array is simply not checked.
void checkProcessed (Session& s, const Vst::ProcessData& data, bool inputWasFinite, Vst::IEventList* outEvents,
                     Vst::IParameterChanges* outChanges)
{
    // A negative count checks no samples, and a count above room is cut to what the host's buffers
    // hold.
    const auto samples = std::clamp (data.numSamples, 0, room);

    if (inputWasFinite && data.outputs != nullptr)
    {
        // Only the first maxBuses buses and maxChannels channels are checked. The host's arrays
        // hold no more, and a wild count may claim more.
        for (int32 b = 0; b < std::min (data.numOutputs, maxBuses); ++b)
        {
            const auto& bus = data.outputs[b];

            // The 32- and 64-bit arrays share one pointer, so this tests the array for either
            // sample size.
            if (bus.channelBuffers32 == nullptr)
                continue;

            for (int32 c = 0; c < std::min (bus.numChannels, maxChannels); ++c)
            {
                for (int32 i = 0; i < samples; ++i)
                {
                    double value = 0.0;

                    // Reads by the session's sample size, which is how fillChannel and
                    // setChannelPointers laid out the storage, whatever size the call claimed.
                    if (s.sampleSize == Vst::kSample64)
                    {
                        // A null channel ends the check of that channel.
                        if (bus.channelBuffers64[c] == nullptr)
                            break;

                        value = bus.channelBuffers64[c][i];
                    }
                    else
                    {
                        if (bus.channelBuffers32[c] == nullptr)
                            break;

                        value = bus.channelBuffers32[c][i];
                    }

                    if (! std::isfinite (value))
                        finding ("output bus %d, channel %d, sample %d of %d is %g", b, c, i, samples, value);
                }
            }
        }
    }

    if (outEvents != nullptr)
    {
        // Events the list fails to give back are skipped, and the rest are checked.
        for (int32 i = 0; i < outEvents->getEventCount(); ++i)
        {
            Vst::Event e {};

            if (outEvents->getEvent (i, e) == kResultOk)
                checkOutputEvent (e, data.numSamples);
        }
    }

    if (outChanges != nullptr)
    {
        for (int32 q = 0; q < outChanges->getParameterCount(); ++q)
        {
            auto* queue = outChanges->getParameterData (q);

            if (queue == nullptr)
                continue;

            // Checked once per queue, before its points.
            if (plugin->known.count (queue->getParameterId()) == 0)
                finding ("an output change of parameter %u, which the controller does not list", (unsigned) queue->getParameterId());

            for (int32 p = 0; p < queue->getPointCount(); ++p)
            {
                int32 offset = 0;
                Vst::ParamValue value = 0.0;

                if (queue->getPoint (p, offset, value) != kResultOk)
                    continue;

                // Values must be in [0, 1] and offsets within the block, where a block of 0
                // samples admits offset 0.
                if (! isUnit (value) || offset < 0 || offset >= std::max (data.numSamples, 1))
                    finding ("an output change of parameter %u to %g at offset %d of %d", (unsigned) queue->getParameterId(),
                             value, offset, data.numSamples);
            }
        }
    }
}

//==============================================================================
// Steps.

using Run = std::function<void (Session&)>;

// A decoded step. Everything it needs is drawn from the input when the program is decoded, and run
// only applies it to the session, so decoding never depends on what the plug-in does.
struct Step
{
    const char* name;
    Run run;
};

// The host's notion of a project playing, for lawful blocks.
Vst::ProcessContext playingContext (Session& s)
{
    // Playing at 120 beats per minute in 4/4. Only the fields set below are flagged as valid.
    Vst::ProcessContext c {};
    c.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid | Vst::ProcessContext::kTimeSigValid
            | Vst::ProcessContext::kProjectTimeMusicValid;
    c.sampleRate = s.sampleRate;
    c.projectTimeSamples = s.projectTime;
    c.tempo = 120.0;
    c.timeSigNumerator = 4;
    c.timeSigDenominator = 4;
    // At 120 beats per minute a second holds two quarter notes, so 88200 samples at 44100 Hz give
    // 4.0.
    c.projectTimeMusic = (double) s.projectTime / s.sampleRate * 2.0;
    return c;
}

// Points each channel of one bus at its storage and nulls channel nullChannel, or none for -1. In
// place, outputs point at the input storage of the same bus, so process reads and writes one
// buffer.
void setChannelPointers (Session& s, int direction, int bus, int32 channels, int16 nullChannel, bool inPlace)
{
    for (int c = 0; c < maxChannels; ++c)
    {
        const auto from = inPlace ? 0 : direction;
        auto* channel = buffers->storage[from][bus][c].data();
        buffers->pointers64[direction][bus][c] = c == nullChannel ? nullptr : channel;
        // The float view of a channel is the same storage, reinterpreted.
        buffers->pointers32[direction][bus][c] = c == nullChannel ? nullptr : reinterpret_cast<float*> (channel);
    }

    auto& b = buffers->buses[direction][bus];
    b.numChannels = channels;
    b.silenceFlags = 0;

    // Only the arm of the session's sample size is set, which through the union sets both.
    if (s.sampleSize == Vst::kSample64)
        b.channelBuffers64 = buffers->pointers64[direction][bus];
    else
        b.channelBuffers32 = buffers->pointers32[direction][bus];
}

// Writes value for the first samples of one channel, as doubles or as narrowed floats by the
// session's sample size. value is called once per sample and in order, which the tone's running
// phase relies on.
void fillChannel (Session& s, int direction, int bus, int channel, int32 samples, const std::function<double (int32)>& value)
{
    auto& storage = buffers->storage[direction][bus][channel];

    if (s.sampleSize == Vst::kSample64)
        for (int32 i = 0; i < samples; ++i)
            storage[(size_t) i] = value (i);
    else
        for (int32 i = 0; i < samples; ++i)
            reinterpret_cast<float*> (storage.data())[i] = toFloat (value (i));
}

// Zeroes the first samples of every output channel before a call, so any value found afterwards
// came from the plug-in.
void clearOutputs (Session& s, int32 samples)
{
    for (int b = 0; b < maxBuses; ++b)
        for (int c = 0; c < maxChannels; ++c)
            fillChannel (s, 1, b, c, samples, [] (int32) { return 0.0; });
}

// A sung-like tone: a fundamental with falling partials and a gentle vibrato.
double nextToneSample (Session& s, double frequency, double level)
{
    // A vibrato of 5.5 Hz, 15 cents deep; both phases carry on in the session.
    constexpr double twoPi = 6.283185307179586;
    s.vibratoPhase += twoPi * 5.5 / s.sampleRate;
    const auto cents = 15.0 * std::sin (s.vibratoPhase);
    // The pitch bends by cents/1200 octaves, so at the vibrato's peak of 15 cents the frequency is
    // multiplied by about 1.0087.
    s.tonePhase += twoPi * frequency * std::pow (2.0, cents / 1200.0) / s.sampleRate;
    // Wrapping after a whole number of turns keeps the phase small without changing any of the
    // three partials, each of which repeats every turn.
    s.tonePhase = std::fmod (s.tonePhase, twoPi * 64.0);
    // Partials at 1, 0.5 and 0.33 times level, so the sum never exceeds 1.83 times level.
    return level * (std::sin (s.tonePhase) + 0.5 * std::sin (2.0 * s.tonePhase) + 0.33 * std::sin (3.0 * s.tonePhase));
}

// One process call, watched and checked.
tresult process (Session& s, Vst::ProcessData& data, bool inputWasFinite, Vst::IEventList* outEvents,
                 Vst::IParameterChanges* outChanges)
{
    // Cleared before each call, so the checks and the trace count only this call's outputs.
    lists->outEvents.clear();
    lists->outChanges.clear();
    const auto result = watched ("IAudioProcessor::process", [&] { return s.processor->process (data); });
    checkProcessed (s, data, inputWasFinite, outEvents, outChanges);
    // A negative count adds nothing to the budget.
    s.samplesPlayed += std::max (0, data.numSamples);
    return result;
}

// The host's record of the set-up that it makes or tries.
void noteActivation (Session& s, bool state)
{
    s.active = state;

    // Activation clears the record of layout changes; deactivation leaves it as it was.
    if (state)
        s.layoutChangedSinceActivation = false;
}

// Leaves out processing after a layout change that no activation has followed, but only when
// refused-layout is avoided.
bool skipsProcessing (const Session& s)
{
    if (options.avoids ("refused-layout") && s.layoutChangedSinceActivation)
    {
        trace ("  (left out: the layout changed since the last activation)");
        return true;
    }

    return false;
}

// No input may make the run play for long: beyond this, playing steps are left out.
constexpr int64 sampleBudget = 1 << 21;

//------------------------------------------------------------------------------
Step decodeSetUp (Input& in)
{
    // Mono or stereo, a rate and a block size from the tables, and whether to ask for 64-bit
    // samples.
    const bool mono = in.flag();
    const auto rate = table::rates[in.integer (0, std::size (table::rates) - 1)];
    const auto block = table::blocks[in.integer (0, std::size (table::blocks) - 1)];
    const bool wants64 = in.flag();

    return { "set up", [=] (Session& s)
    {
        trace ("set up: %s, %g Hz, blocks of %d%s", mono ? "mono" : "stereo", rate, block, wants64 ? ", 64-bit if it can" : "");

        // Sets up as a host does, whatever state earlier careless steps left: stop and deactivate
        // first, then lay out the buses, set up, activate and start.
        if (s.processing)
            watched ("IAudioProcessor::setProcessing", [&] { return s.processor->setProcessing (false); });

        if (s.active)
            watched ("IComponent::setActive", [&] { return s.component->setActive (false); });

        s.processing = false;
        noteActivation (s, false);

        Vst::SpeakerArrangement in = mono ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo;
        Vst::SpeakerArrangement out = in;
        // Marked before the arrangement; the activation below clears it again, so a completed set
        // up leaves processing allowed.
        s.layoutChangedSinceActivation = true;

        // A converter asks for one input and one output of the same layout. A synth asks for one
        // output and passes null inputs with a count of 0.
        if (watched ("IAudioProcessor::setBusArrangements", [&] { return s.processor->setBusArrangements (isConverter ? &in : nullptr, isConverter ? 1 : 0, &out, 1); })
            != kResultTrue)
        {
            // A host takes what the plug-in offers instead.
            watched ("IAudioProcessor::getBusArrangement", [&] { return s.processor->getBusArrangement (Vst::kOutput, 0, out); });

            if (isConverter)
                watched ("IAudioProcessor::getBusArrangement", [&] { return s.processor->getBusArrangement (Vst::kInput, 0, in); });

            watched ("IAudioProcessor::setBusArrangements", [&] { return s.processor->setBusArrangements (isConverter ? &in : nullptr, isConverter ? 1 : 0, &out, 1); });
        }

        if (isConverter)
            watched ("IComponent::activateBus", [&] { return s.component->activateBus (Vst::kAudio, Vst::kInput, 0, true); });

        watched ("IComponent::activateBus", [&] { return s.component->activateBus (Vst::kAudio, Vst::kOutput, 0, true); });
        // The event bus is an output for a converter and an input for a synth.
        watched ("IComponent::activateBus", [&] { return s.component->activateBus (Vst::kEvent, isConverter ? Vst::kOutput : Vst::kInput, 0, true); });

        // 64-bit samples are used only when asked for and the plug-in says it can process them;
        // otherwise 32-bit.
        const auto size = wants64 && watched ("IAudioProcessor::canProcessSampleSize", [&] { return s.processor->canProcessSampleSize (Vst::kSample64); }) == kResultTrue
                              ? Vst::kSample64
                              : Vst::kSample32;
        Vst::ProcessSetup setup { Vst::kRealtime, size, block, rate };

        // Every table value is one a host may use, so a refusal here is reported, unlike in the
        // careless setupProcessing step.
        if (watched ("IAudioProcessor::setupProcessing", [&] { return s.processor->setupProcessing (setup); }) != kResultTrue)
            finding ("setupProcessing refused %d-bit samples, blocks of %d at %g Hz", size == Vst::kSample64 ? 64 : 32, block, rate);

        // Recorded only after acceptance, since play and process size their blocks and lay out
        // their buffers from these.
        s.announced = block;
        s.sampleRate = rate;
        s.sampleSize = size;

        watched ("IComponent::setActive", [&] { return s.component->setActive (true); });
        noteActivation (s, true);
        watched ("IAudioProcessor::setProcessing", [&] { return s.processor->setProcessing (true); });
        s.processing = true;
    } };
}

//------------------------------------------------------------------------------
struct PlayedNote
{
    int16 pitch;
    float velocity;
    // startBlock and offset wrap into the play step when it runs. blocksHeld 0 ends the note
    // within its own block.
    int32 startBlock;
    int32 offset;
    int32 blocksHeld;
};

struct PlayedChange
{
    ParameterRef parameter;
    double value;
    int32 block;
};

Step decodePlay (Input& in)
{
    // From 1 to 32 blocks. lengths picks the pattern of block lengths, pitch the tone, and level
    // one of four levels, the last of them silence.
    const auto blocks = (int32) in.integer (1, 32);
    const auto lengths = (int) in.integer (0, 3);
    const auto pitch = (int) in.integer (36, 96);
    const auto level = (int) in.integer (0, 3);
    const bool releaseHeld = in.flag();
    // Up to eight notes, placed by block and offset, which the run wraps into the blocks actually
    // played.
    std::vector<PlayedNote> notes ((size_t) in.integer (0, 8));

    for (auto& n : notes)
    {
        n.pitch = (int16) in.integer (0, 127);
        n.velocity = (float) in.integer (1, 127) / 127.0f;
        n.startBlock = (int32) in.integer (0, 31);
        n.offset = (int32) in.integer (0, 4095);
        n.blocksHeld = (int32) in.integer (0, 40);
    }

    std::vector<PlayedChange> changes ((size_t) in.integer (0, 2));

    for (auto& c : changes)
    {
        c.parameter = parameterRef (in);
        c.value = (double) in.integer (0, 1000) / 1000.0;
        c.block = (int32) in.integer (0, 31);
    }

    return { "play", [=] (Session& s)
    {
        static const double levels[] = { 0.25, 0.05, 0.8, 0.0 };
        // Equal temperament from A: pitch 69 gives 440 Hz and pitch 57 gives 220 Hz.
        const auto frequency = 440.0 * std::pow (2.0, (pitch - 69) / 12.0);
        trace ("play %d blocks: tone %d at %g, %zu notes%s, %zu changes", blocks, pitch, levels[level], notes.size(),
               releaseHeld ? " after the held ones end" : "", changes.size());

        // The budget is checked once per step, so a single step may still play past it.
        if (s.samplesPlayed > sampleBudget || skipsProcessing (s))
            return;

        // A host asks what the buses are before it plays.
        Vst::SpeakerArrangement in = 0, out = 0;
        // Channel counts come only from the arrangements the plug-in reports. A synth asks for no
        // input arrangement, so it keeps 0 input channels.
        watched ("IAudioProcessor::getBusArrangement", [&] { return s.processor->getBusArrangement (Vst::kOutput, 0, out); });

        if (isConverter)
            watched ("IAudioProcessor::getBusArrangement", [&] { return s.processor->getBusArrangement (Vst::kInput, 0, in); });

        // Channel counts from the arrangement masks, cut to the host's buffers.
        const auto inChannels = std::min (bare::channelCount (in), (int32) maxChannels);
        const auto outChannels = std::min (bare::channelCount (out), (int32) maxChannels);
        const auto announced = std::clamp (s.announced, 1, room);
        int events = 0;
        double peak = 0.0;

        for (int32 b = 0; b < blocks; ++b)
        {
            // With announced 1024, each pattern gives these lengths. Pattern 0 gives 1024 every
            // block and pattern 1 gives 512. Pattern 2 gives 1 + (pitch × 37) mod 512, which is
            // 173 for pitch 60, capped at 1024. Pattern 3 cycles through 1024, 1, 7 and 341.
            int32 length = announced;

            if (lengths == 1)
                length = std::max (1, announced / 2);
            else if (lengths == 2)
                length = std::min (announced, 1 + (pitch * 37) % 512);
            else if (lengths == 3)
                length = std::min (announced, std::array<int32, 4> { announced, 1, 7, std::max (1, announced / 3) }[(size_t) b % 4]);

            // Events, in order of their offsets.
            lists->inEvents.events.clear();
            // Lawful play claims no extra events and refuses none.
            lists->inEvents.extraCount = 0;
            lists->inEvents.refusedIndex = -1;

            // Notes held past an earlier play step end at offset 0 of this step's first block.
            if (b == 0 && releaseHeld)
            {
                for (auto p : s.held)
                    lists->inEvents.events.push_back (bare::EventList::note (false, 0, p, 0.0f));

                s.held.clear();
            }

            for (const auto& n : notes)
            {
                // The start block and the offset wrap into the step. The offset wraps by each
                // block's own length, so a held note's off may land at a different offset than its
                // on.
                const auto start = n.startBlock % blocks;
                const auto at = n.offset % length;

                if (b == start)
                {
                    lists->inEvents.events.push_back (bare::EventList::note (true, at, n.pitch, n.velocity));

                    // A note held for no blocks ends in its own block, half a block later but
                    // inside it: length 1024 and offset 800 end at 1023. A note held past the last
                    // block goes into held instead of being ended here.
                    if (n.blocksHeld == 0)
                        lists->inEvents.events.push_back (bare::EventList::note (false, std::min (length - 1, at + length / 2), n.pitch, 0.0f));
                    else if (start + n.blocksHeld >= blocks)
                        s.held.push_back (n.pitch);
                }
                else if (n.blocksHeld > 0 && b == start + n.blocksHeld)
                {
                    lists->inEvents.events.push_back (bare::EventList::note (false, at, n.pitch, 0.5f));
                }
            }

            // The sort is stable, so an on and an off at the same offset, as in a one-sample
            // block, keep their order.
            std::stable_sort (lists->inEvents.events.begin(), lists->inEvents.events.end(),
                              [] (const Vst::Event& x, const Vst::Event& y) { return x.sampleOffset < y.sampleOffset; });

            lists->inChanges.queues.clear();
            lists->inChanges.extraCount = 0;

            const auto addChange = [&] (Vst::ParamID id, double value)
            {
                lists->inChanges.queues.emplace_back();
                lists->inChanges.queues.back().id = id;
                lists->inChanges.queues.back().points.push_back ({ 0, value });
            };

            // Edits queued by automate steps go in at offset 0 of the first block.
            if (b == 0)
            {
                for (const auto& [id, value] : s.pending)
                    addChange (id, value);

                s.pending.clear();
            }

            // A planned change lands in the block its number wraps to.
            for (const auto& c : changes)
                if (c.block % blocks == b)
                    addChange (c.parameter.resolve(), c.value);

            // The audio: the tone into every input channel.
            std::vector<double> tone ((size_t) length);

            for (auto& v : tone)
                v = nextToneSample (s, frequency, levels[level]);

            // For a synth inChannels is 0, so no input is written.
            for (int c = 0; c < inChannels; ++c)
                fillChannel (s, 0, 0, c, length, [&] (int32 i) { return tone[(size_t) i]; });

            clearOutputs (s, length);
            setChannelPointers (s, 0, 0, inChannels, -1, false);
            setChannelPointers (s, 1, 0, outChannels, -1, false);

            auto context = playingContext (s);
            Vst::ProcessData data {};
            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = s.sampleSize;
            data.numSamples = length;
            // A converter has one audio input bus; a synth passes null inputs with a count of 0.
            data.numInputs = isConverter ? 1 : 0;
            data.numOutputs = 1;
            data.inputs = isConverter ? buffers->buses[0] : nullptr;
            data.outputs = buffers->buses[1];
            data.inputParameterChanges = &lists->inChanges;
            data.outputParameterChanges = &lists->outChanges;
            data.inputEvents = &lists->inEvents;
            data.outputEvents = &lists->outEvents;
            data.processContext = &context;

            // The input is the host's own tone, so the output must be finite.
            process (s, data, true, &lists->outEvents, &lists->outChanges);
            s.projectTime += length;
            events += lists->outEvents.getEventCount();

            // The peak is measured only when tracing, since it reads every output sample.
            if (options.trace)
                for (int c = 0; c < outChannels; ++c)
                    for (int32 i = 0; i < length; ++i)
                        peak = std::max (peak, std::abs (s.sampleSize == Vst::kSample64 ? buffers->storage[1][0][(size_t) c][(size_t) i]
                                                                                         : (double) reinterpret_cast<float*> (buffers->storage[1][0][(size_t) c].data())[i]));
        }

        trace ("  %d events out, peak %g", events, peak);
    } };
}

//------------------------------------------------------------------------------
struct BusPlan
{
    // -1 stands for a negative count, which is passed on as it is.
    int32 channels;
    int pointers; // 0: all, 1: a null channel array, 2: one channel null
    // Sets every silence flag of the bus.
    bool silent;
};

// An event planned at decode time. Its offset, bytes and text are tied to the host's buffers only
// when the step runs.
struct EventPlan
{
    Vst::Event event {};
    OffsetRef offset {};
    int payload = 0; // data events: 0 bytes of the input, 1 null, 2 a well-formed sysex
    std::vector<std::uint8_t> bytes;
    // Whether a text event gets its text, or a null pointer with length 0.
    bool hasText = false;
    std::u16string text;
};

struct QueuePlan
{
    ParameterRef parameter;
    std::vector<std::pair<OffsetRef, double>> points;
};

// Everything a careless process call varies, decoded from the input in one go.
struct ProcessPlan
{
    // The kind of sample count. samplesValue is the number that kind uses, resolved against the
    // announced block when the step runs.
    Samples samples;
    int32 samplesValue = 0;
    int32 mode = Vst::kRealtime;
    int32 sampleSize = Vst::kSample32;
    // -1 stands for a negative count. nullArray passes a null bus array in that direction.
    int32 numBuses[2] = {};
    bool nullArray[2] = {};
    BusPlan buses[2][maxBuses] {};
    bool inPlace = false;
    // 0 leaves the input storage as it was, 1 zeros it and 2 fills it with a tone. 3 writes
    // fillValue everywhere or, with fillOnce, only in the middle sample.
    int fill = 0;
    double fillValue = 0.0;
    bool fillOnce = false;
    int eventList = 0; // 0 honest, 1 null, 2 claims more, 3 refuses one
    std::vector<EventPlan> events;
    // How many times each event goes into the list, up to the list's capacity.
    int repeat = 1;
    int changeList = 0; // 0 honest, 1 null, 2 claims more queues, 3 queues claim more points
    std::vector<QueuePlan> changes;
    int contextKind = 0; // 0 null, 1 playing, 2 wild
    Vst::ProcessContext wildContext {};
    int outEvents = 0;  // 0 a list, 1 null, 2 refuses
    int outChanges = 0; // the same
};

// Half the time a step of 1/127 in [0, 1]; otherwise any double, narrowed to float.
float velocity (Input& in)
{
    return in.flag() ? (float) in.integer (0, 127) / 127.0f : toFloat (wildDouble (in));
}

// Draws the event's type, bus, offset, position and live flag, then the fields its type uses.
// Union fields that the type does not use stay zero.
EventPlan decodeEvent (Input& in)
{
    EventPlan p;
    auto& e = p.event;
    const auto type = (EventType) in.integer (0, (int) EventType::count - 1);
    static const uint16 types[] = { Vst::Event::kNoteOnEvent, Vst::Event::kNoteOffEvent, Vst::Event::kDataEvent,
                                    Vst::Event::kPolyPressureEvent, Vst::Event::kNoteExpressionValueEvent,
                                    Vst::Event::kNoteExpressionTextEvent, Vst::Event::kChordEvent, Vst::Event::kScaleEvent,
                                    Vst::Event::kLegacyMIDICCOutEvent };
    // The raw type takes any 16-bit value; every other type indexes types in EventType's order.
    e.type = type == EventType::raw ? (uint16) in.integer (0, 65535) : types[(int) type];
    const auto bus = in.integer (0, 3);
    // Bus 0, 1, -1 or a wild one, though the plug-in has only bus 0.
    e.busIndex = bus == 0 ? 0 : bus == 1 ? 1 : bus == 2 ? -1 : wildInt (in);
    p.offset = offsetRef (in);
    e.ppqPosition = in.flag() ? wildDouble (in) : 0.0;
    e.flags = in.flag() ? Vst::Event::kIsLive : 0;

    switch (type)
    {
        case EventType::noteOn:
            e.noteOn.channel = smallInt16 (in, 0, 15);
            e.noteOn.pitch = smallInt16 (in, 0, 127);
            e.noteOn.velocity = velocity (in);
            e.noteOn.tuning = in.flag() ? toFloat (wildDouble (in)) : 0.0f;
            e.noteOn.noteId = in.flag() ? wildInt (in) : -1;
            e.noteOn.length = in.flag() ? wildInt (in) : 0;
            break;

        case EventType::noteOff:
            e.noteOff.channel = smallInt16 (in, 0, 15);
            e.noteOff.pitch = smallInt16 (in, 0, 127);
            e.noteOff.velocity = velocity (in);
            e.noteOff.tuning = in.flag() ? toFloat (wildDouble (in)) : 0.0f;
            e.noteOff.noteId = in.flag() ? wildInt (in) : -1;
            break;

        case EventType::data:
        {
            // Sizes of up to 16, of 17 to 300, exactly 0, or any 32-bit value, which may far
            // exceed the bytes given.
            const auto size = in.integer (0, 3);
            e.data.size = size == 0 ? (uint32) in.integer (0, 16)
                        : size == 1 ? (uint32) in.integer (17, 300)
                        : size == 2 ? 0u
                                    : (uint32) in.integer (0, std::numeric_limits<uint32>::max());
            // Payload 0 takes bytes from the input, 1 gives null bytes, and 2 builds a well formed
            // sysex when the step runs.
            p.payload = (int) in.integer (0, 2);
            e.data.type = in.flag() ? (uint32) in.integer (0, std::numeric_limits<uint32>::max()) : Vst::DataEvent::kMidiSysEx;

            // At most 300 bytes are drawn, whatever size claims; the run later cuts size to what
            // was kept.
            if (p.payload == 0)
                p.bytes = in.bytes (std::min<size_t> (e.data.size, 300));
            break;
        }

        case EventType::polyPressure:
            e.polyPressure.channel = smallInt16 (in, 0, 15);
            e.polyPressure.pitch = smallInt16 (in, 0, 127);
            e.polyPressure.pressure = velocity (in);
            e.polyPressure.noteId = in.flag() ? wildInt (in) : -1;
            break;

        case EventType::noteExpressionValue:
            // Either a small type ID or any 32-bit one.
            e.noteExpressionValue.typeId = in.flag() ? (Vst::NoteExpressionTypeID) wildInt (in) : (Vst::NoteExpressionTypeID) in.integer (0, 7);
            e.noteExpressionValue.noteId = wildInt (in);
            e.noteExpressionValue.value = wildDouble (in);
            break;

        case EventType::noteExpressionText:
            e.noteExpressionText.typeId = (Vst::NoteExpressionTypeID) wildInt (in);
            e.noteExpressionText.noteId = wildInt (in);
            p.hasText = in.flag();
            p.text = text (in);
            break;

        case EventType::chord:
            e.chord.root = smallInt16 (in, 0, 127);
            e.chord.bassNote = smallInt16 (in, 0, 127);
            e.chord.mask = rawInt16 (in);
            p.hasText = in.flag();
            p.text = text (in);
            break;

        case EventType::scale:
            e.scale.root = smallInt16 (in, 0, 127);
            e.scale.mask = rawInt16 (in);
            p.hasText = in.flag();
            p.text = text (in);
            break;

        case EventType::legacyMidiCcOut:
            e.midiCCOut.controlNumber = (uint8) in.integer (0, 255);
            e.midiCCOut.channel = (int8) (uint8) in.integer (0, 255);
            e.midiCCOut.value = (int8) (uint8) in.integer (0, 255);
            e.midiCCOut.value2 = (int8) (uint8) in.integer (0, 255);
            break;

        case EventType::raw:
        case EventType::count:
        {
            // Whatever the union holds.
            const auto b = in.bytes (16);

            // Copies up to 16 bytes over the union from its start. Anything not copied keeps its
            // zero initialization.
            if (! b.empty())
                std::memcpy (&e.noteOn, b.data(), std::min (b.size(), sizeof (e.noteOn)));
            break;
        }
    }

    return p;
}

// Draws one direction's bus count, its null-array flag and a plan for each of the first maxBuses
// buses. Buses past the count keep every field zero.
void decodeBuses (Input& in, ProcessPlan& p, int direction)
{
    const auto count = (int32) in.integer (0, 4);
    // 4 stands for -1, and the loop below then runs no times.
    p.numBuses[direction] = count == 4 ? -1 : count;
    p.nullArray[direction] = in.flag();

    for (int32 b = 0; b < std::min (p.numBuses[direction], (int32) maxBuses); ++b)
    {
        const auto channels = (int32) in.integer (0, maxChannels + 1);
        // maxChannels + 1 stands for -1, so channel counts range from -1 to 8.
        p.buses[direction][b].channels = channels == maxChannels + 1 ? -1 : channels;
        p.buses[direction][b].pointers = (int) in.integer (0, 2);
        p.buses[direction][b].silent = in.flag();
    }
}

// Decodes one careless process call in full. When it runs, it is resolved against the session's
// set-up as that then stands.
Step decodeProcess (Input& in)
{
    ProcessPlan p;
    p.samples = (Samples) in.integer (0, (int) Samples::count - 1);

    switch (p.samples)
    {
        // few allows 0, any ranges over the whole buffer, and beyondAnnounced is added to the
        // announced block later. negative is -1 or the int32 minimum.
        case Samples::few: p.samplesValue = (int32) in.integer (0, 64); break;
        case Samples::any: p.samplesValue = (int32) in.integer (1, room); break;
        case Samples::beyondAnnounced: p.samplesValue = (int32) in.integer (1, 512); break;
        case Samples::negative: p.samplesValue = in.flag() ? -1 : std::numeric_limits<int32>::min(); break;
        case Samples::announced:
        case Samples::zero:
        case Samples::count: break;
    }

    // Modes 0 to 2 as drawn, or a wild int32.
    const auto mode = in.integer (0, 3);
    p.mode = mode < 3 ? (int32) mode : wildInt (in);
    const auto size = in.integer (0, 2);
    // 32- or 64-bit, or a wild size. The buffers still follow the session's size whatever this
    // says.
    p.sampleSize = size == 0 ? Vst::kSample32 : size == 1 ? Vst::kSample64 : wildInt (in);
    decodeBuses (in, p, 0);
    decodeBuses (in, p, 1);
    p.inPlace = in.flag();
    p.fill = (int) in.integer (0, 3);

    if (p.fill == 3)
    {
        p.fillValue = wildDouble (in);
        p.fillOnce = in.flag();
    }

    p.eventList = (int) in.integer (0, 3);
    p.events.resize ((size_t) in.integer (0, 16));
    // Two of the four draws give one copy of each event; the others give 4 or 100.
    static const int repeats[] = { 1, 1, 4, 100 };
    p.repeat = repeats[in.integer (0, 3)];

    for (auto& e : p.events)
        e = decodeEvent (in);

    p.changeList = (int) in.integer (0, 3);
    p.changes.resize ((size_t) in.integer (0, 6));

    for (auto& q : p.changes)
    {
        q.parameter = parameterRef (in);
        q.points.resize ((size_t) in.integer (0, 5));

        for (auto& point : q.points)
        {
            point.first = offsetRef (in);
            point.second = in.flag() ? (double) in.integer (0, 1000) / 1000.0 : wildDouble (in);
        }
    }

    p.contextKind = (int) in.integer (0, 2);

    if (p.contextKind == 2)
    {
        auto& c = p.wildContext;
        c.state = (uint32) in.integer (0, std::numeric_limits<uint32>::max());
        c.sampleRate = wildDouble (in);
        c.projectTimeSamples = (int64) in.integer (0, std::numeric_limits<std::uint64_t>::max());
        c.systemTime = (int64) in.integer (0, std::numeric_limits<std::uint64_t>::max());
        c.continousTimeSamples = (int64) in.integer (0, std::numeric_limits<std::uint64_t>::max());
        c.projectTimeMusic = wildDouble (in);
        c.barPositionMusic = wildDouble (in);
        c.cycleStartMusic = wildDouble (in);
        c.cycleEndMusic = wildDouble (in);
        c.tempo = wildDouble (in);
        c.timeSigNumerator = wildInt (in);
        c.timeSigDenominator = wildInt (in);
        c.smpteOffsetSubframes = wildInt (in);
        c.frameRate.framesPerSecond = (uint32) wildInt (in);
        c.frameRate.flags = (uint32) in.integer (0, 3);
        c.samplesToNextClock = wildInt (in);
    }

    p.outEvents = (int) in.integer (0, 2);
    p.outChanges = (int) in.integer (0, 2);

    // Runs with the plan captured by value. Every pointer into host storage is taken afresh on
    // each run.
    return { "process", [p] (Session& s)
    {
        const auto announced = std::clamp (s.announced, 1, room);
        int32 numSamples = p.samplesValue;

        // With announced 1024: announced gives 1024, beyondAnnounced with 100 gives 1124 (capped
        // at room), and zero gives 0. few, any and negative use samplesValue as drawn.
        if (p.samples == Samples::announced)
            numSamples = announced;
        else if (p.samples == Samples::beyondAnnounced)
            numSamples = std::min (room, announced + p.samplesValue);
        else if (p.samples == Samples::zero)
            numSamples = 0;

        trace ("process %d samples (mode %d, size %d): %d inputs%s, %d outputs%s%s, %zu events x %d (list %d), "
               "%zu changes (list %d), context %d, outputs %d/%d",
               numSamples, p.mode, p.sampleSize, p.numBuses[0], p.nullArray[0] ? " (null)" : "", p.numBuses[1],
               p.nullArray[1] ? " (null)" : "", p.inPlace ? ", in place" : "", p.events.size(), p.repeat, p.eventList,
               p.changes.size(), p.changeList, p.contextKind, p.outEvents, p.outChanges);

        if (s.samplesPlayed > sampleBudget || skipsProcessing (s))
            return;

        // Buffers are filled and cleared for at most room samples, and for none when the count is
        // negative.
        const auto samples = std::clamp (numSamples, 0, room);
        bool inputFinite = true;

        // Audio: what goes in, and output buffers cleared.
        for (int b = 0; b < maxBuses; ++b)
        {
            for (int c = 0; c < maxChannels; ++c)
            {
                // Every channel of every input bus is filled, whatever the plan's counts. A
                // plug-in that reads more channels than it was given still finds known values.
                if (p.fill == 1)
                    fillChannel (s, 0, b, c, samples, [] (int32) { return 0.0; });
                else if (p.fill == 2)
                    fillChannel (s, 0, b, c, samples, [&] (int32) { return nextToneSample (s, 330.0, 0.25); });
                else if (p.fill == 3)
                    fillChannel (s, 0, b, c, samples, [&] (int32 i) { return ! p.fillOnce || i == samples / 2 ? p.fillValue : 0.0; });
            }
        }

        // A value that is not finite as a float counts as non-finite input, even in 64-bit
        // sessions: 1e300 is finite as a double but narrows to infinity.
        if (p.fill == 3 && ! std::isfinite (toFloat (p.fillValue)))
            inputFinite = false;

        // With fill 0 the input holds whatever earlier steps left, and in place the outputs are
        // that same storage. In either case the output is not checked for finiteness.
        if (p.fill == 0 || p.inPlace)
            inputFinite = false; // whatever was left there

        // Only output storage is cleared. In place, the outputs point at the input storage instead
        // and start with the input.
        clearOutputs (s, samples);

        for (int direction = 0; direction < 2; ++direction)
        {
            for (int b = 0; b < maxBuses; ++b)
            {
                const auto& bus = p.buses[direction][b];
                // A negative channel count reaches the plug-in unless negative-channel-counts is
                // avoided.
                const auto channels = bus.channels < 0 && options.avoids ("negative-channel-counts") ? 0 : bus.channels;
                // pointers 2 nulls channel 0. Outputs go in place only when the plan says so.
                setChannelPointers (s, direction, b, channels, bus.pointers == 2 ? 0 : -1, direction == 1 && p.inPlace);

                // pointers 1 nulls the whole channel array, for either sample size through the
                // union.
                if (bus.pointers == 1)
                    buffers->buses[direction][b].channelBuffers32 = nullptr;

                buffers->buses[direction][b].silenceFlags = bus.silent ? ~(uint64) 0 : 0;
            }
        }

        // Events.
        auto& events = lists->inEvents;
        events.events.clear();
        // Plan 2 makes the list claim five events more than it holds; plan 3 makes it refuse index
        // 0.
        events.extraCount = p.eventList == 2 ? 5 : 0;
        events.refusedIndex = p.eventList == 3 ? 0 : -1;
        lists->payloads.clear();
        lists->texts.clear();
        // Reserving one entry per planned event keeps these vectors from reallocating. The data
        // and text pointers stored in earlier events therefore stay valid while later entries are
        // added.
        lists->payloads.reserve (p.events.size());
        lists->texts.reserve (p.events.size());

        for (const auto& plan : p.events)
        {
            auto e = plan.event;
            // Resolved against the claimed count, not the clamped one. A negative count therefore
            // makes inside and last give 0, and atEnd give the negative count itself.
            e.sampleOffset = plan.offset.resolve (numSamples);

            if (e.type == Vst::Event::kDataEvent && plan.payload != 1)
            {
                if (plan.payload == 2)
                {
                    // From 2 to 300 bytes, starting with 0xF0 and ending with 0xF7. A size of 5
                    // gives F0 01 01 01 F7, and a size of 0 gives F0 F7.
                    std::vector<std::uint8_t> sysex (std::max<size_t> (2, std::min<size_t> (e.data.size, 300)), 0x01);
                    sysex.front() = 0xf0;
                    sysex.back() = 0xf7;
                    lists->payloads.push_back (std::move (sysex));
                }
                else
                {
                    lists->payloads.push_back (plan.bytes);
                }

                // Never more bytes than the host has.
                e.data.bytes = lists->payloads.back().data();
                // The size is cut to the bytes the host holds: a claimed four billion with 300
                // bytes kept gives 300. An empty payload may leave the bytes null.
                e.data.size = std::min<uint32> (e.data.size, (uint32) lists->payloads.back().size());

                // With null-sysex avoided, a data event whose bytes are null is left out of the
                // list.
                if (e.data.bytes == nullptr && options.avoids ("null-sysex"))
                    continue;
            }
            else if (e.type == Vst::Event::kDataEvent)
            {
                // Payload 1 sends null bytes with the size as drawn.
                e.data.bytes = nullptr;

                if (options.avoids ("null-sysex"))
                    continue;
            }

            if (e.type == Vst::Event::kNoteExpressionTextEvent || e.type == Vst::Event::kChordEvent
                || e.type == Vst::Event::kScaleEvent)
            {
                lists->texts.push_back (plan.text);
                // The text stays alive in lists->texts until the next process step clears it.
                const auto* t = plan.hasText ? reinterpret_cast<const Vst::TChar*> (lists->texts.back().c_str()) : nullptr;
                const auto length = plan.hasText ? lists->texts.back().size() : 0;

                if (e.type == Vst::Event::kNoteExpressionTextEvent)
                {
                    e.noteExpressionText.text = t;
                    e.noteExpressionText.textLen = (uint32) length;
                }
                else if (e.type == Vst::Event::kChordEvent)
                {
                    e.chord.text = t;
                    // Chord and scale lengths are 16-bit, so a longer text is cut in the count
                    // only.
                    e.chord.textLen = (uint16) std::min<size_t> (length, 65535);
                }
                else
                {
                    e.scale.text = t;
                    e.scale.textLen = (uint16) std::min<size_t> (length, 65535);
                }
            }

            // Each event is copied repeat times, stopping once the list reaches its capacity.
            // Sixteen events at 100 copies therefore cannot overrun it.
            for (int r = 0; r < p.repeat && events.events.size() < (size_t) bare::EventList::capacity; ++r)
                events.events.push_back (e);
        }

        // Parameter changes.
        auto& changes = lists->inChanges;
        changes.queues.clear();
        // Plan 2 claims three queues more than the list holds. Plan 3 makes each queue claim two
        // points more than it has.
        changes.extraCount = p.changeList == 2 ? 3 : 0;

        for (const auto& q : p.changes)
        {
            changes.queues.emplace_back();
            auto& queue = changes.queues.back();
            queue.id = q.parameter.resolve();
            queue.extraCount = p.changeList == 3 ? 2 : 0;

            for (const auto& [offset, value] : q.points)
                queue.points.push_back ({ offset.resolve (numSamples), value });
        }

        // Automated edits go in after the planned changes, at offset 0, even when the plan passes
        // no change list.
        if (! s.pending.empty())
        {
            for (const auto& [id, value] : s.pending)
            {
                changes.queues.emplace_back();
                changes.queues.back().id = id;
                changes.queues.back().points.push_back ({ 0, value });
            }

            s.pending.clear();
        }

        // For kind 0 the copy of wildContext is made, but null is passed below.
        auto context = p.contextKind == 1 ? playingContext (s) : p.wildContext;

        Vst::ProcessData data {};
        data.processMode = p.mode;
        data.symbolicSampleSize = p.sampleSize;
        data.numSamples = numSamples;
        // A negative bus count reaches the plug-in unless negative-bus-counts is avoided. The bus
        // arrays hold maxBuses entries, whatever count is claimed.
        data.numInputs = p.numBuses[0] < 0 && options.avoids ("negative-bus-counts") ? 0 : p.numBuses[0];
        data.numOutputs = p.numBuses[1] < 0 && options.avoids ("negative-bus-counts") ? 0 : p.numBuses[1];
        // A null bus array is passed only when the plan asks for one and null-bus-arrays is not
        // avoided.
        data.inputs = p.nullArray[0] && ! options.avoids ("null-bus-arrays") ? nullptr : buffers->buses[0];
        data.outputs = p.nullArray[1] && ! options.avoids ("null-bus-arrays") ? nullptr : buffers->buses[1];
        data.inputParameterChanges = p.changeList == 1 ? nullptr : &changes;
        data.inputEvents = p.eventList == 1 ? nullptr : &events;
        data.processContext = p.contextKind == 0 ? nullptr : &context;

        // 0 passes the checked list, 1 null, and 2 a list that refuses. The checks read whichever
        // list was passed.
        Vst::IEventList* outEvents = p.outEvents == 0 ? &lists->outEvents : p.outEvents == 2 ? &lists->refusingEvents : nullptr;
        Vst::IParameterChanges* outChanges = p.outChanges == 0 ? &lists->outChanges : p.outChanges == 2 ? &lists->refusingChanges : nullptr;
        data.outputEvents = outEvents;
        data.outputParameterChanges = outChanges;

        const auto result = process (s, data, inputFinite, outEvents, outChanges);
        trace ("  -> %d, %d events and %d changes out", result, lists->outEvents.getEventCount(),
               lists->outChanges.getParameterCount());
        // Project time advances by the clamped count, so it never goes backwards.
        s.projectTime += samples;
    } };
}

//------------------------------------------------------------------------------
// Streams.

struct StreamPlan
{
    // The bytes the stream reads: the saved state, the initial one, bytes from the input, or the
    // saved state with one byte changed.
    StreamSource source;
    std::vector<std::uint8_t> bytes;
    // The position and new value of the changed byte; the position wraps into the bytes when the
    // step runs.
    std::uint64_t at = 0;
    std::uint8_t value = 0;
    StreamMode mode;
    bool holeFromEnd = false; // the hole's start counts back from the end
    // The stream's behaviour as FuzzStream defines it. makeStream adapts it to the actual bytes.
    FuzzStream::Behaviour behaviour;
    // Used only in the sizeLies mode.
    SizeLie lie = SizeLie::zero;
};

// Draws a source, then one mode with its parameter. The null mode ends decoding before the
// tellsSize flag is drawn.
StreamPlan decodeStream (Input& in)
{
    StreamPlan p;
    p.source = (StreamSource) in.integer (0, (int) StreamSource::count - 1);

    if (p.source == StreamSource::bytes)
        p.bytes = in.bytes ((size_t) in.integer (0, 4096));
    else if (p.source == StreamSource::savedWithByteChanged)
    {
        p.at = in.integer (0, 65535);
        p.value = (std::uint8_t) in.integer (0, 255);
    }

    p.mode = (StreamMode) in.integer (0, (int) StreamMode::count - 1);
    auto& b = p.behaviour;

    switch (p.mode)
    {
        case StreamMode::honest: break;
        case StreamMode::parts: b.partSize = (int32) in.integer (1, 64); break;
        case StreamMode::failsAfter: b.readsBeforeFailing = (int32) in.integer (0, 4); break;
        case StreamMode::seekFails: b.seekFails = true; break;
        case StreamMode::tellFails: b.tellFails = true; break;
        case StreamMode::reportsFewer: b.reportsFewer = (int32) in.integer (1, 64); break;
        case StreamMode::holes:
            b.holeStart = (int64) in.integer (0, 65535);
            b.holeLength = (int64) in.integer (1, 64);
            p.holeFromEnd = in.flag();
            break;
        case StreamMode::reportsMore: b.reportsMore = (int32) in.integer (1, 64); break;
        case StreamMode::negative: b.reportsNegative = true; break;
        case StreamMode::endless: b.endless = true; break;
        case StreamMode::sizeLies:
            b.liesAboutSize = true;
            p.lie = (SizeLie) in.integer (0, (int) SizeLie::count - 1);
            break;
        case StreamMode::null:
        case StreamMode::count: return p;
    }

    // A size lie sets the reported size itself, so it draws no tellsSize flag.
    if (p.mode != StreamMode::sizeLies)
        b.tellsSize = in.flag();

    return p;
}

// The bytes that a stream plan reads from, in this session.
std::vector<char> streamBytes (Session& s, const StreamPlan& p)
{
    // While nothing has been saved, the saved state is the initial one.
    const auto& saved = s.saved.empty() ? plugin->initialState : s.saved;

    switch (p.source)
    {
        case StreamSource::saved: return saved;
        case StreamSource::initial: return plugin->initialState;
        case StreamSource::bytes: return { p.bytes.begin(), p.bytes.end() };
        case StreamSource::savedWithByteChanged:
        case StreamSource::count: break;
    }

    // One byte is replaced at the wrapped position: at 250 in 100 bytes, index 50 changes. An
    // empty state stays empty.
    auto changed = saved;

    if (! changed.empty())
        changed[(size_t) (p.at % changed.size())] = (char) p.value;

    return changed;
}

// The stream of a plan (null for StreamMode::null), with the faults that
// are to be avoided left out.
FuzzStream* makeStream (Session& s, const StreamPlan& p)
{
    // The null mode passes a null stream to the call.
    if (p.mode == StreamMode::null)
        return nullptr;

    auto behaviour = p.behaviour;
    auto bytes = streamBytes (s, p);

    // Avoiding endless-stream or holed-stream resets the whole behaviour to the default, any size
    // telling included.
    if ((behaviour.endless && options.avoids ("endless-stream")) || (behaviour.holeLength > 0 && options.avoids ("holed-stream")))
        behaviour = {};

    // The hole's start wraps into the bytes and may count back from the end. For example, 230 in
    // 100 bytes gives 30, or 70 from the end, and a wrapped 0 from the end puts the hole at the
    // very end.
    if (behaviour.holeLength > 0 && ! bytes.empty())
    {
        behaviour.holeStart %= (int64) bytes.size();

        if (p.holeFromEnd)
            behaviour.holeStart = (int64) bytes.size() - behaviour.holeStart;
    }

    // The reported size, lie by lie, for 100 bytes: 0, -1, 201, 2^40, 50, or 104857599.
    if (behaviour.liesAboutSize)
    {
        const auto size = (int64) bytes.size();
        static const int64 huge = (int64) 1 << 40;

        switch (p.lie)
        {
            case SizeLie::zero: behaviour.reportedSize = 0; break;
            case SizeLie::minusOne: behaviour.reportedSize = -1; break;
            case SizeLie::doublePlusOne: behaviour.reportedSize = 2 * size + 1; break;
            case SizeLie::huge: behaviour.reportedSize = huge; break;
            case SizeLie::half: behaviour.reportedSize = size / 2; break;
            case SizeLie::justUnder100MiB:
            case SizeLie::count: behaviour.reportedSize = 100 * 1024 * 1024 - 1; break;
        }
    }

    // The caller owns the new stream and releases it.
    return new FuzzStream (std::move (bytes), behaviour);
}

const char* streamName (StreamMode mode)
{
    // One name per mode, in StreamMode's order.
    static const char* names[] = { "honest", "in parts", "failing", "unseekable", "without tell", "reporting fewer",
                                   "with a hole", "reporting more than asked", "reporting negative", "without end",
                                   "lying about its size", "null" };
    return names[(int) mode];
}

// A plug-in cannot tell the bytes of a hole from those the stream wrote, but
// what it takes must not hang on what its buffer held before: the same as
// from the same bytes with the hole cleared, from the same state before.
void setStateThroughHole (Session& s, const StreamPlan& p)
{
    // Compares two setState calls made from the same starting state: one through the holed stream,
    // one through its bytes with the hole cleared. Both results are read back with getState. If
    // the save before or after fails, nothing is compared.
    const auto before = s.save();
    auto* stream = makeStream (s, p);
    watched ("IComponent::setState", [&] { return s.component->setState (stream); });
    const auto after = s.save();

    if (before && after)
    {
        // Goes back to the starting state before the second load, so only the stream's bytes
        // differ between the two.
        s.restore (*before);
        s.restore (stream->withHoleCleared());
        const auto expected = s.save();

        trace ("  the state %s, and %s", *after != *before ? "changed" : "stayed",
               expected && *after == *expected ? "as with the hole cleared" : "not as with the hole cleared");

        // The two states must be equal. Afterwards the session holds the state loaded from the
        // cleared bytes.
        if (expected && *after != *expected)
            finding ("setState took bytes that the stream reported as read but never wrote (%lld bytes, %lld from the %s)",
                     (long long) p.behaviour.holeLength, (long long) p.behaviour.holeStart, p.holeFromEnd ? "end" : "start");
    }

    // Released only after withHoleCleared has read it.
    stream->release();
}

Step decodeSetState (Input& in, Kind kind)
{
    // One stream plan; kind fixes which call takes it.
    const auto plan = decodeStream (in);

    return { "setState", [=] (Session& s)
    {
        const char* call = kind == Kind::componentSetState ? "IComponent::setState"
                         : kind == Kind::controllerSetComponentState ? "IEditController::setComponentState"
                                                                     : "IEditController::setState";
        trace ("%s through a stream %s", call, streamName (plan.mode));

        // A holed stream into the component goes through the comparison instead, unless
        // holed-stream is avoided.
        if (kind == Kind::componentSetState && plan.mode == StreamMode::holes && ! options.avoids ("holed-stream"))
            return setStateThroughHole (s, plan);

        auto* stream = makeStream (s, plan);
        const auto result = watched (call, [&]
        {
            return kind == Kind::componentSetState ? s.component->setState (stream)
                 : kind == Kind::controllerSetComponentState ? s.controller->setComponentState (stream)
                                                             : s.controller->setState (stream);
        });
        trace ("  -> %d", result);

        if (stream != nullptr)
            stream->release();
    } };
}

Step decodeGetState (Input& in, Kind kind)
{
    // failsAfter gives the number of writes before failing, from 0 to 4096; every other mode gets
    // -1.
    const auto mode = (WriteMode) in.integer (0, (int) WriteMode::count - 1);
    const auto failsAfter = mode == WriteMode::failsAfter ? (int64) in.integer (0, 4096) : -1;

    return { "getState", [=] (Session& s)
    {
        const char* call = kind == Kind::componentGetState ? "IComponent::getState" : "IEditController::getState";
        trace ("%s into a stream (%d)", call, (int) mode);
        FuzzStream::Behaviour b;
        b.writesBeforeFailing = failsAfter;
        b.writesFewer = mode == WriteMode::writesFewer;
        b.reportsFewerWritten = mode == WriteMode::reportsFewer;
        // The null mode passes a null stream; every other mode starts with an empty one.
        auto* stream = mode == WriteMode::null ? nullptr : new FuzzStream ({}, b);
        const auto result = watched (call, [&]
        {
            return kind == Kind::componentGetState ? s.component->getState (stream) : s.controller->getState (stream);
        });

        // Only an honest, successful component save replaces the session's saved state. Partial or
        // failed writes leave it as it was.
        if (kind == Kind::componentGetState && mode == WriteMode::honest && result == kResultOk)
            s.saved = stream->bytes();

        if (stream != nullptr)
            stream->release();
    } };
}

//------------------------------------------------------------------------------
// Messages.

struct AttributePlan
{
    // The key and value of one attribute; only the field of its type is used.
    std::string key;
    AttributeType type;
    std::int64_t integer = 0;
    double floating = 0.0;
    std::u16string string;
    std::vector<std::uint8_t> binary;
};

struct MessagePlan
{
    // These flags give null IDs, messages without an attribute list, and cut strings left
    // unterminated.
    bool hasId = true;
    std::string id;
    bool withAttributes = true;
    bool terminates = true;
    std::vector<AttributePlan> attributes;
};

// The attribute through which the controller tells an unconnected component
// where it is, as a pointer: forging it would only find that.
constexpr const char* controllerPointerKey = "JuceVST3EditController";

// Draws an ID, two flags and up to three attributes.
MessagePlan decodeMessage (Input& in)
{
    MessagePlan m;

    switch ((MessageId) in.integer (0, (int) MessageId::count - 1))
    {
        case MessageId::text: m.id = "TextMessage"; break;
        // With a null ID, setMessageID gets a null pointer.
        case MessageId::null: m.hasId = false; break;
        case MessageId::empty: break;
        // Up to 16 input bytes, with zero bytes made spaces.
        case MessageId::bytes: m.id = byteString (in, 16); break;
        case MessageId::other:
        case MessageId::count:
        {
            static const char* others[] = { "Parameter", "JuceVST3EditController", "Text" };
            m.id = others[in.integer (0, 2)];
            break;
        }
    }

    m.withAttributes = in.flag();
    m.terminates = in.flag();
    m.attributes.resize ((size_t) in.integer (0, 3));

    for (auto& a : m.attributes)
    {
        static const char* keys[] = { "Text", "Name", "", "Value" };
        const auto key = (AttributeKey) in.integer (0, (int) AttributeKey::count - 1);
        a.key = key == AttributeKey::bytes ? byteString (in, 24) : keys[(int) key];

        // The renaming also covers a key drawn from input bytes that happens to equal it.
        if (a.key == controllerPointerKey)
            a.key = "Value";

        a.type = (AttributeType) in.integer (0, (int) AttributeType::count - 1);

        switch (a.type)
        {
            case AttributeType::integer: a.integer = (std::int64_t) in.integer (0, std::numeric_limits<std::uint64_t>::max()); break;
            case AttributeType::floating: a.floating = wildDouble (in); break;
            case AttributeType::string: a.string = text (in); break;
            case AttributeType::binary:
            case AttributeType::count: a.binary = in.bytes ((size_t) in.integer (0, 64)); break;
        }
    }

    return m;
}

HostMessage* makeMessage (const MessagePlan& m)
{
    // The attribute list is filled only when the message has one. Without it, the message carries
    // its ID alone.
    auto* message = new HostMessage (m.withAttributes);
    message->setMessageID (m.hasId ? m.id.c_str() : nullptr);

    if (auto* attributes = message->attributes)
    {
        // Strings cut on reading stay unterminated only when the plan asks for it and
        // unterminated-text is not avoided.
        attributes->terminatesCutStrings = m.terminates || options.avoids ("unterminated-text");

        for (const auto& a : m.attributes)
        {
            switch (a.type)
            {
                case AttributeType::integer: attributes->setInt (a.key.c_str(), a.integer); break;
                case AttributeType::floating: attributes->setFloat (a.key.c_str(), a.floating); break;
                case AttributeType::string:
                {
                    // With lone-surrogate avoided, unpaired surrogates become 'a' before the
                    // string is set.
                    const auto t = options.avoids ("lone-surrogate") ? withoutLoneSurrogates (a.string) : a.string;
                    attributes->setString (a.key.c_str(), reinterpret_cast<const Vst::TChar*> (t.c_str()));
                    break;
                }
                case AttributeType::binary:
                case AttributeType::count: attributes->setBinary (a.key.c_str(), a.binary.data(), (uint32) a.binary.size()); break;
            }
        }
    }

    return message;
}

//------------------------------------------------------------------------------
// Views.

struct RectPlan
{
    // The null kind passes a null pointer, and rect then stays zero.
    Rect kind;
    ViewRect rect;
};

RectPlan decodeRect (Input& in)
{
    RectPlan r { (Rect) in.integer (0, (int) Rect::count - 1), {} };

    // Lawful rectangles start at 0 to 100 and are 0 to 3000 wide and high, so right and bottom
    // never fall below left and top.
    if (r.kind == Rect::lawful)
    {
        r.rect.left = (int32) in.integer (0, 100);
        r.rect.top = (int32) in.integer (0, 100);
        r.rect.right = r.rect.left + (int32) in.integer (0, 3000);
        r.rect.bottom = r.rect.top + (int32) in.integer (0, 3000);
    }
    else if (r.kind == Rect::wild)
    {
        // Any four coordinates, possibly inverted or huge.
        r.rect.left = wildInt (in);
        r.rect.top = wildInt (in);
        r.rect.right = wildInt (in);
        r.rect.bottom = wildInt (in);
    }

    return r;
}

// Coordinates far beyond any screen's.
bool isWild (const ViewRect& r)
{
    // Beyond ±2^24, that is ±16777216, in any coordinate. wild-size and wild-constraint leave such
    // rectangles out.
    const auto wild = [] (int32 v) { return v > (1 << 24) || v < -(1 << 24); };
    return wild (r.left) || wild (r.top) || wild (r.right) || wild (r.bottom);
}

const char* platformType (Input& in)
{
    // Three platform types, an empty string and null.
    static const char* types[] = { kPlatformTypeX11EmbedWindowID, kPlatformTypeHWND, kPlatformTypeNSView, "", nullptr };
    return types[in.integer (0, 4)];
}

Step decodeViewCall (Input& in)
{
    const auto which = (ViewCall) in.integer (0, (int) ViewCall::count - 1);
    // Each view call draws only the arguments it uses.
    RectPlan rect { Rect::null, {} };
    double value = 0.0;
    const char* type = nullptr;
    int frame = 0;
    int16 key[3] = {};

    switch (which)
    {
        case ViewCall::onSize:
        case ViewCall::checkSizeConstraint: rect = decodeRect (in); break;
        case ViewCall::setContentScaleFactor:
        case ViewCall::onWheel: value = wildDouble (in); break;
        case ViewCall::isPlatformTypeSupported:
        case ViewCall::attached: type = platformType (in); break;
        case ViewCall::setFrame: frame = (int) in.integer (0, (int) Frame::count - 1); break;
        case ViewCall::onFocus: value = in.flag() ? 1.0 : 0.0; break;
        case ViewCall::onKeyDown:
        case ViewCall::onKeyUp:
            for (auto& k : key)
                k = rawInt16 (in);
            break;
        case ViewCall::getSize:
        case ViewCall::canResize:
        case ViewCall::removed:
        case ViewCall::count: break;
    }

    return { "view call", [=] (Session& s)
    {
        // A host calls a view it has: the editor's, made now if there is none.
        if (s.views.empty())
        {
            // Made under the editor's lawful name. A plug-in without an editor leaves the step
            // doing nothing.
            auto* editor = watched ("IEditController::createView", [&] { return s.controller->createView (Vst::ViewType::kEditor); });
            trace ("IEditController::createView (editor) -> %s", editor != nullptr ? "a view" : "none");

            if (editor == nullptr)
                return;

            s.views.push_back (editor);
        }

        // Calls go to the newest view.
        auto* view = s.views.back();
        auto r = rect.rect;
        // r is a copy, so a plug-in that writes into the rectangle changes no later step.
        auto* rectPointer = rect.kind == Rect::null ? nullptr : &r;

        switch (which)
        {
            case ViewCall::getSize:
            {
                ViewRect size;
                const auto result = watched ("IPlugView::getSize", [&] { return view->getSize (&size); });
                trace ("IPlugView::getSize -> %d: %d %d %d %d", result, size.left, size.top, size.right, size.bottom);
                break;
            }

            case ViewCall::onSize:
                trace ("IPlugView::onSize (%d %d %d %d%s)", r.left, r.top, r.right, r.bottom, rectPointer ? "" : ", null");

                if (options.avoids ("wild-size") && rectPointer != nullptr && isWild (r))
                    break;

                watched ("IPlugView::onSize", [&] { return view->onSize (rectPointer); });
                break;

            case ViewCall::canResize: watched ("IPlugView::canResize", [&] { return view->canResize(); }); break;

            case ViewCall::checkSizeConstraint:
            {
                trace ("IPlugView::checkSizeConstraint (%d %d %d %d%s)", r.left, r.top, r.right, r.bottom, rectPointer ? "" : ", null");

                if (options.avoids ("wild-constraint") && rectPointer != nullptr && isWild (r))
                    break;

                watched ("IPlugView::checkSizeConstraint", [&] { return view->checkSizeConstraint (rectPointer); });
                break;
            }

            case ViewCall::setContentScaleFactor:
            {
                const auto factor = toFloat (value);
                trace ("IPlugViewContentScaleSupport::setContentScaleFactor (%g)", (double) factor);

                // The negated test also leaves out NaN, which fails every comparison.
                if (options.avoids ("wild-scale") && ! (factor > 0.01f && factor < 100.0f))
                    break;

                if (Ref<IPlugViewContentScaleSupport> scale { view })
                    watched ("IPlugViewContentScaleSupport::setContentScaleFactor", [&] { return scale->setContentScaleFactor (factor); });
                break;
            }

            case ViewCall::isPlatformTypeSupported:
                watched ("IPlugView::isPlatformTypeSupported", [&] { return view->isPlatformTypeSupported (type); });
                break;

            case ViewCall::setFrame:
                trace ("IPlugView::setFrame (%d)", frame);
                // Frame 0 is null; the others index the session's three frames.
                watched ("IPlugView::setFrame", [&] { return view->setFrame (frame == 0 ? nullptr : &s.frames[frame - 1]); });
                break;

            case ViewCall::onFocus: watched ("IPlugView::onFocus", [&] { return view->onFocus (value != 0.0); }); break;
            case ViewCall::onWheel:
                watched ("IPlugView::onWheel", [&] { return view->onWheel (toFloat (value)); });
                break;
            case ViewCall::onKeyDown:
                watched ("IPlugView::onKeyDown", [&] { return view->onKeyDown ((char16) key[0], key[1], key[2]); });
                break;
            case ViewCall::onKeyUp:
                watched ("IPlugView::onKeyUp", [&] { return view->onKeyUp ((char16) key[0], key[1], key[2]); });
                break;
            case ViewCall::removed: watched ("IPlugView::removed", [&] { return view->removed(); }); break;
            case ViewCall::attached:
                // Attached with a null parent.
                watched ("IPlugView::attached", [&] { return view->attached (nullptr, type); });
                break;
            case ViewCall::count: break;
        }
    } };
}

//------------------------------------------------------------------------------
// Calls on the controller, units and buses.

void checkParameterValue (Session& s, Vst::ParamID id, const char* after)
{
    // Unlisted IDs are not checked.
    if (plugin->known.count (id) == 0)
        return;

    // Reads the current normalized value, which must stay in [0, 1] even after a wild value has
    // been set.
    const auto value = watched ("IEditController::getParamNormalized", [&] { return s.controller->getParamNormalized (id); });

    if (! isUnit (value))
        finding ("parameter %u is %g (%s)", (unsigned) id, value, after);
}

// Draws the parameter, then the one argument the kind needs.
Step decodeControllerCall (Input& in, Kind kind)
{
    const auto parameter = parameterRef (in);
    double value = 0.0;
    std::u16string string;
    std::int64_t index = 0;

    if (kind == Kind::setParamNormalized || kind == Kind::paramStringByValue || kind == Kind::paramConversions)
        value = wildDouble (in);
    else if (kind == Kind::paramValueByString)
        string = text (in);
    else if (kind == Kind::getParameterInfo)
        index = in.flag() ? (std::int64_t) in.integer (0, 4095) : wildInt (in) - (std::int64_t) 1 - std::numeric_limits<int32>::max();

    return { "controller call", [=] (Session& s)
    {
        const auto id = parameter.resolve();

        switch (kind)
        {
            case Kind::setParamNormalized:
                trace ("IEditController::setParamNormalized (%u, %g)", (unsigned) id, value);
                watched ("IEditController::setParamNormalized", [&] { return s.controller->setParamNormalized (id, value); });
                checkParameterValue (s, id, "after setParamNormalized");
                break;

            case Kind::getParamNormalized: checkParameterValue (s, id, "asked"); break;

            case Kind::getParameterInfo:
            {
                // An index within the count, or a wild one.
                const auto count = watched ("IEditController::getParameterCount", [&] { return s.controller->getParameterCount(); });
                // The index takes one of two forms. A non-negative one in [0, 4095] wraps into the
                // count when the count is positive. A negative one comes back as the wild int
                // drawn once 1 + INT32_MAX is added: drawn 5, it is stored as 5 - 1 - 2147483647 =
                // -2147483643 and resolves to 5.
                const auto i = index >= 0 ? (int32) (count > 0 ? index % count : index) : (int32) (index + 1 + std::numeric_limits<int32>::max());
                Vst::ParameterInfo info {};
                // Marked so that a title without a terminator is seen.
                mark (info.title);
                mark (info.shortTitle);
                mark (info.units);
                const auto result = watched ("IEditController::getParameterInfo", [&] { return s.controller->getParameterInfo (i, info); });
                trace ("IEditController::getParameterInfo (%d) -> %d", i, result);

                if (result == kResultOk)
                {
                    checkTerminated (info.title, "getParameterInfo");
                    checkTerminated (info.shortTitle, "getParameterInfo");
                    checkTerminated (info.units, "getParameterInfo");

                    // A valid info has a default in [0, 1], a step count that is not negative, and
                    // an ID the controller lists.
                    if (! isUnit (info.defaultNormalizedValue) || info.stepCount < 0 || plugin->known.count (info.id) == 0)
                        finding ("getParameterInfo (%d) gave parameter %u, default %g, %d steps", i, (unsigned) info.id,
                                 info.defaultNormalizedValue, info.stepCount);
                }
                break;
            }

            case Kind::paramStringByValue:
            {
                Vst::String128 t;
                mark (t);
                const auto result = watched ("IEditController::getParamStringByValue", [&] { return s.controller->getParamStringByValue (id, value, t); });
                trace ("IEditController::getParamStringByValue (%u, %g) -> %d", (unsigned) id, value, result);

                if (result == kResultOk)
                    checkTerminated (t, "getParamStringByValue");
                break;
            }

            case Kind::paramValueByString:
            {
                // A writable copy, since the call takes a non-const pointer; the copy's terminator
                // ends the text.
                auto t = string;
                // v starts at 0.5, and only a successful call's v is checked.
                Vst::ParamValue v = 0.5;
                const auto result = watched ("IEditController::getParamValueByString", [&]
                {
                    return s.controller->getParamValueByString (id, reinterpret_cast<Vst::TChar*> (t.data()), v);
                });
                trace ("IEditController::getParamValueByString (%u, %zu units) -> %d, %g", (unsigned) id, string.size(), result, v);

                if (result == kResultOk && ! isUnit (v))
                    finding ("getParamValueByString gave %g for parameter %u", v, (unsigned) id);
                break;
            }

            case Kind::paramConversions:
                trace ("IEditController::normalizedParamToPlain and plainParamToNormalized (%u, %g)", (unsigned) id, value);
                watched ("IEditController::normalizedParamToPlain", [&] { return s.controller->normalizedParamToPlain (id, value); });
                watched ("IEditController::plainParamToNormalized", [&] { return s.controller->plainParamToNormalized (id, value); });
                break;

            default: break;
        }
    } };
}

// Calls one of twelve IUnitInfo methods, on the controller or the component, with wild indices a
// and b. c, the media type and the direction are drawn only for the calls that use them.
Step decodeUnitInfo (Input& in)
{
    const bool onController = in.flag();
    const auto which = (int) in.integer (0, 11);
    const auto a = wildInt (in);
    const auto b = wildInt (in);
    // c is a pitch for getProgramPitchName (7) and a channel for getUnitByBus (10).
    const auto c = which == 7 ? (int32) rawInt16 (in) : which == 10 ? wildInt (in) : 0;
    const auto media = which == 10 ? mediaType (in) : 0;
    const auto dir = which == 10 ? direction (in) : 0;
    const auto attribute = which == 5 ? (int) in.integer (0, 2) : 0;
    const auto data = which == 11 ? in.bytes ((size_t) in.integer (0, 256)) : std::vector<std::uint8_t>();

    return { "unit info", [=] (Session& s)
    {
        // The step does nothing when the object offers no IUnitInfo.
        Ref<Vst::IUnitInfo> units { onController ? static_cast<FUnknown*> (s.controller) : s.component };

        if (! units)
            return;

        trace ("IUnitInfo (%s) call %d (%d, %d, %d)", onController ? "controller" : "component", which, a, b, c);
        Vst::String128 t;
        mark (t);
        tresult result = kResultFalse;

        switch (which)
        {
            case 0: watched ("IUnitInfo::getUnitCount", [&] { return units->getUnitCount(); }); break;
            case 1:
            {
                Vst::UnitInfo info {};
                mark (info.name);
                if (watched ("IUnitInfo::getUnitInfo", [&] { return units->getUnitInfo (a, info); }) == kResultOk)
                    checkTerminated (info.name, "getUnitInfo");
                break;
            }
            case 2: watched ("IUnitInfo::getProgramListCount", [&] { return units->getProgramListCount(); }); break;
            case 3:
            {
                Vst::ProgramListInfo info {};
                mark (info.name);
                if (watched ("IUnitInfo::getProgramListInfo", [&] { return units->getProgramListInfo (a, info); }) == kResultOk)
                    checkTerminated (info.name, "getProgramListInfo");
                break;
            }
            case 4:
                result = watched ("IUnitInfo::getProgramName", [&] { return units->getProgramName (a, b, t); });
                if (result == kResultOk)
                    checkTerminated (t, "getProgramName");
                break;
            case 5:
            {
                static const char* attributes[] = { "name", "", "MIDIProgram" };
                result = watched ("IUnitInfo::getProgramInfo", [&] { return units->getProgramInfo (a, b, attributes[attribute], t); });
                if (result == kResultOk)
                    checkTerminated (t, "getProgramInfo");
                break;
            }
            case 6: watched ("IUnitInfo::hasProgramPitchNames", [&] { return units->hasProgramPitchNames (a, b); }); break;
            case 7:
                result = watched ("IUnitInfo::getProgramPitchName", [&] { return units->getProgramPitchName (a, b, (int16) c, t); });
                if (result == kResultOk)
                    checkTerminated (t, "getProgramPitchName");
                break;
            case 8: watched ("IUnitInfo::selectUnit", [&] { return units->selectUnit (a); }); break;
            case 9: watched ("IUnitInfo::getSelectedUnit", [&] { return units->getSelectedUnit(); }); break;
            case 10:
            {
                Vst::UnitID unit = 0;
                watched ("IUnitInfo::getUnitByBus", [&] { return units->getUnitByBus (media, dir, a, c, unit); });
                break;
            }
            default:
            {
                // Call 11 hands setUnitProgramData a stream with default behaviour over up to 256
                // input bytes.
                auto* stream = new FuzzStream ({ data.begin(), data.end() }, {});
                watched ("IUnitInfo::setUnitProgramData", [&] { return units->setUnitProgramData (a, b, stream); });
                stream->release();
                break;
            }
        }
    } };
}

Step decodeComponentQuery (Input& in)
{
    // One of ten component or processor queries; arguments are drawn only for the calls that use
    // them.
    const auto which = (int) in.integer (0, 9);
    const auto media = which <= 1 ? mediaType (in) : 0;
    const auto dir = which <= 2 ? direction (in) : 0;
    const auto a = which >= 1 ? wildInt (in) : 0;
    const auto b = which == 9 ? wildInt (in) : 0;

    return { "component query", [=] (Session& s)
    {
        trace ("component query %d (%d, %d, %d, %d)", which, media, dir, a, b);

        switch (which)
        {
            case 0: watched ("IComponent::getBusCount", [&] { return s.component->getBusCount (media, dir); }); break;
            case 1:
            {
                Vst::BusInfo info {};
                mark (info.name);
                if (watched ("IComponent::getBusInfo", [&] { return s.component->getBusInfo (media, dir, a, info); }) == kResultOk)
                {
                    checkTerminated (info.name, "getBusInfo");

                    if (info.channelCount < 0)
                        finding ("getBusInfo gave a bus of %d channels", info.channelCount);
                }
                break;
            }
            case 2:
            {
                Vst::SpeakerArrangement arrangement = 0;
                watched ("IAudioProcessor::getBusArrangement", [&] { return s.processor->getBusArrangement (dir, a, arrangement); });
                break;
            }
            case 3: watched ("IAudioProcessor::canProcessSampleSize", [&] { return s.processor->canProcessSampleSize (a); }); break;
            case 4: watched ("IAudioProcessor::getLatencySamples", [&] { return s.processor->getLatencySamples(); }); break;
            case 5: watched ("IAudioProcessor::getTailSamples", [&] { return s.processor->getTailSamples(); }); break;
            case 6:
                if (Ref<Vst::IProcessContextRequirements> requirements { s.component })
                    watched ("IProcessContextRequirements::getProcessContextRequirements", [&] { return requirements->getProcessContextRequirements(); });
                break;
            case 7:
            {
                TUID id {};
                watched ("IComponent::getControllerClassId", [&] { return s.component->getControllerClassId (id); });
                break;
            }
            case 8: watched ("IComponent::setIoMode", [&] { return s.component->setIoMode (a); }); break;
            default:
            {
                // A RoutingInfo of media type a, bus b and channel -1.
                Vst::RoutingInfo input { a, b, -1 }, output {};
                watched ("IComponent::getRoutingInfo", [&] { return s.component->getRoutingInfo (input, output); });
                break;
            }
        }
    } };
}

//------------------------------------------------------------------------------
// Interfaces asked for by their identifiers.

// FUIDs, not their TUIDs: these are set up before the FUIDs are.
const FUID* const interfaceIds[] = {
    &FUnknown::iid, &IPluginBase::iid, &Vst::IComponent::iid, &Vst::IAudioProcessor::iid,
    &Vst::IEditController::iid, &Vst::IEditController2::iid, &Vst::IConnectionPoint::iid,
    &Vst::IUnitInfo::iid, &Vst::IMidiMapping::iid, &Vst::IProgramListData::iid,
    &Vst::IUnitData::iid, &Vst::INoteExpressionController::iid, &Vst::IKeyswitchController::iid,
    &Vst::IXmlRepresentationController::iid, &Vst::IPrefetchableSupport::iid,
    &Vst::IAutomationState::iid, &Vst::IEditControllerHostEditing::iid, &Vst::IMidiLearn::iid,
    &Vst::IParameterFunctionName::iid, &Vst::IProcessContextRequirements::iid,
    &Vst::IAudioPresentationLatency::iid, &Vst::ChannelContext::IInfoListener::iid,
    &Vst::INoteExpressionPhysicalUIMapping::iid, &IPlugView::iid,
    &IPlugViewContentScaleSupport::iid, &Vst::IParameterFinder::iid, &IDependent::iid,
};

// Asks the component, the controller or the newest view for one of the listed interfaces or, past
// the list, for an identifier made of raw input bytes.
Step decodeQueryInterface (Input& in)
{
    const auto object = (int) in.integer (0, 2);
    // One past the last listed index picks raw bytes.
    const auto which = (size_t) in.integer (0, std::size (interfaceIds));

    // As hosts hand them over, from an FUID: aligned (the SDK's comparison
    // reads them as 64-bit words).
    struct alignas (8) InterfaceId
    {
        TUID id;
    } iid {};

    if (which < std::size (interfaceIds))
        std::memcpy (iid.id, interfaceIds[which]->toTUID(), sizeof (TUID));
    else
    {
        // Up to 16 bytes. If the input gives fewer, the rest keeps its initialization.
        const auto b = in.bytes (sizeof (TUID));
        std::copy (b.begin(), b.end(), iid.id);
    }

    return { "queryInterface", [=] (Session& s)
    {
        // Object 2 is the newest view; with no view, the step does nothing.
        FUnknown* target = object == 0 ? static_cast<FUnknown*> (s.component)
                         : object == 1 ? static_cast<FUnknown*> (s.controller)
                         : s.views.empty() ? nullptr : s.views.back();

        if (target == nullptr)
            return;

        void* found = nullptr;
        const auto result = watched ("FUnknown::queryInterface", [&] { return target->queryInterface (iid.id, &found); });
        trace ("queryInterface on %d for interface %zu -> %d", object, which, result);

        // Success and a non-null result must go together.
        if ((result == kResultOk) != (found != nullptr))
            finding ("queryInterface answered %d and gave %p", result, found);

        // The reference a successful query gives is released at once, under the watch.
        if (found != nullptr)
            watched ("FUnknown::release", [&] { return static_cast<FUnknown*> (found)->release(); });
    } };
}

//------------------------------------------------------------------------------
Step decodeStep (Input& in)
{
    // Picks the step's kind; each kind draws its own arguments.
    const auto kind = (Kind) in.integer (0, (int) Kind::count - 1);

    switch (kind)
    {
        case Kind::setUp: return decodeSetUp (in);
        case Kind::play: return decodePlay (in);

        // Stops and deactivates whatever the host's record says.
        case Kind::stop:
            return { "stop", [] (Session& s)
            {
                trace ("stop");
                watched ("IAudioProcessor::setProcessing", [&] { return s.processor->setProcessing (false); });
                watched ("IComponent::setActive", [&] { return s.component->setActive (false); });
                s.processing = false;
                noteActivation (s, false);
            } };

        // A failed getState keeps the previous saved state.
        case Kind::saveState:
            return { "save", [] (Session& s)
            {
                trace ("save the state");

                if (auto bytes = s.save())
                    s.saved = std::move (*bytes);
            } };

        case Kind::loadState:
        {
            // Both sides load the same state from one stream, rewound in between.
            const bool tellsSize = in.flag();

            return { "load", [=] (Session& s)
            {
                trace ("load the saved state (%s its size)", tellsSize ? "telling" : "not telling");
                FuzzStream::Behaviour b;
                b.tellsSize = tellsSize;
                auto* stream = new FuzzStream (s.saved.empty() ? plugin->initialState : s.saved, b);
                watched ("IComponent::setState", [&] { return s.component->setState (stream); });
                // Rewound for the controller after the component has read part or all of it.
                stream->seek (0, IBStream::kIBSeekSet, nullptr);
                watched ("IEditController::setComponentState", [&] { return s.controller->setComponentState (stream); });
                stream->release();
            } };
        }

        case Kind::automate:
        {
            // A value in [0, 1] in steps of a thousandth.
            const auto parameter = parameterRef (in);
            const auto value = (double) in.integer (0, 1000) / 1000.0;

            return { "automate", [=] (Session& s)
            {
                const auto id = parameter.resolve();
                trace ("automate parameter %u to %g", (unsigned) id, value);
                watched ("IEditController::setParamNormalized", [&] { return s.controller->setParamNormalized (id, value); });
                // Set on the controller now, and queued for the processor until the next play or
                // process step.
                s.pending.push_back ({ id, value });
            } };
        }

        // The host's record follows the request, whatever the plug-in answers.
        case Kind::setActive:
        {
            const bool state = in.flag();

            return { "setActive", [=] (Session& s)
            {
                trace ("IComponent::setActive (%d)", state);
                watched ("IComponent::setActive", [&] { return s.component->setActive (state); });
                noteActivation (s, state);
            } };
        }

        case Kind::setProcessing:
        {
            const bool state = in.flag();

            return { "setProcessing", [=] (Session& s)
            {
                trace ("IAudioProcessor::setProcessing (%d)", state);
                watched ("IAudioProcessor::setProcessing", [&] { return s.processor->setProcessing (state); });
                s.processing = state;
            } };
        }

        case Kind::setBusArrangements:
        {
            // Counts of 0 to 3 or -1, arrangements for up to three buses in each direction, and
            // whether to pass null arrays.
            int32 counts[2] {};
            bool nulls[2] {};
            std::array<std::array<Vst::SpeakerArrangement, maxBuses>, 2> arrangements {};

            for (int d = 0; d < 2; ++d)
            {
                const auto count = (int32) in.integer (0, 4);
                counts[d] = count == 4 ? -1 : count;

                for (int32 i = 0; i < std::min (count, (int32) maxBuses); ++i)
                    arrangements[(size_t) d][(size_t) i] = arrangement (in);

                nulls[d] = in.flag();
            }

            return { "setBusArrangements", [=] (Session& s)
            {
                // A copy, since the call takes non-const arrays.
                auto a = arrangements;
                const auto result = watched ("IAudioProcessor::setBusArrangements", [&]
                {
                    return s.processor->setBusArrangements (nulls[0] ? nullptr : a[0].data(), counts[0],
                                                            nulls[1] ? nullptr : a[1].data(), counts[1]);
                });
                trace ("IAudioProcessor::setBusArrangements (%d inputs %llx%s, %d outputs %llx%s) -> %d", counts[0],
                       (unsigned long long) a[0][0], nulls[0] ? ", null" : "", counts[1], (unsigned long long) a[1][0],
                       nulls[1] ? ", null" : "", result);
                // Marked as changed whatever the result. With refused-layout avoided, nothing then
                // plays until the next activation.
                s.layoutChangedSinceActivation = true;
            } };
        }

        case Kind::activateBus:
        {
            const auto media = mediaType (in);
            const auto dir = direction (in);
            const auto index = wildInt (in);
            const bool state = in.flag();

            return { "activateBus", [=] (Session& s)
            {
                trace ("IComponent::activateBus (%d, %d, %d, %d)", media, dir, index, state);
                watched ("IComponent::activateBus", [&] { return s.component->activateBus (media, dir, index, state); });
            } };
        }

        case Kind::setupProcessing:
        {
            const auto mode = in.integer (0, 3);
            const auto size = in.integer (0, 2);
            Vst::ProcessSetup setup {};
            setup.processMode = mode < 3 ? (int32) mode : wildInt (in);
            setup.symbolicSampleSize = size == 0 ? Vst::kSample32 : size == 1 ? Vst::kSample64 : wildInt (in);
            // The index one past the table takes a wild block size; the rate below works the same
            // way.
            const auto block = (size_t) in.integer (0, std::size (table::setupBlocks));
            setup.maxSamplesPerBlock = block < std::size (table::setupBlocks) ? table::setupBlocks[block] : wildInt (in);
            const auto rate = (size_t) in.integer (0, std::size (table::setupRates));
            setup.sampleRate = rate < std::size (table::setupRates) ? table::setupRates[rate] : wildDouble (in);

            return { "setupProcessing", [=] (Session& s)
            {
                auto copy = setup;
                const auto result = watched ("IAudioProcessor::setupProcessing", [&] { return s.processor->setupProcessing (copy); });
                trace ("IAudioProcessor::setupProcessing (mode %d, size %d, %d samples, %g Hz) -> %d", setup.processMode,
                       setup.symbolicSampleSize, setup.maxSamplesPerBlock, setup.sampleRate, result);

                // Adopted only if accepted. announced may be wild and is clamped where it is used,
                // and the sample size may be neither 32 nor 64.
                if (result == kResultTrue)
                {
                    s.announced = setup.maxSamplesPerBlock;
                    s.sampleSize = setup.symbolicSampleSize;

                    // Rates that are not finite or lie outside [1, 1e7] Hz are not adopted, since
                    // play and the playing context divide by the rate.
                    if (std::isfinite (setup.sampleRate) && setup.sampleRate >= 1.0 && setup.sampleRate <= 1.0e7)
                        s.sampleRate = setup.sampleRate;
                }
            } };
        }

        case Kind::process: return decodeProcess (in);

        case Kind::componentGetState:
        case Kind::controllerGetState: return decodeGetState (in, kind);

        case Kind::componentSetState:
        case Kind::controllerSetComponentState:
        case Kind::controllerSetState: return decodeSetState (in, kind);

        case Kind::setParamNormalized:
        case Kind::getParamNormalized:
        case Kind::getParameterInfo:
        case Kind::paramStringByValue:
        case Kind::paramValueByString:
        case Kind::paramConversions: return decodeControllerCall (in, kind);

        case Kind::setComponentHandler:
        {
            const auto handler = (Handler) in.integer (0, (int) Handler::count - 1);

            return { "setComponentHandler", [=] (Session& s)
            {
                trace ("IEditController::setComponentHandler (%d)", (int) handler);
                // A checking handler, a refusing one, or null.
                Vst::IComponentHandler* h = handler == Handler::checking ? &s.checkingHandler
                                          : handler == Handler::refusing ? &s.refusingHandler
                                                                         : nullptr;
                watched ("IEditController::setComponentHandler", [&] { return s.controller->setComponentHandler (h); });
            } };
        }

        case Kind::controller2:
        {
            const auto which = (int) in.integer (0, 2);
            // setKnobMode takes a wild mode; the other two calls take a flag.
            const auto argument = which == 0 ? wildInt (in) : (int32) in.flag();

            return { "IEditController2", [=] (Session& s)
            {
                trace ("IEditController2 call %d (%d)", which, argument);

                if (Ref<Vst::IEditController2> c { s.controller })
                {
                    if (which == 0)
                        watched ("IEditController2::setKnobMode", [&] { return c->setKnobMode (argument); });
                    else if (which == 1)
                        watched ("IEditController2::openHelp", [&] { return c->openHelp (argument != 0); });
                    else
                        watched ("IEditController2::openAboutBox", [&] { return c->openAboutBox (argument != 0); });
                }
            } };
        }

        case Kind::midiMapping:
        {
            const auto bus = wildInt (in);
            const auto channel = smallInt16 (in, 0, 15);
            // Controller numbers from 0 up to kCountCtrlNumber itself, one past the last defined
            // number.
            const auto controllerNumber = smallInt16 (in, 0, Vst::kCountCtrlNumber);

            return { "IMidiMapping", [=] (Session& s)
            {
                if (Ref<Vst::IMidiMapping> mapping { s.controller })
                {
                    Vst::ParamID id = 0;
                    const auto result = watched ("IMidiMapping::getMidiControllerAssignment", [&]
                    {
                        return mapping->getMidiControllerAssignment (bus, channel, controllerNumber, id);
                    });
                    trace ("IMidiMapping::getMidiControllerAssignment (%d, %d, %d) -> %d, %u", bus, channel, controllerNumber,
                           result, (unsigned) id);

                    // A successful answer must name a listed parameter.
                    if (result == kResultOk && plugin->known.count (id) == 0)
                        finding ("getMidiControllerAssignment gave parameter %u, which the controller does not list", (unsigned) id);

                    const auto eventBuses = watched ("IComponent::getBusCount", [&] { return s.component->getBusCount (Vst::kEvent, Vst::kInput); });

                    // A successful answer must also be for an existing event input bus; with one
                    // such bus, only bus 0 may be answered.
                    if (result == kResultOk && (bus < 0 || bus >= eventBuses))
                        finding ("getMidiControllerAssignment answered for event bus %d of %d", bus, eventBuses);
                }
            } };
        }

        case Kind::unitInfo: return decodeUnitInfo (in);

        case Kind::channelContext:
        {
            const bool null = in.flag();
            const bool terminates = in.flag();
            // Up to three entries. Key 0 holds a name string; the other keys hold a 64-bit
            // integer.
            std::vector<std::pair<int, std::pair<std::u16string, std::int64_t>>> entries ((size_t) in.integer (0, 3));

            for (auto& [key, value] : entries)
            {
                key = (int) in.integer (0, 3);

                if (key == 0)
                    value.first = text (in);
                else
                    value.second = (std::int64_t) in.integer (0, std::numeric_limits<std::uint64_t>::max());
            }

            return { "setChannelContextInfos", [=] (Session& s)
            {
                trace ("IInfoListener::setChannelContextInfos (%s, %zu entries)", null ? "null" : "a list", entries.size());
                Ref<Vst::ChannelContext::IInfoListener> listener { s.controller };

                if (! listener)
                    return;

                auto* list = new HostAttributes();
                // When terminates is false, strings cut on reading stay unterminated.
                list->terminatesCutStrings = terminates;
                static const char* keys[] = { Vst::ChannelContext::kChannelNameKey, Vst::ChannelContext::kChannelColorKey,
                                              Vst::ChannelContext::kChannelIndexKey, Vst::ChannelContext::kChannelNameLengthKey };

                for (const auto& [key, value] : entries)
                {
                    if (key == 0)
                    {
                        const auto t = options.avoids ("lone-surrogate") ? withoutLoneSurrogates (value.first) : value.first;
                        list->setString (keys[key], reinterpret_cast<const Vst::TChar*> (t.c_str()));
                    }
                    else
                        list->setInt (keys[key], value.second);
                }

                // With null set, the listener gets a null list. The list is released either way.
                watched ("IInfoListener::setChannelContextInfos", [&] { return listener->setChannelContextInfos (null ? nullptr : list); });
                list->release();
            } };
        }

        case Kind::componentQueries: return decodeComponentQuery (in);

        case Kind::connect:
        case Kind::disconnect:
        {
            const auto side = (Side) in.integer (0, (int) Side::count - 1);
            const auto target = (Target) in.integer (0, (int) Target::count - 1);

            return { kind == Kind::connect ? "connect" : "disconnect", [=] (Session& s)
            {
                const bool ofComponent = side == Side::component;
                auto* point = ofComponent ? s.componentPoint : s.controllerPoint;
                // A reference to the session's record, so connect and disconnect update it in
                // place.
                auto*& peer = ofComponent ? s.componentPeer : s.controllerPeer;
                Vst::IConnectionPoint* other = nullptr;

                switch (target)
                {
                    case Target::peer: other = ofComponent ? s.controllerPoint : s.componentPoint; break;
                    case Target::proxy: other = ofComponent ? s.toController : s.toComponent; break;
                    case Target::otherProxy: other = ofComponent ? s.toComponent : s.toController; break;
                    case Target::null:
                    case Target::count: break;
                }

                if (kind == Kind::connect)
                {
                    const auto result = watched ("IConnectionPoint::connect", [&] { return point->connect (other); });
                    trace ("IConnectionPoint::connect (%s to %d) -> %d", ofComponent ? "component" : "controller", (int) target, result);

                    // A successful connect to something records it as the peer; connecting to null
                    // changes nothing.
                    if (result == kResultOk && other != nullptr)
                        peer = other;
                }
                else
                {
                    const auto result = watched ("IConnectionPoint::disconnect", [&] { return point->disconnect (other); });
                    trace ("IConnectionPoint::disconnect (%s from %d) -> %d", ofComponent ? "component" : "controller", (int) target, result);

                    // A successful disconnect from the recorded peer clears it, so the destructor
                    // does not disconnect it again.
                    if (result == kResultOk && other == peer)
                        peer = nullptr;
                }
            } };
        }

        case Kind::notify:
        {
            const auto destination = (Destination) in.integer (0, (int) Destination::count - 1);
            const auto message = decodeMessage (in);

            return { "notify", [=] (Session& s)
            {
                trace ("IConnectionPoint::notify (%d) of \"%s\"%s with %zu attributes", (int) destination,
                       message.hasId ? message.id.c_str() : "(null)", message.withAttributes ? "" : " without a list",
                       message.attributes.size());
                // To either side directly, or through either proxy.
                Vst::IConnectionPoint* to = destination == Destination::component ? s.componentPoint
                                          : destination == Destination::controller ? s.controllerPoint
                                          : destination == Destination::proxyToController ? static_cast<Vst::IConnectionPoint*> (s.toController)
                                                                                          : static_cast<Vst::IConnectionPoint*> (s.toComponent);
                auto* m = makeMessage (message);
                watched ("IConnectionPoint::notify", [&] { return to->notify (m); });
                m->release();
            } };
        }

        case Kind::reinitialize:
        {
            const auto side = (Side) in.integer (0, (int) Side::count - 1);
            const auto context = (Context) in.integer (0, (int) Context::count - 1);

            return { "reinitialize", [=] (Session& s)
            {
                trace ("terminate and initialize the %s", side == Side::component ? "component" : "controller");
                // The session keeps its interface pointers; only this side's initialization is
                // redone.
                IPluginBase* base = side == Side::component ? static_cast<IPluginBase*> (s.component) : s.controller;
                watched ("IPluginBase::terminate", [&] { return base->terminate(); });
                watched ("IPluginBase::initialize", [&] { return base->initialize (s.contextFor (context)); });

                // A controller's terminate leaves its peer.
                if (side == Side::controller)
                    s.controllerPeer = nullptr;
            } };
        }

        case Kind::queryInterface: return decodeQueryInterface (in);

        case Kind::createView:
        {
            const auto nameKind = (ViewName) in.integer (0, (int) ViewName::count - 1);
            // The editor's name, the near miss "editor ", up to 12 input bytes, or, for the null
            // kind, a null pointer passed below.
            const auto name = nameKind == ViewName::editor ? std::string (Vst::ViewType::kEditor)
                            : nameKind == ViewName::other ? std::string ("editor ")
                            : nameKind == ViewName::bytes ? byteString (in, 12)
                                                          : std::string();

            return { "createView", [=] (Session& s)
            {
                const char* n = nameKind == ViewName::null ? nullptr : name.c_str();
                auto* view = watched ("IEditController::createView", [&] { return s.controller->createView (n); });
                trace ("IEditController::createView (%s) -> %s", n != nullptr ? n : "null", view != nullptr ? "a view" : "none");

                if (view == nullptr)
                    return;

                // At most four views are kept; a fifth is released at once.
                if (s.views.size() < 4)
                    s.views.push_back (view);
                else
                    watched ("IPlugView::release", [&] { return view->release(); });
            } };
        }

        case Kind::viewCall: return decodeViewCall (in);

        case Kind::releaseView:
            return { "release view", [] (Session& s)
            {
                if (s.views.empty())
                    return;

                trace ("release a view");
                // The newest view goes first.
                auto* view = s.views.back();
                s.views.pop_back();
                watched ("IPlugView::release", [&] { return view->release(); });
            } };

        case Kind::pause:
        case Kind::count:
            break;
    }

    // The pause kind, and any kind not handled above, become a pause of 0, 1, 5 or 20 ms.
    static const int pauses[] = { 0, 1, 5, 20 };
    const auto milliseconds = pauses[in.integer (0, 3)];

    return { "pause", [=] (Session&)
    {
        trace ("pause %d ms", milliseconds);
        std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
    } };
}

// The whole decoded input: how the session begins and ends, then its steps.
struct Program
{
    Ending ending;
    Connection connection;
    Context context;
    std::vector<Step> steps;
};

Program decodeProgram (Input& in)
{
    Program p;
    p.ending = (Ending) in.integer (0, (int) Ending::count - 1);
    p.connection = (Connection) in.integer (0, (int) Connection::count - 1);
    p.context = (Context) in.integer (0, (int) Context::count - 1);

    // Steps are decoded until the input runs out or maxSteps is reached.
    while (! in.atEnd() && p.steps.size() < (size_t) maxSteps)
        p.steps.push_back (decodeStep (in));

    return p;
}

// What a new instance lists and saves, once for the run. The instance stays
// for the whole run, as other plug-ins stay open in a host: the library's
// message thread, which its instances share, then runs on between inputs
// instead of stopping with each input's instance and starting with the next.
bare::Instance* keeper = nullptr;

// Lists the controller's parameters and saves the component's state once, on the instance that
// stays for the run. Any failure stops start-up.
void learnPlugin()
{
    keeper = new bare::Instance (plugin->module, { nullptr, true, false });
    auto& instance = *keeper;
    FUZZ_CHECK (instance.isReady());

    // Every listed parameter is read, and a failed info stops the run.
    for (int32 i = 0; i < instance.controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        FUZZ_CHECK (instance.controller->getParameterInfo (i, info) == kResultOk);
        plugin->parameters.push_back (info.id);
        plugin->known.insert (info.id);

        const char prefix[] = "MIDI CC ";

        // Compares the prefix's eight characters with the title's first eight units, one by one.
        // Parameters that match are not counted as own ones.
        if (! std::equal (prefix, prefix + 8, info.title, [] (char a, Vst::TChar b) { return (Vst::TChar) a == b; }))
            plugin->ownParameters.push_back (info.id);
    }

    // resolve takes an index modulo this list's size, so the list must not be empty.
    FUZZ_CHECK (! plugin->ownParameters.empty());

    auto* stream = new MemoryStream();
    // The fresh instance's state becomes the fallback for every stream and load that has no saved
    // state to read.
    FUZZ_CHECK (instance.component->getState (stream) == kResultOk);
    plugin->initialState.assign (stream->getData(), stream->getData() + stream->getSize());
    stream->release();
}
} // namespace

// Decodes a whole input without running it and gives its number of steps; the plug-in is never
// called.
size_t calls::decodeSteps (Input& input)
{
    return decodeProgram (input).steps.size();
}

// Runs once before any input. It writes seeds and exits if asked, reads the environment, allocates
// the shared buffers and lists, loads the library and learns the plug-in.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv)
{
    for (int i = 1; i < *argc; ++i)
    {
        const std::string argument = (*argv)[i];
        const std::string flag = "--write-seeds=";

        // An argument that starts with --write-seeds= ends the process with writeSeeds's result.
        if (argument.rfind (flag, 0) == 0)
            std::exit (writeSeeds (argument.substr (flag.size()), isConverter));
    }

    options.trace = std::getenv ("ZELK_CALLS_TRACE") != nullptr;

    if (const auto* avoid = std::getenv ("ZELK_CALLS_AVOID"))
    {
        std::string list = avoid;

        // Splits on commas, with start <= size so that a trailing name is still read. Empty names,
        // as in "wild-size,,null-sysex", are skipped.
        for (size_t start = 0; start <= list.size();)
        {
            // With no comma left, find gives npos, which min turns into the end of the string.
            const auto end = std::min (list.find (',', start), list.size());

            const auto fault = list.substr (start, end - start);

            if (! fault.empty() && ! Options::knows (fault))
            {
                std::fprintf (stderr, "ZELK_CALLS_AVOID: no known fault is called \"%s\"\n", fault.c_str());
                std::exit (2);
            }

            if (! fault.empty())
                options.avoid.insert (fault);

            start = end + 1;
        }
    }

    const auto* limit = std::getenv ("ZELK_CALL_LIMIT_MS");
    // Defaults to 3000 ms; a value atoi cannot read gives 0.
    callWatch = new CallWatch (std::chrono::milliseconds (limit != nullptr ? std::atoi (limit) : 3000));
    buffers = new AudioBuffers();
    lists = new ProcessLists();

    plugin = new Plugin (ZELK_FUZZ_LIBRARY);
    FUZZ_CHECK (plugin->module.isOpen());
    fuzzing::silenceAlsa();
    // Learned once, before the first input.
    learnPlugin();

    // Before the library's own statics go at exit, while its message thread
    // can still be stopped the usual way.
    std::atexit ([]
    {
        // Only these two are deleted; the others live until the process ends.
        delete keeper;
        delete plugin;
    });
    return 0;
}

// Handles one input: decodes it whole, makes the session, runs each step in order, and lets the
// session's destructor end it.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    ProviderInput input (data, size);
    // Decoding finishes before the instance exists, so handling the input never depends on the
    // plug-in.
    const auto program = decodeProgram (input);
    trace ("input: ending %d, connection %d, context %d, %zu steps", (int) program.ending, (int) program.connection,
           (int) program.context, program.steps.size());
    Session session (program.ending, program.connection, program.context);

    for (size_t i = 0; i < program.steps.size(); ++i)
    {
        // Names each step for the watch before it runs, so a hang is tied to its step.
        callWatch->setStep ((int) i, program.steps[i].name);
        program.steps[i].run (session);
    }

    // Named before the session's destructor runs at return, so the tear-down's calls are counted
    // as the ending.
    callWatch->setStep ((int) program.steps.size(), "the ending");
    return 0;
}
