#include "SynthProcessor.h"

#include <benchmark/benchmark.h>

// Rendering cost of the synth as a host sees it: one stereo 512-sample block
// at 48 kHz per iteration, with a number of held voices and one waveform.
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
} // namespace

BENCHMARK (processBlock)->ArgNames ({ "voices", "waveform" })->ArgsProduct ({ { 0, 1, 8 }, { 0, 1, 2, 3 } });

BENCHMARK_MAIN();
