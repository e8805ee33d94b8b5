// Each plug-in's window as a DAW shows it: the hosted instance makes its
// editor, which goes on the desktop in a real window under the X server.
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
#endif

#include <set>

namespace
{
// What the screen shows in an area: the plug-in draws into a window of its
// own embedded in the host's, so only the screen holds both.
#if JUCE_WINDOWS
juce::Image grabScreen (juce::Rectangle<int> area)
{
    // Copies the screen area into a top-down 32-bit bitmap with BitBlt, then converts each pixel
    // to a JUCE RGB image; if the screen context, the bitmap or the copy fails, it returns an
    // invalid image.
    const int width = area.getWidth(), height = area.getHeight();
    HDC screen = GetDC (nullptr);

    if (screen == nullptr)
        return {};

    HDC memory = CreateCompatibleDC (screen);
    BITMAPINFO format {};
    format.bmiHeader.biSize = sizeof (BITMAPINFOHEADER);
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = -height; // top row first
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;

    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection (memory, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    juce::Image picture;

    if (bitmap != nullptr)
    {
        // The bitmap is selected so that BitBlt writes into it; the previous object is put back
        // before DeleteObject, because GDI will not delete a bitmap still selected into a context.
        const auto previous = SelectObject (memory, bitmap);

        if (BitBlt (memory, 0, 0, width, height, screen, area.getX(), area.getY(), SRCCOPY))
        {
            // Makes sure GDI has finished writing into the bitmap's memory before the pixels are
            // read.
            GdiFlush();
            picture = juce::Image (juce::Image::RGB, width, height, false);
            const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::writeOnly);
            const auto* source = static_cast<const juce::uint32*> (bits);

            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                {
                    // A BI_RGB 32-bit pixel holds blue in the low byte, green next and red in bits
                    // 16 to 23. For example, 0x00FF8000 gives red 255, green 128 and blue 0.
                    const auto pixel = source[y * width + x];
                    pixels.setPixelColour (x, y, juce::Colour ((juce::uint8) ((pixel >> 16) & 0xff),
                                                               (juce::uint8) ((pixel >> 8) & 0xff),
                                                               (juce::uint8) (pixel & 0xff)));
                }
        }

        SelectObject (memory, previous);
        DeleteObject (bitmap);
    }

    DeleteDC (memory);
    ReleaseDC (nullptr, screen);
    return picture;
}
#else
// Opens a display connection of its own and reads the area straight from the root window. It
// returns an invalid image if there is no display or XGetImage fails.
juce::Image grabScreen (juce::Rectangle<int> area)
{
    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return {};

    juce::Image picture;

    if (XImage* pixels = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                                    (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap))
    {
        picture = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        const juce::Image::BitmapData bitmap (picture, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                // The raw pixel value is split with the same shifts as on Windows: red in bits 16
                // to 23, green in bits 8 to 15, blue in bits 0 to 7.
                const auto pixel = XGetPixel (pixels, x, y);
                bitmap.setPixelColour (x, y, juce::Colour ((juce::uint8) ((pixel >> 16) & 0xff),
                                                           (juce::uint8) ((pixel >> 8) & 0xff),
                                                           (juce::uint8) (pixel & 0xff)));
            }

        XDestroyImage (pixels);
    }

    XCloseDisplay (display);
    return picture;
}
#endif

// Counts distinct ARGB values as a rough sign of drawn controls: a blank fill gives 1, and the
// callers want more than 16.
size_t countColours (const juce::Image& picture)
{
    std::set<juce::uint32> colours;

    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            colours.insert (picture.getPixelAt (x, y).getARGB());

    return colours.size();
}

void runMessageLoop (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// The plug-in paints from its own message handling, driven by the host's run
// loop: wait until its controls are on the screen, far more than a blank fill.
juce::Image waitForPicture (const juce::Component& window)
{
    juce::Image picture;

    // Tries at most 50 times with 100 ms each, about five seconds. On timeout it returns the last
    // grab, which may be invalid or sparse, so the caller's checks fail with a message.
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        runMessageLoop (100);
        picture = grabScreen (window.getScreenBounds());

        if (picture.isValid() && countColours (picture) > 16)
        {
            // Let a paint that was under way finish before the picture is kept.
            runMessageLoop (200);
            return grabScreen (window.getScreenBounds());
        }
    }

    return picture;
}
} // namespace

TEST (EditorHost, EachWindowOpensAtItsSizeInARealWindowClosesAndReopens)
{
    const struct { const char* bundle; const char* picture; int width, height; } cases[] = {
        { ZELK_CONVERTER_BUNDLE, "converter-window.png", 420, 490 },
        { ZELK_SYNTH_BUNDLE,     "synth-window.png",     360, 340 },
    };

    // An empty value means no picture is written.
    const auto pictureDirectory = juce::SystemStats::getEnvironmentVariable ("ZELK_SCREENSHOT_DIR", {});

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.picture);
        auto plugin = host::loadPlugin (c.bundle, 44100.0, 512);
        ASSERT_NE (plugin, nullptr);
        EXPECT_TRUE (plugin->hasEditor());

        // The second opening checks that a new editor can be made after the first was deleted, and
        // that it shows the same way.
        for (int opening = 1; opening <= 2; ++opening)
        {
            SCOPED_TRACE ("opening " + juce::String (opening));
            // The test owns the editor returned here and deletes it itself when closing.
            std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            EXPECT_EQ (plugin->getActiveEditor(), editor.get());

            // Position is set first, then the editor becomes a top-level window, and only then is
            // it made visible, so it appears at 40,40.
            editor->setTopLeftPosition (40, 40);
            editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
            editor->setVisible (true);
            const auto picture = waitForPicture (*editor);

            ASSERT_TRUE (editor->isShowing());
            EXPECT_EQ (editor->getWidth(), c.width);
            EXPECT_EQ (editor->getHeight(), c.height);

            ASSERT_TRUE (picture.isValid());
            EXPECT_GT (countColours (picture), 16u) << "the window shows no controls";

            // For each plug-in, only the first opening's picture is saved.
            if (opening == 1 && pictureDirectory.isNotEmpty())
            {
                const auto file = juce::File (pictureDirectory).getChildFile (c.picture);
                // The old file is removed because a JUCE FileOutputStream appends to an existing
                // file.
                file.deleteFile();
                juce::FileOutputStream stream (file);
                ASSERT_TRUE (stream.openedOk());
                EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, stream));
            }

            // Closing: the host deletes the window and the editor with it.
            editor.reset();
            // Gives the message loop time to handle the editor's deletion before the plug-in's
            // active editor is checked.
            runMessageLoop (100);
            EXPECT_EQ (plugin->getActiveEditor(), nullptr);
        }
    }
}
