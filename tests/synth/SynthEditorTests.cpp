// The synth's window: layout and the bindings between widgets and parameters.
#include "SynthEditor.h"
#include "SynthProcessor.h"

#include <gtest/gtest.h>

#include <thread>

// JUCE's message loop step (Linux and Windows), which runDispatchLoopUntil uses.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
// Children back to front, as the window adds them.
enum Child
{
    title, subtitle, waveformBox, waveformLabel,
    attackSlider, decaySlider, sustainSlider, releaseSlider, volumeSlider,
    attackLabel, decayLabel, sustainLabel, releaseLabel, volumeLabel,
    numOwnChildren
};

using Rect = juce::Rectangle<int>;

// Parameter changes from a thread other than the message thread reach the
// widgets through messages; this delivers them. runDispatchLoopUntil would do,
// but it exists only when the plug-in's own JUCE build permits modal loops, so
// the loop's one step is called directly.
void pumpMessages()
{
    const auto end = juce::Time::getMillisecondCounter() + 50;

    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

// Sets a parameter the way host automation does: off the message thread.
void automate (juce::AudioProcessorValueTreeState& state, const juce::String& id, float rawValue)
{
    auto* param = state.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    std::thread ([param, rawValue] { param->setValueNotifyingHost (param->convertTo0to1 (rawValue)); }).join();
    pumpMessages();
}

struct SynthEditorTest : public ::testing::Test
{
    std::unique_ptr<ZelkSynthAudioProcessor> processor = std::make_unique<ZelkSynthAudioProcessor>();
    std::unique_ptr<ZelkSynthAudioProcessorEditor> editor;

    void TearDown() override { editor.reset(); }

    // Through the processor, the way a host opens the window.
    ZelkSynthAudioProcessorEditor& openEditor()
    {
        editor.reset();
        std::unique_ptr<juce::AudioProcessorEditor> created (processor->createEditor());
        editor.reset (dynamic_cast<ZelkSynthAudioProcessorEditor*> (created.release()));
        EXPECT_NE (editor, nullptr);
        return *editor;
    }

    template <typename T>
    T& child (int index)
    {
        auto* c = dynamic_cast<T*> (editor->getChildComponent (index));
        EXPECT_NE (c, nullptr) << "child " << index;
        return *c;
    }

    juce::Label& label (int index) { return child<juce::Label> (index); }
    juce::ComboBox& box() { return child<juce::ComboBox> (waveformBox); }

    float raw (const juce::String& id) { return processor->apvts.getRawParameterValue (id)->load(); }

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
    {
        auto& slider = child<juce::Slider> (index);
        EXPECT_EQ (slider.getSliderStyle(), juce::Slider::LinearHorizontal) << "child " << index;
        EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::TextBoxRight) << "child " << index;
        EXPECT_TRUE (slider.isTextBoxEditable()) << "child " << index;
        EXPECT_EQ (slider.getTextBoxWidth(), 70);
        EXPECT_EQ (slider.getTextBoxHeight(), 20);
    }

    std::vector<std::pair<juce::String, int>> items;
    for (int i = 0; i < box().getNumItems(); ++i)
        items.emplace_back (box().getItemText (i), box().getItemId (i));
    EXPECT_EQ (items, (std::vector<std::pair<juce::String, int>> { { "Sine", 1 }, { "Saw", 2 }, { "Square", 3 }, { "Triangle", 4 } }));

    EXPECT_EQ (label (title).getFont(), juce::Font (22.0f, juce::Font::bold));
    EXPECT_EQ (label (subtitle).getFont(), juce::Font (13.0f, juce::Font::plain));
    EXPECT_EQ (label (subtitle).findColour (juce::Label::textColourId), juce::Colours::grey);
    EXPECT_NE (label (title).findColour (juce::Label::textColourId), juce::Colours::grey);

    EXPECT_EQ (editor->getWidth(), 360);
    EXPECT_EQ (editor->getHeight(), 340);
    EXPECT_TRUE (editor->isResizable());
    auto* limits = editor->getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (Rect (limits->getMinimumWidth(), limits->getMinimumHeight(), limits->getMaximumWidth(), limits->getMaximumHeight()),
               Rect (300, 300, 600, 600));
}

//==============================================================================
struct LayoutCase
{
    int width, height;
    std::vector<std::pair<int, Rect>> rects;
    int emptyRest; // below the last row's gap, inside the margin
};

TEST_F (SynthEditorTest, LayoutAtInitialMinimumAndMaximumSize)
{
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
        ASSERT_EQ (c.rects.size(), (size_t) numOwnChildren);

        for (auto& [index, rect] : c.rects)
            EXPECT_EQ (editor->getChildComponent (index)->getBounds(), rect) << "child " << index;

        EXPECT_EQ (c.height - 16 - (editor->getChildComponent (volumeSlider)->getBottom() + 8), c.emptyRest);
    }
}

TEST_F (SynthEditorTest, WindowSmallerThanItsLimitsFillsRowsFromTheTop)
{
    openEditor();

    editor->setSize (150, 200);

    for (int i = 0; i < numOwnChildren; ++i)
    {
        auto r = editor->getChildComponent (i)->getBounds();
        EXPECT_GE (r.getWidth(), 0) << "child " << i;
        EXPECT_GE (r.getHeight(), 0) << "child " << i;
    }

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

    box().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (raw ("waveform"), 1.0f) << "Saw";

    automate (processor->apvts, "waveform", 3.0f);
    EXPECT_EQ (box().getText(), "Triangle");
    EXPECT_EQ (box().getSelectedId(), 4);
}

TEST_F (SynthEditorTest, SlidersShowAndMoveTheirParameters)
{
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

        slider.setValue (b.picked, juce::sendNotificationSync);
        EXPECT_NEAR (raw (b.id), b.picked, 1.0e-6);

        automate (processor->apvts, b.id, b.automated);
        EXPECT_NEAR (slider.getValue(), b.automated, 1.0e-6);
    }
}

TEST_F (SynthEditorTest, ClosingAndReopeningLeavesTheProcessorAsItWas)
{
    setParameter ("waveform", 2.0f);
    setParameter ("release", 1.0f);

    juce::MemoryBlock before;
    processor->getStateInformation (before);

    for (int round = 0; round < 2; ++round)
    {
        openEditor();
        EXPECT_EQ (box().getText(), "Square");
        EXPECT_NEAR (child<juce::Slider> (releaseSlider).getValue(), 1.0, 1.0e-6);
        editor.reset();
    }

    juce::MemoryBlock after;
    processor->getStateInformation (after);
    EXPECT_EQ (after, before);
}
} // namespace
