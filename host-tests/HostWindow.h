#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <X11/Xlib.h>

// A host's window for the module's editor on a real (virtual) X display, for the tests that open it.
namespace hosted
{
    // JUCE installs X error handlers only in its own applications; a console program keeps Xlib's
    // default handler, which ends the process on the first protocol error. On a bare virtual display
    // (no window manager) JUCE 7.0.5 sets a window-manager property whose atom does not exist, so a host
    // program must ignore such errors the way the JUCE application does. Installed before main, so
    // that it is in place before JUCE opens the display.
    inline int ignoreXError (Display*, XErrorEvent*) { return 0; }

    inline bool prepareDisplay()
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            return false;

        XSetErrorHandler (ignoreXError);
        return true;
    }

    inline const bool displayPrepared = prepareDisplay();

    // False without an X display; the test script provides one.
    inline bool haveDisplay() { return displayPrepared; }

    // Shows the editor at the display's top left corner, where screenshots find it.
    class HostWindow : public juce::DocumentWindow
    {
    public:
        explicit HostWindow (juce::AudioProcessorEditor* editor)
            : DocumentWindow ("Melodrosselung host test", juce::Colours::black, 0, true)
        {
            // A native title bar, as hosts use: JUCE's own decorations need a window manager's atoms.
            setUsingNativeTitleBar (true);
            setContentOwned (editor, true);
            setTopLeftPosition (0, 0);
            setVisible (true);
        }
    };
}
