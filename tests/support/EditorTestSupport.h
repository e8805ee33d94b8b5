#pragma once

// What the tests of both plug-in windows share: a fixture that opens the
// window through its processor, parameter automation from another thread,
// typing into a value box, and the checks of the slider look and of child
// bounds.

#include "HangGuard.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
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

// Delivers the messages that are waiting, and those they post, for at most
// half a second. A widget that posts a message from each of its messages can
// keep one step of the loop from ever returning (on Linux a step delivers
// every message that is waiting): the test program then ends as a failure.
inline void pumpPendingMessages (const juce::String& during = "the message loop")
{
    failIfItHangs (during.toRawUTF8(), []
    {
        const auto end = juce::Time::getMillisecondCounter() + 500;

        while (juce::Time::getMillisecondCounter() < end && juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
    });
}

// How an edit in a value box ends.
enum class EditEnd { enter, focusLost };

// The slider's value box.
inline juce::Label* valueBox (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;

    return nullptr;
}

// Types `text` into the slider's value box as a user's typing reaches it: the
// click that opens the box's editor (which selects the whole text), a key for
// each character, or Backspace for an empty text, then Enter or a loss of
// focus.
inline void typeIntoValueBox (juce::Slider& slider, const juce::String& text, EditEnd end)
{
    auto* box = valueBox (slider);
    ASSERT_NE (box, nullptr) << "the slider has no value box";
    box->showEditor();
    auto* editor = box->getCurrentTextEditor();
    ASSERT_NE (editor, nullptr) << "the value box opens no editor";

    if (text.isEmpty())
        editor->keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey));

    for (const auto c : text)
        editor->keyPressed (juce::KeyPress ((int) c, {}, c));

    ASSERT_EQ (editor->getText(), text);

    if (end == EditEnd::enter)
        editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    else
        editor->focusLost (juce::Component::focusChangedByMouseClick);

    pumpPendingMessages ("the message loop after \"" + text + "\" in a value box");
    EXPECT_EQ (box->getCurrentTextEditor(), nullptr) << "the edit did not end";
}

// Every value that the processor's parameters announce, which is what the
// framework's plug-in wrapper passes on to the host.
struct AnnouncedValues : public juce::AudioProcessorListener
{
    explicit AnnouncedValues (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~AnnouncedValues() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        values.emplace_back (index, value);
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    // The first announced value outside 0 to 1 (NaN included), as "index: value"; empty when none.
    juce::String firstOutside0To1() const
    {
        for (auto& [index, value] : values)
            if (! (value >= 0.0f && value <= 1.0f))
                return juce::String (index) + ": " + juce::String (value);

        return {};
    }

    juce::AudioProcessor& processor;
    std::vector<std::pair<int, float>> values;
};

// Texts typed into a value box, and the value that the parameter takes from
// each: text with no number keeps the value; an infinite or overflowing
// number, or one beyond the range, gives the range's end; a number followed by
// a unit is read as the number.
enum class Takes { itsValue, lowest, highest, two };

struct TypedText
{
    const char* text;
    Takes takes;
};

inline const TypedText typedTexts[] = {
    { "nan", Takes::itsValue }, { "NaN", Takes::itsValue }, { "-nan", Takes::itsValue }, { "NAN(1)", Takes::itsValue },
    { "", Takes::itsValue }, { "abc", Takes::itsValue }, { "-", Takes::itsValue }, { ".", Takes::itsValue },
    { "inf", Takes::highest }, { "-INF", Takes::lowest }, { "infinity", Takes::highest },
    { "1e309", Takes::highest }, { "-1e309", Takes::lowest }, { "1e99999999999", Takes::highest },
    { "-99999", Takes::lowest }, { "99999", Takes::highest }, { "2 s", Takes::two },
};

// Types every text of the table into the slider's value box, with Enter and
// with a loss of focus, each time from the same value inside the range; then
// the parameter holds what the text gives, and the box shows the parameter's
// text.
inline void expectValueBoxTakesOnlyNumbers (juce::Slider& slider, juce::RangedAudioParameter& parameter)
{
    const auto start = parameter.convertFrom0to1 (0.37f);
    const auto expected = [&] (Takes takes)
    {
        switch (takes)
        {
            case Takes::itsValue: return start;
            case Takes::lowest: return parameter.getNormalisableRange().start;
            case Takes::highest: return parameter.getNormalisableRange().end;
            case Takes::two: return parameter.convertFrom0to1 (parameter.convertTo0to1 (2.0f));
        }

        return start;
    };

    for (const auto end : { EditEnd::enter, EditEnd::focusLost })
    {
        for (const auto& typed : typedTexts)
        {
            SCOPED_TRACE (juce::String ("\"") + typed.text + (end == EditEnd::enter ? "\" and Enter" : "\" and focus lost"));
            parameter.setValueNotifyingHost (parameter.convertTo0to1 (start));
            pumpPendingMessages();
            ASSERT_EQ (slider.getValue(), (double) start);

            typeIntoValueBox (slider, typed.text, end);

            const auto value = parameter.convertFrom0to1 (parameter.getValue());

            if (typed.takes == Takes::itsValue)
                EXPECT_EQ (value, start);
            else
                EXPECT_FLOAT_EQ (value, expected (typed.takes));

            EXPECT_EQ (slider.getValue(), (double) value);
            EXPECT_EQ (valueBox (slider)->getText(), parameter.getCurrentValueAsText());
        }
    }
}

// A value that is no number, given to the slider the way a screen reader
// gives one (through its accessibility value), leaves the slider and its
// parameter as they were, and the message loop returns.
inline void expectSliderRefusesNaN (juce::Slider& slider, juce::RangedAudioParameter& parameter)
{
    const auto before = parameter.getValue();
    const auto shown = slider.getValue();

    // A component has an accessibility handler only inside a window.
    auto* window = slider.getTopLevelComponent();
    const auto wasOnDesktop = window->isOnDesktop();

    if (! wasOnDesktop)
        window->addToDesktop (0);

    if (auto* handler = slider.getAccessibilityHandler(); handler != nullptr && handler->getValueInterface() != nullptr)
    {
        handler->getValueInterface()->setValue (std::numeric_limits<double>::quiet_NaN());
        pumpPendingMessages ("the message loop after NaN through the slider's accessibility value");
    }
    else
    {
        ADD_FAILURE() << "the slider has no accessibility value";
    }

    if (! wasOnDesktop)
        window->removeFromDesktop();

    EXPECT_EQ (slider.getValue(), shown);
    EXPECT_EQ (parameter.getValue(), before);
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

    // Opens the window and types every text of the table into the value box
    // of each slider (child index, parameter id), then gives each slider NaN
    // through its accessibility value; no value outside 0 to 1 is announced.
    void expectValueBoxesTakeOnlyNumbers (std::initializer_list<std::pair<int, const char*>> boxes)
    {
        openEditor();
        AnnouncedValues announced (*processor);

        for (auto& [index, id] : boxes)
        {
            SCOPED_TRACE (id);
            expectValueBoxTakesOnlyNumbers (child<juce::Slider> (index), *processor->apvts.getParameter (id));
            expectSliderRefusesNaN (child<juce::Slider> (index), *processor->apvts.getParameter (id));
        }

        EXPECT_EQ (announced.firstOutside0To1(), "");
    }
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
