/*
 * Presses Escape and then Ctrl+W on two real windows and waits for them to go away. Each round
 * opens an About window of its own but reuses the shared preview window, which has to be shown
 * again after the first round hid it.
 */
#include "ui/RealKeyboard.h"

#include "core/platform/BundleInfo.h"
#include "ui/AboutWindow.h"
#include "ui/services/PreviewWindow.h"

namespace vantrel::testing {
namespace {

// The app's secondary windows close with Escape and with Ctrl+W, as a desktop's own windows do.
TEST(WindowKeys, TheAboutAndPreviewWindowsCloseWithEscapeAndControlW)
{
    RealKeyboard keyboard;
    ASSERT_TRUE(keyboard) << "no X display";
    auto folder = makeTemporaryDirectory("preview");
    auto notes = folder / "notes.txt";
    writeFile(notes, "First line\n");

    for (auto keys : { std::vector<char const*> { "Escape" }, std::vector<char const*> { "Control_L", "w" } }) {
        SCOPED_TRACE(keys.back());
        // A braced key list has its length fixed at compile time, so one key and two keys need
        // separate calls.
        auto press = [&] {
            if (keys.size() == 1)
                keyboard.press({ keys[0] });
            else
                keyboard.press({ keys[0], keys[1] });
        };

        GtkWindow* about = showAboutWindow(nullptr);
        // Closing may destroy the window; the weak pointer then sets `about` to null, which the
        // wait below accepts as closed.
        g_object_add_weak_pointer(G_OBJECT(about), reinterpret_cast<gpointer*>(&about));
        ASSERT_TRUE(waitFor([&] { return gtk_widget_get_mapped(GTK_WIDGET(about)); }));
        keyboard.focus(about);
        press();
        EXPECT_TRUE(waitFor([&] { return about == nullptr || !gtk_widget_get_visible(GTK_WIDGET(about)); }));
        // A window that still exists gives up its weak pointer before `about` goes out of scope,
        // and is then destroyed.
        if (about) {
            g_object_remove_weak_pointer(G_OBJECT(about), reinterpret_cast<gpointer*>(&about));
            gtk_window_destroy(about);
        }

        auto& preview = PreviewWindow::shared();
        preview.show(notes);
        ASSERT_TRUE(waitFor([&] { return gtk_widget_get_mapped(GTK_WIDGET(preview.window())); }));
        keyboard.focus(preview.window());
        press();
        EXPECT_TRUE(waitFor([&] { return !gtk_widget_get_visible(GTK_WIDGET(preview.window())); }));
    }
}

} // namespace
} // namespace vantrel::testing
