#pragma once

// Helpers for the tests of the native screens: finding widgets the way a person or UI automation
// does (by the text they show or the name they give assistive technology), windows of the app's
// size, images of what is on screen, and running one test inside a process of its own.

#include "support/ChildProcess.h"
#include "support/KeyringBus.h"
#include "support/TestEnvironment.h"
#include "support/wayland/Compositor.h"

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>


#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::testing {

// How long a test waits for a screen to follow a change. The change itself comes at once; this only
// bounds a hang, generously for a loaded two-core machine where web views start slowly.
inline constexpr std::chrono::seconds screenPatience { 60 };

// Iterates the main loop until `condition` holds, for at most screenPatience.
inline bool waitFor(std::function<bool()> const& condition)
{
    return runMainLoopUntil(condition, screenPatience);
}

// Marks a widget, so that a test can tell it from one made after it, which may well take the freed
// widget's address.
inline void mark(GtkWidget* widget)
{
    g_object_set_data(G_OBJECT(widget), "vantrel-test-mark", GINT_TO_POINTER(1));
}

inline bool isMarked(GtkWidget* widget)
{
    return g_object_get_data(G_OBJECT(widget), "vantrel-test-mark") != nullptr;
}

inline void collectDescendants(GtkWidget* widget, std::vector<GtkWidget*>& into)
{
    into.push_back(widget);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        collectDescendants(child, into);
}

inline std::vector<GtkWidget*> descendants(GtkWidget* root)
{
    std::vector<GtkWidget*> all;
    collectDescendants(root, all);
    return all;
}

// Shown as a person sees it: visible up to the window, and not inside folded details.
inline bool isShown(GtkWidget* widget)
{
    for (GtkWidget* at = widget; at; at = gtk_widget_get_parent(at)) {
        if (!gtk_widget_get_visible(at))
            return false;
        if (GTK_IS_REVEALER(at) && at != widget && !gtk_revealer_get_child_revealed(GTK_REVEALER(at)))
            return false;
    }
    return true;
}

// The name assistive technology reads for the widget, when the test backend is on (GTK_A11Y=test).
inline bool hasAccessibleLabel(GtkWidget* widget, std::string const& label)
{
    if (!gtk_test_accessible_has_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL))
        return false;
    g_autofree char* mismatch = gtk_test_accessible_check_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str());
    return mismatch == nullptr;
}

inline std::vector<GtkWidget*> findAll(GtkWidget* root, std::function<bool(GtkWidget*)> const& matches)
{
    std::vector<GtkWidget*> found;
    for (GtkWidget* widget : descendants(root)) {
        if (matches(widget))
            found.push_back(widget);
    }
    return found;
}

inline std::vector<GtkWidget*> findLabels(GtkWidget* root, std::string const& text)
{
    return findAll(root, [&](GtkWidget* widget) {
        return GTK_IS_LABEL(widget) && text == gtk_label_get_text(GTK_LABEL(widget));
    });
}

// The one label showing exactly `text`, or null.
inline GtkWidget* findLabel(GtkWidget* root, std::string const& text)
{
    auto found = findLabels(root, text);
    return found.size() == 1 ? found.front() : nullptr;
}

inline bool showsText(GtkWidget* root, std::string const& text)
{
    for (GtkWidget* label : findLabels(root, text)) {
        if (isShown(label))
            return true;
    }
    return false;
}

// The one button named `name` for assistive technology, or null.
inline GtkWidget* findButton(GtkWidget* root, std::string const& name)
{
    auto found = findAll(root, [&](GtkWidget* widget) { return GTK_IS_BUTTON(widget) && hasAccessibleLabel(widget, name); });
    return found.size() == 1 ? found.front() : nullptr;
}

// The button's visible text.
inline std::string buttonText(GtkWidget* button)
{
    std::string text;
    for (GtkWidget* widget : descendants(button)) {
        if (GTK_IS_LABEL(widget) && isShown(widget))
            text += gtk_label_get_text(GTK_LABEL(widget));
    }
    return text;
}

// The one text field named `name` for assistive technology, or null.
inline GtkWidget* findField(GtkWidget* root, std::string const& name)
{
    auto found = findAll(root, [&](GtkWidget* widget) {
        return (GTK_IS_ENTRY(widget) || GTK_IS_PASSWORD_ENTRY(widget)) && hasAccessibleLabel(widget, name);
    });
    return found.size() == 1 ? found.front() : nullptr;
}

