#pragma once

// Keys pressed the way a person presses them: through the X server (or under Wayland the
// compositor), into the window that has the input focus, and from there through the toolkit's own
// key handling. Test programs that use it link X11 and XTest.

#include "support/wayland/Compositor.h"
#include "ui/UiTesting.h"

#include <gdk/x11/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <initializer_list>
#include <memory>
#include <vector>

namespace vantrel::testing {

class RealKeyboard {
public:
    RealKeyboard()
        : m_display(onWayland() ? nullptr : XOpenDisplay(nullptr))
    {
    }

    explicit operator bool() const { return onWayland() || m_display != nullptr; }

    // Without a window manager nobody gives a new window the input focus: the test does. The
    // compositor gives the keyboard to the window presented last.
    void focus(GtkWindow* window)
    {
        if (onWayland()) {
            gtk_window_present(window);
            waitFor([&] { return gtk_window_is_active(window); });
            settle();
            return;
        }
        auto xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
        XRaiseWindow(m_display.get(), xid);
        XSetInputFocus(m_display.get(), xid, RevertToParent, CurrentTime);
        XSync(m_display.get(), False);
        waitFor([&] { return gtk_window_is_active(window); });
        settle();
    }

    // Presses the keys in order and lets them go in reverse, as a person presses Ctrl+W.
    void press(std::initializer_list<char const*> keyNames)
    {
        if (onWayland()) {
            std::vector<std::uint32_t> keysyms;
            for (char const* name : keyNames) {
                KeySym keysym = XStringToKeysym(name);
                ASSERT_NE(keysym, static_cast<KeySym>(NoSymbol)) << name;
                keysyms.push_back(static_cast<std::uint32_t>(keysym));
            }
            std::uint32_t key = keysyms.back();
            keysyms.pop_back();
            CompositorInput::get().press(keysyms, key);
            settle();
            return;
        }
        std::vector<KeyCode> held;
        for (char const* name : keyNames) {
            KeyCode key = XKeysymToKeycode(m_display.get(), XStringToKeysym(name));
            ASSERT_NE(key, 0) << name;
            XTestFakeKeyEvent(m_display.get(), key, True, CurrentTime);
            held.push_back(key);
        }
        for (auto key = held.rbegin(); key != held.rend(); ++key)
            XTestFakeKeyEvent(m_display.get(), *key, False, CurrentTime);
        XSync(m_display.get(), False);
        settle();
    }

    void press(char const* keyName) { press({ keyName }); }

    // Lets the key events arrive and be handled.
    static void settle() { runMainLoopFor(std::chrono::milliseconds(120)); }

private:
    struct Closer {
        void operator()(Display* display) const { XCloseDisplay(display); }
    };
    std::unique_ptr<Display, Closer> m_display;
};

} // namespace vantrel::testing
