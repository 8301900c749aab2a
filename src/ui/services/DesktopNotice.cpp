/*
 * Opens addresses and files for the app's controls and turns a failure into a logged warning and a
 * message dialog. openUri has its answer at once, while reveal runs as a task in a scope that
 * lasts for the process; both report through tell. One notice at most is tracked, in current(),
 * and tell replaces it.
 */
#include "ui/services/DesktopNotice.h"

#include "core/runtime/GObjectPtr.h"
#include "core/runtime/Log.h"
#include "core/runtime/Signal.h"
#include "core/runtime/TaskScope.h"
#include "core/platform/Desktop.h"

#include <adwaita.h>

namespace vantrel::notice {

namespace {

GtkWindow*& current()
{
    static GtkWindow* notice = nullptr;
    return notice;
}

// A control that has left its window is treated like no control: the application's active window
// is used, or null when there is none.
GtkWindow* windowFor(GtkWidget* control)
{
    GtkRoot* root = control ? gtk_widget_get_root(control) : nullptr;
    if (root && GTK_IS_WINDOW(root))
        return GTK_WINDOW(root);
    GApplication* application = g_application_get_default();
    return application && GTK_IS_APPLICATION(application) ? gtk_application_get_active_window(GTK_APPLICATION(application)) : nullptr;
}

// The reveals under way for controls; they end with the process, as the controls' windows may.
TaskScope& reveals()
{
    static TaskScope* scope = new TaskScope();
    return *scope;
}

// The parameters are taken by value so that the coroutine owns them after reveal has returned; the
// reference on the control keeps it usable for tell after the wait.
Task<> revealFor(GObjectPtr<GtkWidget> control, std::filesystem::path file, std::string what)
{
    auto shown = co_await desktop::reveal(file);
    if (!shown)
        tell(control.get(), "Could not show " + what, shown.error());
}

} // namespace

void tell(GtkWidget* control, std::string const& heading, std::string const& reason)
{
    log::warning(heading + ": " + reason);
    // The old notice goes before windowFor runs, so it cannot be picked as the active window and
    // become the parent of its replacement.
    if (GtkWindow* previous = std::exchange(current(), nullptr))
        gtk_window_destroy(previous);
    GtkWindow* dialog = presentMessage(windowFor(control), heading, reason, "vantrel-alert-warning");
    current() = dialog;
    connectForInstanceLifetime<void(AdwMessageDialog*, char const*)>(dialog, "response", [](AdwMessageDialog* answered, char const*) {
        // The comparison keeps a late answer to a replaced notice from clearing the newer one.
        if (current() == GTK_WINDOW(answered))
            current() = nullptr;
    });
}

GtkWindow* presentMessage(GtkWindow* parent, std::string const& heading, std::string const& body, char const* styleClass)
{
    GtkWidget* dialog = adw_message_dialog_new(parent, heading.c_str(), body.c_str());
    adw_message_dialog_add_response(ADW_MESSAGE_DIALOG(dialog), "ok", "OK");
    adw_message_dialog_set_default_response(ADW_MESSAGE_DIALOG(dialog), "ok");
    // Closing the dialog without the button also gives the "ok" response, so the callers' response
    // handlers run either way and drop their pointers.
    adw_message_dialog_set_close_response(ADW_MESSAGE_DIALOG(dialog), "ok");
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_widget_add_css_class(dialog, styleClass);
    gtk_window_present(GTK_WINDOW(dialog));
    return GTK_WINDOW(dialog);
}

void openUri(GtkWidget* control, std::string const& uri, std::string const& what)
{
    if (auto opened = desktop::openUri(uri); !opened)
        tell(control, "Could not open " + what, opened.error());
}

void reveal(GtkWidget* control, std::filesystem::path const& file, std::string const& what)
{
    auto held = GObjectPtr<GtkWidget>::retain(control);
    reveals().spawn([&] { return revealFor(std::move(held), file, what); });
}

GtkWindow* shown()
{
    return current();
}

} // namespace vantrel::notice
