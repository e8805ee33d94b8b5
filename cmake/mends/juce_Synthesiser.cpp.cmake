# Mends of juce_audio_basics/synthesisers/juce_Synthesiser.cpp, included by cmake/JuceMends.cmake.

# The synthesiser empties its list of voices to steal with clear(), which
# frees the room that addVoice reserved, so every voice steal on the audio
# thread allocates it again. clearQuick() keeps the room; the voice chosen is
# the same.
zelk_mend_begin(juce_audio_basics/synthesisers/juce_Synthesiser.cpp)
zelk_mend(
[[
    usableVoicesToStealArray.clear();
]]
[[
    usableVoicesToStealArray.clearQuick();
]])
zelk_mend_end(zelk_mended_synthesiser)
