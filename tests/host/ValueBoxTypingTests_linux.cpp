// A user types into each plug-in's value boxes: the hosted instance's window
// is on the X server's screen, and the server's test extension moves the
// pointer, clicks and presses keys, so the events reach the plug-in's own
// window, embedded in the host's, as a user's do. The host's side is then
// checked: its parameters, and every edit that the plug-in sent it.
#include "HangGuard.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <iterator>
#include <vector>

namespace
{
// The pointer and the keyboard, driven through the X server.
class ServerInput
{
public:
    ServerInput() : display (XOpenDisplay (nullptr)) {}
    ~ServerInput()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    ServerInput (const ServerInput&) = delete;
    ServerInput& operator= (const ServerInput&) = delete;

    bool isReady() const
    {
        int event = 0, error = 0, major = 0, minor = 0;
        return display != nullptr && XTestQueryExtension (display, &event, &error, &major, &minor);
    }

    void click (juce::Point<int> onScreen)
    {
        XTestFakeMotionEvent (display, -1, onScreen.x, onScreen.y, CurrentTime);
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        XSync (display, False);
    }

    // A key for each character, with Shift where the keyboard needs it.
    void type (const juce::String& text)
    {
        for (const auto c : text)
            press ((KeySym) c);
    }

    void press (KeySym symbol)
    {
        const auto code = XKeysymToKeycode (display, symbol);
        ASSERT_NE (code, 0) << "no key gives " << XKeysymToString (symbol);
        const bool shifted = XkbKeycodeToKeysym (display, code, 0, 0) != symbol;
        const auto shift = XKeysymToKeycode (display, XK_Shift_L);

        if (shifted)
            XTestFakeKeyEvent (display, shift, True, CurrentTime);

        XTestFakeKeyEvent (display, code, True, CurrentTime);
        XTestFakeKeyEvent (display, code, False, CurrentTime);

        if (shifted)
            XTestFakeKeyEvent (display, shift, False, CurrentTime);

        XSync (display, False);
    }

private:
    Display* display;
};

// Every edit that the plug-in sends the host arrives at the hosted parameter.
struct ReceivedEdits : public juce::AudioProcessorParameter::Listener
{
    explicit ReceivedEdits (juce::AudioProcessor& plugin) : parameters (plugin.getParameters())
    {
        for (auto* p : parameters)
            p->addListener (this);
    }

    ~ReceivedEdits() override
    {
        for (auto* p : parameters)
            p->removeListener (this);
    }

    void parameterValueChanged (int index, float value) override { edits.emplace_back (index, value); }
    void parameterGestureChanged (int, bool) override {}

    juce::Array<juce::AudioProcessorParameter*> parameters;
    std::vector<std::pair<int, float>> edits;
};

// The plug-in handles its events in the host's message loop. A window that
// never stops handling them keeps that loop from returning: the test then
// ends as a failure.
void letTheWindowWork (int milliseconds, const juce::String& during = "the host's message loop")
{
    failIfItHangs (during.toRawUTF8(), [milliseconds]
                   { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); });
}

enum class EditEnd { enter, tab, clickElsewhere };

struct ValueBox
{
    const char* parameter;  // as the host lists it
    juce::Point<int> centre; // in the window, as it lays its rows out
    const char* number;      // a number inside the range
};

struct PluginWindow
{
    const char* bundle;
    std::vector<ValueBox> boxes;
    juce::Point<int> elsewhere; // the title, which takes no input
};

// Texts with no number, then numbers beyond the range's ends, which give the
// end they point to.
enum class Takes { itsValue, lowest, highest };

struct Text
{
    const char* text;
    Takes takes;
};

const Text texts[] = {
    { "nan", Takes::itsValue }, { "NaN", Takes::itsValue }, { "-nan", Takes::itsValue },
    { "", Takes::itsValue },    { "abc", Takes::itsValue }, { "inf", Takes::highest },
    { "-99999", Takes::lowest }, { "1e309", Takes::highest },
};
} // namespace

