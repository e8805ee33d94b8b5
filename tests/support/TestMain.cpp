// Test runner of every test executable: JUCE's message manager and GUI are
// set up once, then GoogleTest runs.
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#if JUCE_LINUX
 #include <X11/Xlib.h>

static int ignoreXErrors (Display*, XErrorEvent*) { return 0; }
#endif

int main (int argc, char** argv)
{
   #if JUCE_LINUX
    // JUCE's application macros would do this; a plain main() has to.
    XInitThreads();
    XSetErrorHandler (ignoreXErrors);
   #endif

    testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
