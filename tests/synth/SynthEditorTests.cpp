// The synth's window: layout and the bindings between widgets and parameters.
#include "EditorTestSupport.h"
#include "SynthEditor.h"
#include "SynthProcessor.h"

#include <gtest/gtest.h>

namespace
{
// Children back to front, as the window adds them.
enum Child
{
    // Each value is a child index of the window, so this order must match the order the window
    // adds its children; the corner resizer comes after, at numOwnChildren.
    title, subtitle, waveformBox, waveformLabel,
    attackSlider, decaySlider, sustainSlider, releaseSlider, volumeSlider,
    attackLabel, decayLabel, sustainLabel, releaseLabel, volumeLabel,
    numOwnChildren
};

struct SynthEditorTest : public EditorFixture<ZelkSynthAudioProcessor, ZelkSynthAudioProcessorEditor>
{
    // Each test gets a fresh processor; the window is opened by the test itself through
    // openEditor.
    SynthEditorTest() { processor = std::make_unique<ZelkSynthAudioProcessor>(); }

    juce::ComboBox& box() { return child<juce::ComboBox> (waveformBox); }

    // Sets the value on the calling thread, unlike automate, so no messages are pumped; the tests
    // use it before any window exists.
    void setParameter (const juce::String& id, float rawValue)
    {
        auto* param = processor->apvts.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (rawValue));
    }
};

//==============================================================================
TEST_F (SynthEditorTest, ChildrenStandInOrderWithTheirTextsAndLooks)
{
    openEditor();

    // One more than the window's own children: the corner resizer, which must be the last child so
    // it is drawn in front.
    ASSERT_EQ (editor->getNumChildComponents(), numOwnChildren + 1);
    EXPECT_NE (dynamic_cast<juce::ResizableCornerComponent*> (editor->getChildComponent (numOwnChildren)), nullptr)
        << "the corner resizer stays in front";

    const std::pair<int, const char*> texts[] = {
        { title, "Zelk Synth" }, { subtitle, "plays Zelk's MIDI output" }, { waveformLabel, "Waveform" },
        { attackLabel, "Attack" }, { decayLabel, "Decay" }, { sustainLabel, "Sustain" },
        { releaseLabel, "Release" }, { volumeLabel, "Volume" },
    };
    for (auto& [index, text] : texts)
    {
        EXPECT_EQ (label (index).getText(), juce::String (text)) << "child " << index;
        EXPECT_EQ (label (index).getJustificationType(), juce::Justification::centredLeft) << "child " << index;
    }

    for (int index = attackSlider; index <= volumeSlider; ++index)
        expectParameterSliderLook (child<juce::Slider> (index), index);

    // Collected as text and id pairs so that a mismatch prints the whole item list at once.
    std::vector<std::pair<juce::String, int>> items;
    for (int i = 0; i < box().getNumItems(); ++i)
        items.emplace_back (box().getItemText (i), box().getItemId (i));
    EXPECT_EQ (items, (std::vector<std::pair<juce::String, int>> { { "Sine", 1 }, { "Saw", 2 }, { "Square", 3 }, { "Triangle", 4 } }));

    EXPECT_EQ (label (title).getFont(), juce::Font (22.0f, juce::Font::bold));
    EXPECT_EQ (label (subtitle).getFont(), juce::Font (13.0f, juce::Font::plain));
    EXPECT_EQ (label (subtitle).findColour (juce::Label::textColourId), juce::Colours::grey);
    // Only checks that the title differs from the grey subtitle, not its exact colour.
    EXPECT_NE (label (title).findColour (juce::Label::textColourId), juce::Colours::grey);

    EXPECT_EQ (editor->getWidth(), 360);
    EXPECT_EQ (editor->getHeight(), 340);
    EXPECT_TRUE (editor->isResizable());
    auto* limits = editor->getConstrainer();
    ASSERT_NE (limits, nullptr);
    // In sizeLimits' order: minimum width and height 300, maximum width and height 600.
    EXPECT_EQ (sizeLimits (*limits), Rect (300, 300, 600, 600));
}

//==============================================================================
struct LayoutCase
{
    int width, height;
    std::vector<std::pair<int, Rect>> rects;
    // Traced at the check below: height minus the 16 margin minus the volume row's bottom plus an
    // 8 gap; at 360 x 340 that is 340 - 16 - (260 + 8) = 56.
    int emptyRest; // below the last row's gap, inside the margin
};

