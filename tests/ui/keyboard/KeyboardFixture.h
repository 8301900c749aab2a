#pragma once

#include "ui/ScreenFixture.h"

#include "ui/RealKeyboard.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::testing {

// The screens, with keys pressed through the X server.
class KeyboardTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        ASSERT_TRUE(m_keyboard) << "no X display";
    }

    void show()
    {
        showRootView();
        waitFor([&] { return gtk_widget_get_mapped(content()); });
        focusWindow(window());
    }

    void focusWindow(GtkWindow* target) { m_keyboard.focus(target); }
    void press(std::initializer_list<char const*> keyNames) { m_keyboard.press(keyNames); }
    void press(char const* keyName) { m_keyboard.press(keyName); }
    static void settle() { RealKeyboard::settle(); }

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
    RealKeyboard m_keyboard;
};

} // namespace vantrel::testing
