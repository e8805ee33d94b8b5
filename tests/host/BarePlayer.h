#pragma once

// A bundle played through the bare host as a host plays it: a component and
// controller set up for stereo at 44.1 kHz with blocks of up to 512 samples
// announced, fed notes, input and parameter changes at absolute sample
// positions in blocks of any lengths, and what comes out gathered by
// position, to compare runs sample for sample.

#include "BareHost.h"

#include <array>
#include <functional>
#include <utility>
#include <vector>

namespace bare
{
// What a host feeds a plug-in over a run, by absolute sample position.
struct Feed
{
    std::vector<float> signal;                       // to every input channel
    std::vector<std::pair<int64, Vst::Event>> notes; // in order of position; sampleOffset set per block
    // The parameter changes of the block that starts at `position`.
    std::function<void (int64 position, int32 numSamples, ParameterChanges&)> changes;
};

// What came out of a run.
struct Played
{
    std::vector<float> left, right;
    std::vector<std::pair<int64, Vst::Event>> events;

    bool finite() const;
    double peak() const;
    int noteOns() const;
};

// The same samples, bit for bit, and the same events at the same positions.
void expectSamePlaying (const Played& actual, const Played& expected);

// Ready to play once constructed (see isReady), and deactivated when destroyed;
// the host's side of process has room for blocks far longer than announced.
class Player : public ProcessLists
{
public:
    static constexpr double sampleRate = 44100.0;
    static constexpr int32 maxBlock = 512;
    static constexpr int32 room = 16384;

    Player (Module& module, bool hasInput);
    ~Player();

    Player (const Player&) = delete;
    Player& operator= (const Player&) = delete;

    bool isReady() const { return instance.isReady(); }

    // Plays the feed from `begin` in blocks of the given lengths (cycled)
    // until `end`; `between` runs before each block.
    Played play (const Feed& feed, int64 begin, int64 end, const std::vector<int32>& blockLengths,
                 const std::function<void (int64 position)>& between = {});

    // Fills the host's input, events and parameter changes for a block.
    void prepareBlock (const Feed& feed, int64 position, int32 n);

    // One process call over the buffers as they are.
    tresult processBlock (int32 n, const std::function<void (Vst::ProcessData&)>& adjust = {});

    void collect (Played& played, int64 position, int32 n);

    Instance instance;
    const bool hasInput;
    std::array<std::vector<float>, 2> input, output;
    std::array<float*, 2> inputPointers {}, outputPointers {};
    // Stopped: the controller passes its changes straight to the processor.
    Vst::ProcessContext context {};
};

// Samples in `s` seconds at the players' rate.
inline int64 seconds (double s)
{
    return (int64) (s * Player::sampleRate);
}
} // namespace bare