TEST_F (SynthEditorTest, LayoutAtInitialMinimumAndMaximumSize)
{
    // Row tops stay the same at every size; only the control width changes, as width minus two 16
    // margins minus the 100 label column: 360 - 32 - 100 = 228.
    const LayoutCase cases[] = {
        { 360, 340,
          { { title, { 16, 16, 328, 28 } }, { subtitle, { 16, 44, 328, 20 } },
            { waveformLabel, { 16, 76, 100, 24 } }, { waveformBox, { 116, 76, 228, 24 } },
            { attackLabel, { 16, 108, 100, 24 } }, { attackSlider, { 116, 108, 228, 24 } },
            { decayLabel, { 16, 140, 100, 24 } }, { decaySlider, { 116, 140, 228, 24 } },
            { sustainLabel, { 16, 172, 100, 24 } }, { sustainSlider, { 116, 172, 228, 24 } },
            { releaseLabel, { 16, 204, 100, 24 } }, { releaseSlider, { 116, 204, 228, 24 } },
            { volumeLabel, { 16, 236, 100, 24 } }, { volumeSlider, { 116, 236, 228, 24 } } },
          56 },
        { 300, 300,
          { { title, { 16, 16, 268, 28 } }, { subtitle, { 16, 44, 268, 20 } },
            { waveformLabel, { 16, 76, 100, 24 } }, { waveformBox, { 116, 76, 168, 24 } },
            { attackLabel, { 16, 108, 100, 24 } }, { attackSlider, { 116, 108, 168, 24 } },
            { decayLabel, { 16, 140, 100, 24 } }, { decaySlider, { 116, 140, 168, 24 } },
            { sustainLabel, { 16, 172, 100, 24 } }, { sustainSlider, { 116, 172, 168, 24 } },
            { releaseLabel, { 16, 204, 100, 24 } }, { releaseSlider, { 116, 204, 168, 24 } },
            { volumeLabel, { 16, 236, 100, 24 } }, { volumeSlider, { 116, 236, 168, 24 } } },
          16 },
        { 600, 600,
          { { title, { 16, 16, 568, 28 } }, { subtitle, { 16, 44, 568, 20 } },
            { waveformLabel, { 16, 76, 100, 24 } }, { waveformBox, { 116, 76, 468, 24 } },
            { attackLabel, { 16, 108, 100, 24 } }, { attackSlider, { 116, 108, 468, 24 } },
            { decayLabel, { 16, 140, 100, 24 } }, { decaySlider, { 116, 140, 468, 24 } },
            { sustainLabel, { 16, 172, 100, 24 } }, { sustainSlider, { 116, 172, 468, 24 } },
            { releaseLabel, { 16, 204, 100, 24 } }, { releaseSlider, { 116, 204, 468, 24 } },
            { volumeLabel, { 16, 236, 100, 24 } }, { volumeSlider, { 116, 236, 468, 24 } } },
          316 },
    };

    openEditor();

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        editor->setSize (c.width, c.height);
        // Guards the table itself: every own child must be listed at every size.
        ASSERT_EQ (c.rects.size(), (size_t) numOwnChildren);

        expectChildBounds (*editor, c.rects);

        EXPECT_EQ (c.height - 16 - (editor->getChildComponent (volumeSlider)->getBottom() + 8), c.emptyRest);
    }
}

TEST_F (SynthEditorTest, WindowSmallerThanItsLimitsFillsRowsFromTheTop)
{
    openEditor();

    // The bottom margin leaves rows down to y 184; the sustain row starts at 172 and gets 12
    // pixels, and the rows below it get none, never a negative size.
    editor->setSize (150, 200);

    expectNoNegativeSizes (*editor, numOwnChildren);

    const std::pair<int, int> heights[] = {
        { title, 28 }, { subtitle, 20 }, { waveformBox, 24 }, { attackSlider, 24 }, { decaySlider, 24 },
        { sustainLabel, 12 }, { sustainSlider, 12 }, { releaseSlider, 0 }, { volumeLabel, 0 }, { volumeSlider, 0 },
    };
    for (auto& [index, height] : heights)
        EXPECT_EQ (editor->getChildComponent (index)->getHeight(), height) << "child " << index;

    // 100 pixels inside the margins: each label takes the whole row, its control nothing.
    editor->setSize (132, 200);
    for (auto [labelIndex, controlIndex] : { std::pair { waveformLabel, waveformBox }, { attackLabel, attackSlider },
                                             { volumeLabel, volumeSlider } })
    {
        EXPECT_EQ (editor->getChildComponent (labelIndex)->getWidth(), 100) << "child " << labelIndex;
        EXPECT_EQ (editor->getChildComponent (controlIndex)->getWidth(), 0) << "child " << controlIndex;
    }
}