TEST (ValueBoxTyping, TextWithNoNumberKeepsTheValueAndNoNaNReachesTheHost)
{
    // Each row's value box: the right-hand 70 pixels of the row's slider.
    const PluginWindow windows[] = {
        { ZELK_CONVERTER_BUNDLE,
          { { "Sensitivity", { 369, 224 }, "0.3" }, { "Gate Threshold (dB)", { 369, 256 }, "-25" },
            { "Transpose (st)", { 369, 288 }, "-7" }, { "MIDI Channel", { 369, 320 }, "5" },
            { "Fixed Velocity Value", { 369, 352 }, "64" } },
          { 100, 30 } },
        { ZELK_SYNTH_BUNDLE,
          { { "Attack (s)", { 309, 120 }, "0.5" }, { "Decay (s)", { 309, 152 }, "0.25" },
            { "Sustain", { 309, 184 }, "0.3" }, { "Release (s)", { 309, 216 }, "1.5" },
            { "Master Volume", { 309, 248 }, "0.6" } },
          { 100, 30 } },
    };

    ServerInput input;
    ASSERT_TRUE (input.isReady()) << "no X server with the XTEST extension";

    for (const auto& window : windows)
    {
        SCOPED_TRACE (window.bundle);
        auto plugin = host::loadPlugin (window.bundle, 44100.0, 512);
        ASSERT_NE (plugin, nullptr);
        ReceivedEdits received (*plugin);

        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        editor->setTopLeftPosition (40, 40);
        editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setVisible (true);
        letTheWindowWork (1000);
        ASSERT_TRUE (editor->isShowing());

        const auto origin = editor->getScreenPosition();

        // Types into a box and ends the edit, then lets the window handle it all.
        const auto typeInto = [&] (const ValueBox& box, const juce::String& text, EditEnd end)
        {
            const auto during = "the host's message loop after \"" + text + "\" in " + box.parameter;
            input.click (origin + box.centre);
            letTheWindowWork (150);

            if (text.isEmpty())
                input.press (XK_BackSpace);

            input.type (text);
            letTheWindowWork (30);

            if (end == EditEnd::enter)
                input.press (XK_Return);
            else if (end == EditEnd::tab)
                input.press (XK_Tab);
            else
                input.click (origin + window.elsewhere);

            letTheWindowWork (150, during);

            // Tab opens the next box as well: Escape closes it unchanged.
            if (end == EditEnd::tab)
            {
                input.press (XK_Escape);
                letTheWindowWork (150);
            }
        };

        for (size_t b = 0; b < window.boxes.size(); ++b)
        {
            const auto& box = window.boxes[b];
            SCOPED_TRACE (box.parameter);
            auto* parameter = host::findParameter (*plugin, box.parameter);
            ASSERT_NE (parameter, nullptr);

            // A number is taken: the typing reaches the box.
            const auto number = parameter->getValueForText (box.number);
            typeInto (box, box.number, EditEnd::enter);
            ASSERT_NEAR (parameter->getValue(), number, 1.0e-6) << "typing \"" << box.number << "\" did not reach the box";
            ASSERT_NE (parameter->getValue(), parameter->getDefaultValue());

            for (size_t t = 0; t < std::size (texts); ++t)
            {
                // Each text ends each way in some box.
                const auto end = (EditEnd) ((t + b) % 3);
                const auto& typed = texts[t];
                SCOPED_TRACE (juce::String ("\"") + typed.text + "\", ended by "
                              + (end == EditEnd::enter ? "Enter" : end == EditEnd::tab ? "Tab" : "a click elsewhere"));

                const auto before = parameter->getValue();
                const auto editsBefore = received.edits.size();
                typeInto (box, typed.text, end);

                if (typed.takes == Takes::itsValue)
                {
                    EXPECT_EQ (parameter->getValue(), before);
                    EXPECT_EQ (received.edits.size(), editsBefore) << "the host got an edit";
                }
                else
                {
                    EXPECT_EQ (parameter->getValue(), typed.takes == Takes::lowest ? 0.0f : 1.0f);
                }
            }
        }

        for (auto& [index, value] : received.edits)
            EXPECT_TRUE (value >= 0.0f && value <= 1.0f) << "the host got " << value << " for parameter " << index;

        for (auto* p : plugin->getParameters())
            EXPECT_TRUE (p->getValue() >= 0.0f && p->getValue() <= 1.0f) << p->getName (128) << ": " << p->getValue();

        editor.reset();
        letTheWindowWork (100);
    }
}
