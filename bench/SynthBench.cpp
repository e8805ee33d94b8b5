#include "SynthProcessor.h"

#include <benchmark/benchmark.h>

#include <vector>

// Rendering cost of the synth as a host sees it: one stereo 512-sample block
// at 48 kHz per iteration, with a number of held voices and one waveform, or
// with many events in every block.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

void setRaw (ZelkSynthAudioProcessor& p, const char* id, float raw)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (raw));
}

void processBlock (benchmark::State& state)
{
    const int numNotes = (int) state.range (0);
    const int waveform = (int) state.range (1);

    ZelkSynthAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    setRaw (processor, "waveform", (float) waveform);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < numNotes; ++i)
        midi.addEvent (juce::MidiMessage::noteOn (1, 48 + 3 * i, 0.8f), 0);

    // Past the attack and decay: the notes sustain for as long as we measure.
    processor.processBlock (buffer, midi);
    midi.clear();
    for (int i = 0; i < 20; ++i)
        processor.processBlock (buffer, midi);

    for (auto _ : state)
    {
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    const double audioSeconds = (double) state.iterations() * blockSize / sampleRate;
    // CPU seconds spent per second of audio rendered.
    state.counters["cpu_s_per_audio_s"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);

    const char* const names[] = { "sine", "saw", "square", "triangle" };
    state.SetLabel (std::to_string (numNotes) + " voices, " + names[waveform]);
}

// Dense playing: 32 events in every block, 16 note-ons and 16 note-offs at
// scattered samples, each note held about 320 samples and then released over
// the default 0.2 s, so that every voice sounds and new notes steal. The
// blocks repeat after `patternBlocks`, and so do the notes (30 pitches, one
// note every 32 samples: a pitch comes back long after its last note ended).
void denseEvents (benchmark::State& state)
{
    constexpr int patternBlocks = 30;
    constexpr int notesPerBlock = blockSize / 32;
    constexpr int patternLength = patternBlocks * blockSize;

    std::vector<juce::MidiBuffer> blocks (patternBlocks);

    const auto add = [&] (const juce::MidiMessage& m, int position)
    {
        position %= patternLength;
        blocks[(size_t) (position / blockSize)].addEvent (m, position % blockSize);
    };

    for (int k = 0; k < patternBlocks * notesPerBlock; ++k)
    {
        const int pitch = 48 + (k * 7) % 30;
        add (juce::MidiMessage::noteOn (1, pitch, 0.3f + 0.1f * (float) (k % 6)), 32 * k + (k * 5) % 16);
        add (juce::MidiMessage::noteOff (1, pitch), 32 * (k + 10) + 16 + (k * 11) % 16);
    }

    ZelkSynthAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);

    // One round of the pattern first: from then on every voice is in use.
    for (auto& midi : blocks)
        processor.processBlock (buffer, midi);

    size_t next = 0;

    for (auto _ : state)
    {
        processor.processBlock (buffer, blocks[next]);
        next = (next + 1) % blocks.size();
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    const double audioSeconds = (double) state.iterations() * blockSize / sampleRate;
    state.counters["cpu_s_per_audio_s"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel ("32 events per block, sine");
}
} // namespace

BENCHMARK (processBlock)->ArgNames ({ "voices", "waveform" })->ArgsProduct ({ { 0, 1, 8 }, { 0, 1, 2, 3 } });
BENCHMARK (denseEvents);

BENCHMARK_MAIN();
