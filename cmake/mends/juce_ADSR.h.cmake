# Mends of juce_audio_basics/utilities/juce_ADSR.h, included by cmake/JuceMends.cmake.

# A synth pushes its envelope settings into every voice before every block,
# and ADSR::setParameters recomputes a release under way as if it had started
# from the sustain level (sustain / release time): a note released above the
# sustain level lasts (its level / sustain) times the set release, and with a
# sustain of 0 the release ends at once. noteOff itself takes the level the
# envelope has. Mended: a release under way keeps its rate while its time
# stays the same; a new release time takes the envelope from the level it has
# then down to 0 in that time. Attack, decay and sustain are as before.
zelk_mend_begin(juce_audio_basics/utilities/juce_ADSR.h)
zelk_mend(
[[
        parameters = newParameters;
        recalculateRates();
    }
]]
[[
        // A release under way keeps its rate while its time stays the same.
        const auto releaseRateUnderWay = releaseRate;
        const auto releaseTimeKept = (newParameters.release == parameters.release);

        parameters = newParameters;
        recalculateRates();

        if (state == State::release && releaseTimeKept)
            releaseRate = releaseRateUnderWay;
    }
]])
zelk_mend(
[[
        releaseRate = getRate (parameters.sustain, parameters.release, sampleRate);
]]
[[
        // A release under way falls from where it is, not from the sustain level.
        releaseRate = getRate (state == State::release ? envelopeVal : parameters.sustain,
                               parameters.release, sampleRate);
]])
zelk_mend_end(zelk_mended_adsr)
