#pragma once

#include "ui/ScreenFixture.h"

#include <gdk/x11/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::testing {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// Keys pressed the way a person presses them: through the X server, into the window that has the
// X input focus, and from there through the toolkit's own key handling.
class KeyboardTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        m_display.reset(XOpenDisplay(nullptr));
        ASSERT_TRUE(m_display) << "no X display";
    }

    void show()
    {
        showRootView();
        waitFor([&] { return gtk_widget_get_mapped(content()); });
        focusWindow(window());
    }

    // Without a window manager nobody gives a new window the input focus: the test does.
    void focusWindow(GtkWindow* target)
    {
        auto xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(target)));
        XSetInputFocus(m_display.get(), xid, RevertToParent, CurrentTime);
        XSync(m_display.get(), False);
        waitFor([&] { return gtk_window_is_active(target); });
        settle();
    }

    // Presses the keys in order and lets them go in reverse, as a person presses Ctrl+W.
    void press(std::initializer_list<char const*> keyNames)
    {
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

    GtkWidget* control(std::string const& name) { return findControl(content(), name); }

    // The name of the control that holds the focus (a field's text counts as the field), or ""
    // when nothing on the screen has it.
    std::string focusedName(std::vector<std::string> const& candidates)
    {
        GtkWidget* focus = gtk_window_get_focus(window());
        if (!focus)
            return "";
        for (auto const& name : candidates) {
            GtkWidget* widget = control(name);
            if (widget && (focus == widget || gtk_widget_is_ancestor(focus, widget)))
                return name;
        }
        return std::string("(unnamed ") + G_OBJECT_TYPE_NAME(focus) + ")";
    }

    // The stops that Tab visits from the screen's first focus, once round and back to the start.
    std::vector<std::string> tabRound(std::vector<std::string> const& candidates)
    {
        std::vector<std::string> stops { focusedName(candidates) };
        for (std::size_t step = 0; step < std::max<std::size_t>(candidates.size(), 1); ++step) {
            press("Tab");
            stops.push_back(focusedName(candidates));
        }
        return stops;
    }

    void showFailure(bool withDetails)
    {
        onboard(AppMode::local);
        if (withDetails) {
            model->engine.state.set(EngineManager::Failed { "The local engine exited during start-up.",
                { "/opt/vantrel/bin/vantrel-studio-api", "/usr/local/bin/vantrel-studio-api" },
                "line one\nline two\nline three" });
        } else {
            model->engine.state.set(EngineManager::Failed { "The engine program was not found.", {}, "" });
        }
        show();
    }

private:
    std::unique_ptr<Display, DisplayCloser> m_display;
};

} // namespace vantrel::testing
