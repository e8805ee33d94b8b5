// Each plug-in's window and the X server that shows it, on a display with no
// window manager (Xvfb, as the tests run it): a window opened and closed as a
// host does leaves nothing behind in the server, and no request that it sends
// is refused. The bundle carries its own JUCE, which opens its own connection
// to the display: the server sees it as a client of its own.
#include <gtest/gtest.h>

// JUCE's display connection, to tell the host's errors from the bundle's.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "PluginHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace
{
// Every connection that this process opens, the bundles' too, is synchronous:
// an error comes back from the very request that caused it, while the
// counting handler is in place. Set before main, so before any connection.
[[maybe_unused]] const bool synchronousConnections = [] { _Xdebug = 1; return true; }();

struct Bundle
{
    const char* name;
    const char* path;
    int width, height;       // as it opens
    int newWidth, newHeight; // inside its resize limits
};

const Bundle bundles[] = {
    { "converter", ZELK_CONVERTER_BUNDLE, 420, 490, 500, 560 },
    { "synth",     ZELK_SYNTH_BUNDLE,     360, 340, 420, 400 },
};

void runMessageLoop (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// The display as the tests read it, through a connection of their own.
class ServerView
{
public:
    ServerView() : display (XOpenDisplay (nullptr)) {}
    ~ServerView()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    ServerView (const ServerView&) = delete;
    ServerView& operator= (const ServerView&) = delete;

    bool isOpen() const { return display != nullptr; }

    bool hasResourceExtension() const
    {
        int event = 0, error = 0;
        return XResQueryExtension (display, &event, &error) != 0;
    }

    // The resource base of the client that made `id`; 0 when none did.
    XID clientOf (XID id) const
    {
        int count = 0;
        XResClient* clients = nullptr;
        XID base = 0;

        if (XResQueryClients (display, &count, &clients) != 0)
        {
            for (int i = 0; i < count; ++i)
                if ((id & ~clients[i].resource_mask) == clients[i].resource_base)
                    base = clients[i].resource_base;

            XFree (clients);
        }

        return base;
    }

    // The first window under `top` (itself left out) that another client than
    // `top`'s made: the plug-in's, inside the host's window. 0 when there is none.
    Window foreignWindowUnder (Window top) const
    {
        const auto owner = clientOf (top);
        std::deque<Window> toVisit { top };

        while (! toVisit.empty())
        {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;

            if (XQueryTree (display, toVisit.front(), &root, &parent, &children, &count) != 0)
            {
                for (unsigned int i = 0; i < count; ++i)
                {
                    if (clientOf (children[i]) != owner)
                    {
                        const auto found = children[i];
                        XFree (children);
                        return found;
                    }

                    toVisit.push_back (children[i]);
                }

                if (children != nullptr)
                    XFree (children);
            }

            toVisit.pop_front();
        }

        return 0;
    }

    // How many colormaps the client of resource base `client` holds.
    int colormapsHeldBy (XID client) const
    {
        int count = 0;
        XResType* types = nullptr;
        int colormaps = 0;

        if (XResQueryClientResources (display, client, &count, &types) != 0)
        {
            for (int i = 0; i < count; ++i)
                if (atomName (types[i].resource_type) == "COLORMAP")
                    colormaps = (int) types[i].count;

            XFree (types);
        }

        return colormaps;
    }

    // The colormaps held by each client that this process opened, by
    // resource base.
    std::map<XID, int> colormapsOfThisProcess() const
    {
        XResClientIdSpec spec { 0, XRES_CLIENT_ID_PID_MASK };
        long count = 0;
        XResClientIdValue* ids = nullptr;
        std::map<XID, int> held;

        // Unlike the older requests, this one answers Success.
        if (XResQueryClientIds (display, 1, &spec, &count, &ids) == Success)
        {
            for (long i = 0; i < count; ++i)
                if (XResGetClientPid (&ids[i]) == getpid())
                    held[ids[i].spec.client] = colormapsHeldBy (ids[i].spec.client);

            XResClientIdsDestroy (count, ids);
        }

        return held;
    }

    juce::Rectangle<int> sizeOf (Window window) const
    {
        Window root = 0;
        int x = 0, y = 0;
        unsigned int width = 0, height = 0, border = 0, depth = 0;

        if (XGetGeometry (display, window, &root, &x, &y, &width, &height, &border, &depth) == 0)
            return {};

        return { (int) width, (int) height };
    }

    std::string atomName (Atom atom) const
    {
        std::string name;

        if (char* text = XGetAtomName (display, atom))
        {
            name = text;
            XFree (text);
        }

        return name;
    }

    std::string errorName (int code) const
    {
        char text[128] = {};
        XGetErrorText (display, code, text, sizeof (text));
        return text;
    }

    std::string requestName (int major, int minor) const
    {
        char text[128] = {};
        const auto number = std::to_string (major);
        XGetErrorDatabaseText (display, "XRequest", number.c_str(), "", text, sizeof (text));
        return text[0] != 0 ? text : "extension request " + number + "." + std::to_string (minor);
    }

private:
    Display* display;
};

// A plug-in window opened as a host opens it: the hosted instance makes its
// editor, which goes on the desktop in a real window; the plug-in makes its
// own window inside it.
struct OpenWindow
{
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    Window plugin = 0;
};

OpenWindow openWindow (juce::AudioPluginInstance& instance, const ServerView& view)
{
    OpenWindow opened;
    opened.editor.reset (instance.createEditorIfNeeded());

    if (opened.editor == nullptr)
        return opened;

    // Clear of the window that the editor host test reads from the screen at
    // (40, 40), at the same time on the same display.
    opened.editor->setTopLeftPosition (760, 40);
    opened.editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    opened.editor->setVisible (true);

    for (int attempt = 0; attempt < 100 && opened.plugin == 0; ++attempt)
    {
        runMessageLoop (20);

        if (auto* peer = opened.editor->getPeer())
            opened.plugin = view.foreignWindowUnder ((Window) (juce::pointer_sized_uint) peer->getNativeHandle());
    }

    return opened;
}

// Closing: the host deletes the editor, and the plug-in's window with it.
void closeWindow (OpenWindow& opened)
{
    opened.editor.reset();
    runMessageLoop (50);
}

struct RecordedError
{
    bool fromHost;
    int code, request, minor;
};

std::vector<RecordedError> recordedErrors;

int recordError (Display* display, XErrorEvent* error)
{
    const auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    recordedErrors.push_back ({ system != nullptr && display == system->getDisplay(),
                                error->error_code, error->request_code, error->minor_code });
    return 0;
}

// Records every X error of the process while it lives (Xlib's handler is one
// for all connections), and puts back the handler that was there before.
class ErrorRecording
{
public:
    ErrorRecording() : previous (XSetErrorHandler (recordError)) { recordedErrors.clear(); }
    ~ErrorRecording() { XSetErrorHandler (previous); }

    ErrorRecording (const ErrorRecording&) = delete;
    ErrorRecording& operator= (const ErrorRecording&) = delete;

private:
    XErrorHandler previous;
};

// Each kind of error once, with its count.
std::string describe (const std::vector<RecordedError>& errors, const ServerView& view)
{
    std::map<std::string, int> counts;

    for (const auto& e : errors)
        ++counts[std::string (e.fromHost ? "host's JUCE: " : "plug-in: ") + view.errorName (e.code)
                 + " on " + view.requestName (e.request, e.minor)];

    std::string text;

    for (const auto& [kind, count] : counts)
        text += "  " + std::to_string (count) + " x " + kind + "\n";

    return text;
}
} // namespace

// A window that every opening left a colormap behind would hold the display
// server's memory for as long as the bundle stays loaded.
TEST (WindowServer, EachWindowOpenedAndClosedTwentyTimesLeavesNoColormapWithItsClient)
{
    const ServerView view;
    ASSERT_TRUE (view.isOpen());
    ASSERT_TRUE (view.hasResourceExtension()) << "the X server has no X-Resource extension";

    for (const auto& bundle : bundles)
    {
        SCOPED_TRACE (bundle.name);
        auto instance = host::loadPlugin (bundle.path, 44100.0, 512);
        ASSERT_NE (instance, nullptr);

        // Were the bundle to open its connection with its first window only,
        // its client would have held nothing before.
        const auto before = view.colormapsOfThisProcess();
        XID client = 0;
        int heldBefore = 0;

        for (int opening = 1; opening <= 20; ++opening)
        {
            SCOPED_TRACE ("opening " + std::to_string (opening));
            auto opened = openWindow (*instance, view);
            ASSERT_NE (opened.editor, nullptr);
            ASSERT_NE (opened.plugin, 0u) << "the plug-in made no window inside the host's";

            if (opening == 1)
            {
                client = view.clientOf (opened.plugin);
                ASSERT_GT (view.colormapsHeldBy (client), 0) << "the count sees no colormap of the open window";

                if (const auto found = before.find (client); found != before.end())
                    heldBefore = found->second;
            }

            EXPECT_EQ (view.clientOf (opened.plugin), client) << "the plug-in's window came from another client";
            closeWindow (opened);

            if (opening == 1 || opening == 20)
            {
                EXPECT_EQ (view.colormapsHeldBy (client), heldBefore)
                    << "colormaps held by the plug-in's client after the window closed, and before the first opening";
            }
        }
    }
}

// Without a window manager the atoms that one makes do not exist; a request
// naming one is refused, and a host that keeps Xlib's own error handler exits.
TEST (WindowServer, OpeningResizingAndClosingEachWindowCausesNoXErrorWithoutAWindowManager)
{
    const ServerView view;
    ASSERT_TRUE (view.isOpen());

    for (const auto& bundle : bundles)
    {
        SCOPED_TRACE (bundle.name);
        auto instance = host::loadPlugin (bundle.path, 44100.0, 512);
        ASSERT_NE (instance, nullptr);

        std::vector<RecordedError> errors;

        for (int opening = 1; opening <= 2; ++opening)
        {
            SCOPED_TRACE ("opening " + std::to_string (opening));
            const ErrorRecording recording;
            auto opened = openWindow (*instance, view);
            ASSERT_NE (opened.editor, nullptr);
            ASSERT_NE (opened.plugin, 0u) << "the plug-in made no window inside the host's";
            EXPECT_EQ (view.sizeOf (opened.plugin), juce::Rectangle<int> (bundle.width, bundle.height));

            opened.editor->setSize (bundle.newWidth, bundle.newHeight);
            runMessageLoop (200);
            EXPECT_EQ (view.sizeOf (opened.plugin), juce::Rectangle<int> (bundle.newWidth, bundle.newHeight))
                << "the plug-in's window did not take the host's new size";

            closeWindow (opened);
            errors.insert (errors.end(), recordedErrors.begin(), recordedErrors.end());
        }

        EXPECT_TRUE (errors.empty()) << errors.size() << " X errors in 2 openings:\n" << describe (errors, view);
    }
}
