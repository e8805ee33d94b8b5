#pragma once

#include "PitchDetector.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// Turns the detector's results into monophonic note-on and note-off messages.
struct NoteTracker
{
    struct Settings
    {
        float gateLevel = 0.01f;
        double minConfidence = 0.85;
        int stableFrames = 3;
        int releaseFrames = 4;
        double centsTolerance = 35.0;
        int transpose = 0;
        int midiChannel = 1;
        bool useFixedVelocity = false;
        std::uint8_t fixedVelocity = 100;
    };

    Settings settings;
    bool noteActive = false;
    int activeNote = -1;
    int activeChannel = 1;
    int silentFrames = 0;
    int candidateNote = -1;
    int candidateFrames = 0;
    float candidateLevel = 0.0f;

    // Consumes one analysis; may append a note-off and/or a note-on at sampleIndex.
    void process (const PitchResult& result, int sampleIndex, juce::MidiBuffer& midi);

    // Ends the sounding note (note-off at position 0), then resets.
    void flush (juce::MidiBuffer& midi);

    // Back to idle without any message; the settings stay.
    void reset();

    static std::uint8_t velocityFromLevel (float level);
};
