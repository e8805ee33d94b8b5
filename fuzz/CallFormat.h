#pragma once

// The input format of the call-sequence fuzzer: what the decoder
// (CallSequenceFuzzer.cpp) reads, in order, and the names that seeds
// (CallSeeds.cpp) write it with. Integers are read with Input::integer, so
// each takes as many bytes as its range needs (a kind: one byte).
//
// An input: its ending, how the component and controller are connected at
// the start, the host context they get, then steps until the input is used
// up (at most maxSteps), each a kind and that kind's fields.

#include <cstddef>
#include <cstdint>

namespace calls
{
constexpr int maxSteps = 256;

// Header, read first.
enum class Ending { lawful, whileActive, count };                // deactivated and disconnected, or not
enum class Connection { direct, proxies, none, count };          // through proxies that forward notify
enum class Context { hostApplication, none, bareUnknown, count }; // what initialize gets

enum class Kind
{
    // Lawful steps, as a host plays.
    setUp,       // mono, rate, block, wants64
    play,        // blocks, lengths, tone pitch, tone level, releaseHeld, notes: count, each pitch, velocity,
                 // start block, offset, blocks held; changes: count, each parameter, value, block
    stop,        // -
    saveState,   // -
    loadState,   // tellsSize
    automate,    // parameter, unit value

    // One call each, with whatever arguments.
    setActive,                   // state
    setProcessing,               // state
    setBusArrangements,          // inputs: count, each arrangement, null; outputs: the same
    activateBus,                 // media type, direction, index (wild int32), state
    setupProcessing,             // mode, sample size, max block, rate
    process,                     // see ProcessPlan in the decoder
    componentGetState,           // write plan
    componentSetState,           // stream plan
    controllerSetComponentState, // stream plan
    controllerSetState,          // stream plan
    controllerGetState,          // write plan
    setParamNormalized,          // parameter, wild value
    getParamNormalized,          // parameter
    getParameterInfo,            // index (wild int32 or within the count)
    paramStringByValue,          // parameter, wild value
    paramValueByString,          // parameter, text
    paramConversions,            // parameter, wild value
    setComponentHandler,         // handler
    controller2,                 // which, argument
    midiMapping,                 // bus, channel, controller
    unitInfo,                    // component or controller, which call, its arguments
    channelContext,              // attribute list
    componentQueries,            // which call, its arguments
    connect,                     // side, target
    disconnect,                  // side, target
    notify,                      // destination, message
    reinitialize,                // side, context
    queryInterface,              // object, interface
    createView,                  // name
    viewCall,                    // which call, its arguments
    releaseView,                 // -
    pause,                       // length
    count
};

// Tables that fields index.
namespace table
{
// Lawful set-ups.
constexpr double rates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 22050.0, 192000.0, 32000.0, 8000.0 };
constexpr std::int32_t blocks[] = { 512, 256, 1024, 64, 128, 2048, 4096, 32 };

// setupProcessing's: an index into these, or one past them for a wild value.
constexpr std::int32_t setupBlocks[] = { 1, 16, 512, 4096, 0, -1, 2147483647, 65536 };
constexpr double setupRates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 8000.0, 1.0, 0.0, -1.0, 1.0e9 };
} // namespace table

// A wild double: an index into special values, or a value in [0, 1] in
// millionths, or raw bits.
enum class WildDouble
{
    zero, one, half, minusOne, two, nan, infinity, minusInfinity, denormal, max, lowest, billion, minusZero,
    tiny, justBelowOne, justAboveOne, millionths, bits, count
};

// A wild int32: special values, or near the ends (an offset up to 1023 in),
// or small (0 to 255), or raw.
enum class WildInt { zero, one, minusOne, max, min, nearMax, nearMin, small, raw, count };

// Speaker arrangements for setBusArrangements, or raw bits.
enum class Arrangement { empty, mono, stereo, surround51, surround71, raw, count };

// Sample offsets of events and parameter points, against the block.
enum class Offset { inside, first, last, atEnd, minusOne, wild, count };

// Text (UTF-16): bytes as ASCII, bytes as UTF-16 code units, a lone surrogate
// then 'a', or a run of 'x' around the size of a String128.
enum class Text { ascii, utf16, loneSurrogate, long256, count };

// Streams that a plug-in reads a state from.
enum class StreamSource { saved, initial, bytes, savedWithByteChanged, count };
enum class StreamMode
{
    honest,        // tellsSize
    parts,         // part size 1..64, tellsSize
    failsAfter,    // successful reads 0..4, tellsSize
    seekFails,     // tellsSize
    tellFails,     // tellsSize
    reportsFewer,  // by 1..64, tellsSize
    holes,         // hole start 0..65535, length 1..64, from the end, tellsSize: bytes reported but not written
    reportsMore,   // than asked, by 1..64, tellsSize
    negative,      // tellsSize
    endless,       // tellsSize: past its end, reads report the full count asked for
    sizeLies,      // what getStreamSize says (SizeLie)
    null,          // no stream at all
    count
};
enum class SizeLie { zero, minusOne, doublePlusOne, huge, half, justUnder100MiB, count };

// Streams that a plug-in writes a state to.
enum class WriteMode
{
    honest,
    failsAfter,    // bytes 0..4096
    writesFewer,   // than it reports: half
    reportsFewer,  // than it wrote: half
    null,
    count
};

enum class Parameter { own, any, raw, count }; // own: index 0..63; any: index 0..4095; raw: an id

enum class Side { component, controller, count };
// What a connection point is connected to or disconnected from.
enum class Target { peer, proxy, null, otherProxy, count };
// Where a message goes: straight to a point, or into a proxy.
enum class Destination { component, controller, proxyToController, proxyToComponent, count };
enum class MessageId { text, null, empty, bytes, other, count };
enum class AttributeKey { text, name, empty, value, bytes, count };
enum class AttributeType { integer, floating, string, binary, count };

enum class Handler { none, checking, refusing, count };

enum class ViewName { editor, null, empty, other, bytes, count };
enum class ViewCall
{
    getSize, onSize, canResize, checkSizeConstraint, setContentScaleFactor, isPlatformTypeSupported, setFrame,
    onFocus, onWheel, onKeyDown, onKeyUp, removed, attached, count
};
enum class Rect { lawful, wild, null, count }; // lawful: left, top 0..100, width, height 0..3000; wild: four wild int32
enum class Frame { none, accepting, resizing, refusing, count };

// Fields of a process step, in order (see decodeProcess):
//   samples (Samples), mode (0..3), sample size (0..2),
//   inputs: count (0..3, 4 = -1), null array, each bus: channels (0..8, 9 = -1), pointers (0..2), silence flags;
//   outputs: the same; in place; input fill (0..3) and its value;
//   events: list (0..3), count (0..16), repeat (0..3), each event (EventType and its fields);
//   changes: list (0..3), count (0..6), each queue: parameter, points (0..5), each point: offset, value;
//   context (0..2) and its fields; output events (0..2); output changes (0..2).
enum class Samples { few, any, announced, beyondAnnounced, zero, negative, count };
enum class EventType
{
    noteOn, noteOff, data, polyPressure, noteExpressionValue, noteExpressionText, chord, scale, legacyMidiCcOut, raw,
    count
};
class Input;

// Decodes an input as the fuzzer does and says how many steps it holds.
size_t decodeSteps (Input& input);
} // namespace calls
