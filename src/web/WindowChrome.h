#pragma once

#include "core/runtime/GObjectPtr.h"
#include "core/runtime/Signal.h"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

namespace vantrel {

// The main window without a title bar: the page draws its own top bar up to the window's edge,
// the window buttons sit over it at x 18, centred 19 pixels below the top (hidden in full
// screen), and the palette's background shows behind the transparent web view. Puts `content`
// into the window (an AdwWindow, an AdwApplicationWindow or a plain GtkWindow). Call it again with
// new content to replace the content.
void applyWindowChrome(GtkWindow* window, GtkWidget* content);

// The window buttons the chrome placed, if it has placed them in this window.
GtkWidget* windowControls(GtkWindow* window);

// What a double click on a title bar does, as the desktop's gtk-titlebar-double-click setting
// says: "minimize", "none", "lower", "menu" (needs the press), else toggle maximize.
void performTitlebarDoubleClick(GtkWindow* window, GdkEvent* press);

// The window move the page asks for with its `drag` message. The view's last primary press is
// kept, seen before WebKit sees it and never claimed, so the page gets every press as if nothing
// were listening. The page posts `drag` from inside its handler of that very press, which arms the
// move; once the pointer has travelled a few pixels with the button held, the window moves from
// that press. A press that does not travel stays a click, so a double press still reaches the page
// as one. Destroying it takes its controllers off the view.
class WindowMove {
public:
    explicit WindowMove(GtkWidget* view);
    ~WindowMove();
    WindowMove(WindowMove const&) = delete;
    WindowMove& operator=(WindowMove const&) = delete;

    // The page's `drag` message: the move waits for the pointer to travel.
    void arm();
    bool armed() const { return m_armed; }
    // The page's double press in its title strip: no move, the desktop's double-click action.
    void titlebarDoubleClick();

private:
    struct EventUnref {
        void operator()(GdkEvent* event) const { gdk_event_unref(event); }
    };

    void pressed(GtkGestureClick* gesture, double x, double y);
    void pointerMoved(double x, double y, GdkModifierType state, guint32 time);
    // Starts the window system's move of the view's window from the stored press.
    void beginMove(guint32 time);
    void clearPress();

    GObjectPtr<GtkWidget> m_view;
    std::vector<GObjectPtr<GtkEventController>> m_controllers;
    std::vector<SignalConnection> m_connections;
    GObjectPtr<GdkDevice> m_device;
    guint m_button = 0;
    // The press in the view's coordinates.
    double m_x = 0;
    double m_y = 0;
    std::unique_ptr<GdkEvent, EventUnref> m_press;
    bool m_armed = false;
};

} // namespace vantrel