// The one control named `name` for assistive technology that takes the keyboard focus: a
// focusable widget, or a text field (whose inner text takes it). Null when there is not exactly one.
inline GtkWidget* findControl(GtkWidget* root, std::string const& name)
{
    auto found = findAll(root, [&](GtkWidget* widget) {
        bool takesFocus = gtk_widget_get_focusable(widget) || GTK_IS_ENTRY(widget) || GTK_IS_PASSWORD_ENTRY(widget);
        return takesFocus && hasAccessibleLabel(widget, name);
    });
    return found.size() == 1 ? found.front() : nullptr;
}

inline void click(GtkWidget* button)
{
    ASSERT_TRUE(button);
    ASSERT_TRUE(gtk_widget_is_sensitive(button));
    g_signal_emit_by_name(button, "clicked");
}

inline void type(GtkWidget* field, std::string const& text)
{
    ASSERT_TRUE(field);
    gtk_editable_set_text(GTK_EDITABLE(field), text.c_str());
}

// A window of the main window's default size, shown.
inline GtkWindow* presentWindow(GtkWidget* content, int width = 1320, int height = 860)
{
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    // On a bare X server the window has no title bar; under a Wayland compositor GTK would draw one
    // of its own into the window, so there the window goes without, the same in both.
    if (onWayland())
        gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_child(GTK_WINDOW(window), content);
    gtk_window_present(GTK_WINDOW(window));
    waitFor([&] { return gtk_widget_get_mapped(content) && gtk_widget_get_width(content) > 0; });
    return GTK_WINDOW(window);
}

inline void destroyWindow(GtkWindow* window)
{
    gtk_window_destroy(window);
    runMainLoopFor(std::chrono::milliseconds(10));
}

// The build's folder for images of the screens, for a person to look at.
inline std::filesystem::path screenArtifactsDirectory()
{
    auto folder = std::filesystem::path(VANTREL_STAGE_DIR).parent_path() / "test-artifacts" / "screens";
    std::filesystem::create_directories(folder);
    return folder;
}

// Renders the mapped widget as it is drawn now into a PNG file.
inline bool saveSnapshot(GtkWidget* widget, std::filesystem::path const& file)
{
    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    int width = gtk_widget_get_width(widget);
    int height = gtk_widget_get_height(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    bool saved = false;
    if (node) {
        GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget));
        graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
        GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
        saved = gdk_texture_save_to_png(texture, file.c_str());
        g_object_unref(texture);
        gsk_render_node_unref(node);
    }
    g_object_unref(paintable);
    return saved;
}

// Some checks need a process of their own, one whose session bus is a private one from the
// start (the toolkit connects to the session bus while it initialises). Such a check is a test
// that calls skipUnlessChildProcess() first and is run through runInChildProcess().
inline constexpr char childProcessVariable[] = "VANTREL_UI_TEST_CHILD";

inline bool isChildProcess()
{
    return std::getenv(childProcessVariable) != nullptr;
}

#define VANTREL_SKIP_UNLESS_CHILD_PROCESS()                                                                \
    do {                                                                                                   \
        if (!::vantrel::testing::isChildProcess())                                                         \
            GTEST_SKIP() << "runs only inside the process of the test that starts it";                     \
    } while (0)

struct ChildOutcome {
    bool passed = false;
    std::string output;
};

inline ChildOutcome runInChildProcess(std::string const& testName, std::vector<std::pair<std::string, std::string>> const& environment)
{
    auto variables = inheritedEnvironment();
    for (auto const& [name, value] : environment)
        variables[name] = value;
    variables[childProcessVariable] = "1";
    ChildProcess child({ "/proc/self/exe", "", { "--gtest_filter=" + testName }, variables });
    auto status = child.wait(std::chrono::seconds(120));
    child.waitForClose();
    ChildOutcome outcome;
    outcome.output = child.output() + child.errors() + "\n(the child's exit status: " + (status ? std::to_string(*status) : "none") + ")";
    outcome.passed = status == 0 && outcome.output.find("[  PASSED  ] 1 test") != std::string::npos;
    return outcome;
}

// Runs the test in a child process whose session bus is a fresh one with no services on it: no
// keyring, no file manager, nothing that starts when asked for.
inline ChildOutcome runOnABareBus(std::string const& testName)
{
    KeyringBus bus;
    return runInChildProcess(testName, { { "DBUS_SESSION_BUS_ADDRESS", bus.address() } });
}

// Runs the test in a child process on a bus of its own with an unlocked keyring of its own, which
// the child may lock.
inline ChildOutcome runOnAKeyringBus(std::string const& testName)
{
    KeyringBus bus;
    bus.startKeyring();
    return runInChildProcess(testName, { { "DBUS_SESSION_BUS_ADDRESS", bus.address() } });
}

} // namespace vantrel::testing
