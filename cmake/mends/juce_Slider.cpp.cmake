# Mends of juce_gui_basics/widgets/juce_Slider.cpp, included by cmake/JuceMends.cmake.

# A slider given NaN (a screen reader can hand one to its accessibility value)
# took it, and since NaN equals nothing, every update of its value object
# set it again and posted the next update: the message thread looped for ever
# and the host's interface never came back. A value that is no number is
# ignored, and the slider keeps the value it has.
zelk_mend_begin(juce_gui_basics/widgets/juce_Slider.cpp)
zelk_mend(
[[
        jassert (style != TwoValueHorizontal && style != TwoValueVertical);

        newValue = constrainedValue (newValue);
]]
[[
        jassert (style != TwoValueHorizontal && style != TwoValueVertical);

        if (std::isnan (newValue))
            return;

        newValue = constrainedValue (newValue);
]])
zelk_mend_end(zelk_mended_slider)
