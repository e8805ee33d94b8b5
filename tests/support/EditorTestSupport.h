#pragma once

// What the tests of both plug-in windows share: a fixture that opens the
// window through its processor, parameter automation from another thread, and
// the checks of the slider look and of child bounds.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <utility>
#include <vector>

// JUCE's message loop step (Linux and Windows), which runDispatchLoopUntil uses.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

using Rect = juce::Rectangle<int>;

// Parameter changes from a thread other than the message thread reach the
// widgets through messages; this delivers them. runDispatchLoopUntil would do,
// but it exists only when the plug-in's own JUCE build permits modal loops, so
// the loop's one step is called directly.
inline void pumpMessages()
{
    const auto end = juce::Time::getMillisecondCounter() + 50;

    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

// Sets a parameter the way host automation does: off the message thread.
inline void automate (juce::AudioProcessorValueTreeState& state, const juce::String& id, float rawValue)
{
    auto* param = state.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    std::thread ([param, rawValue] { param->setValueNotifyingHost (param->convertTo0to1 (rawValue)); }).join();
    pumpMessages();
}

// A plug-in's processor and the window it opens; the processor keeps its
// parameters in `apvts`.
template <typename Processor, typename Editor>
struct EditorFixture : public ::testing::Test
{
    std::unique_ptr<Processor> processor;
    std::unique_ptr<Editor> editor;

    void TearDown() override { editor.reset(); }

    // Through the processor, the way a host opens the window.
    Editor& openEditor()
    {
        editor.reset();
        std::unique_ptr<juce::AudioProcessorEditor> created (processor->createEditor());
        editor.reset (dynamic_cast<Editor*> (created.release()));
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

    float raw (const juce::String& id) { return processor->apvts.getRawParameterValue (id)->load(); }
};

// The look that both windows give every parameter slider.
inline void expectParameterSliderLook (const juce::Slider& slider, int index)
{
    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::LinearHorizontal) << "child " << index;
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::TextBoxRight) << "child " << index;
    EXPECT_TRUE (slider.isTextBoxEditable()) << "child " << index;
    EXPECT_EQ (slider.getTextBoxWidth(), 70);
    EXPECT_EQ (slider.getTextBoxHeight(), 20);
}

// The window's size limits as one rectangle: minimum width and height, then
// maximum width and height.
inline Rect sizeLimits (const juce::ComponentBoundsConstrainer& limits)
{
    return { limits.getMinimumWidth(), limits.getMinimumHeight(), limits.getMaximumWidth(), limits.getMaximumHeight() };
}

// Each listed child stands at its rectangle.
inline void expectChildBounds (const juce::Component& parent, const std::vector<std::pair<int, Rect>>& rects)
{
    for (auto& [index, rect] : rects)
        EXPECT_EQ (parent.getChildComponent (index)->getBounds(), rect) << "child " << index;
}

// No child among the first `count` has a negative width or height.
inline void expectNoNegativeSizes (const juce::Component& parent, int count)
{
    for (int i = 0; i < count; ++i)
    {
        auto r = parent.getChildComponent (i)->getBounds();
        EXPECT_GE (r.getWidth(), 0) << "child " << i;
        EXPECT_GE (r.getHeight(), 0) << "child " << i;
    }
}