//==============================================================================
TEST_F (SynthEditorTest, WaveformBoxFollowsTheParameterBothWays)
{
    openEditor();
    EXPECT_EQ (box().getText(), "Sine");

    // Item id 2 is Saw, which the parameter holds as raw 1; the synchronous notification writes
    // the parameter before the check.
    box().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (raw ("waveform"), 1.0f) << "Saw";

    // Raw 3 is item id 4; automate sets it off the message thread and pumps the messages that
    // carry it to the box.
    automate (processor->apvts, "waveform", 3.0f);
    EXPECT_EQ (box().getText(), "Triangle");
    EXPECT_EQ (box().getSelectedId(), 4);
}

TEST_F (SynthEditorTest, SlidersShowAndMoveTheirParameters)
{
    // initial is the default the slider shows, picked is moved in through the slider, automated
    // comes from another thread; initialText is null where the exact text is not checked.
    struct Binding { int index; const char* id; double initial; double picked; float automated; const char* initialText; };
    const Binding sliders[] = {
        { attackSlider, "attack", 0.01, 0.5, 1.25f, "0.010" },
        { decaySlider, "decay", 0.1, 0.25, 2.0f, "0.100" },
        { sustainSlider, "sustain", 0.8, 0.3, 0.0f, nullptr },
        { releaseSlider, "release", 0.2, 1.5, 0.001f, "0.200" },
        { volumeSlider, "masterVolume", 0.8, 0.5, 1.0f, nullptr },
    };

    openEditor();

    for (auto& b : sliders)
    {
        SCOPED_TRACE (b.id);
        auto& slider = child<juce::Slider> (b.index);
        EXPECT_NEAR (slider.getValue(), b.initial, 1.0e-6);

        // The value box shows the parameter's own text.
        EXPECT_EQ (slider.getTextFromValue (slider.getValue()), processor->apvts.getParameter (b.id)->getCurrentValueAsText());
        if (b.initialText != nullptr)
        {
            EXPECT_EQ (slider.getTextFromValue (slider.getValue()), juce::String (b.initialText));
        }

        // Synchronous, so the parameter holds the new value before raw reads it.
        slider.setValue (b.picked, juce::sendNotificationSync);
        EXPECT_NEAR (raw (b.id), b.picked, 1.0e-6);

        automate (processor->apvts, b.id, b.automated);
        EXPECT_NEAR (slider.getValue(), b.automated, 1.0e-6);
    }
}

// Text with no number in a value box keeps the parameter's value and shows it
// again, and a slider takes no NaN from elsewhere either; no value outside 0
// to 1, NaN least of all, is announced to the host.
TEST_F (SynthEditorTest, ValueBoxesTakeOnlyNumbers)
{
    // Each pair is a child index and its parameter id; the helper opens the window itself.
    expectValueBoxesTakeOnlyNumbers ({
        { attackSlider, "attack" }, { decaySlider, "decay" }, { sustainSlider, "sustain" },
        { releaseSlider, "release" }, { volumeSlider, "masterVolume" },
    });
}

TEST_F (SynthEditorTest, ClosingAndReopeningLeavesTheProcessorAsItWas)
{
    // Set before any window exists; waveform raw 2 is the third item, Square.
    setParameter ("waveform", 2.0f);
    setParameter ("release", 1.0f);

    juce::MemoryBlock before;
    // Captured before the first opening and compared after two open and close rounds: opening,
    // showing the values and closing the window must change nothing in the saved state.
    processor->getStateInformation (before);

    for (int round = 0; round < 2; ++round)
    {
        openEditor();
        EXPECT_EQ (box().getText(), "Square");
        EXPECT_NEAR (child<juce::Slider> (releaseSlider).getValue(), 1.0, 1.0e-6);
        // Destroys the window as a host closing it would; the next round opens a new one on the
        // same processor.
        editor.reset();
    }

    juce::MemoryBlock after;
    processor->getStateInformation (after);
    EXPECT_EQ (after, before);
}
} // namespace
