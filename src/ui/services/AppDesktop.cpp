/*
 * Carries out desktop requests by finding the window they belong to and handing the work to the
 * chooser, preview, share popover, message dialog or pkexec helper. The state it keeps is m_alert,
 * which points at the latest alert until that alert is answered or this object is destroyed.
 */
#include "ui/services/AppDesktop.h"

#include "core/runtime/Program.h"
#include "core/runtime/Signal.h"
#include "ui/services/DesktopNotice.h"
#include "ui/services/FileChooser.h"
#include "ui/services/PreviewWindow.h"
#include "ui/services/SharePopover.h"
#include "web/WebContainer.h"

#include <adwaita.h>

namespace vantrel {

namespace {

// Null when the page has no view, or when its view is not placed in a window at the moment.
GtkWindow* windowOf(Page const* page)
{
    GtkWidget* view = WebPage::widgetOf(page);
    GtkRoot* root = view ? gtk_widget_get_root(view) : nullptr;
    return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

GtkWindow* frontWindow()
{
    GApplication* application = g_application_get_default();
    return application && GTK_IS_APPLICATION(application)
        ? gtk_application_get_active_window(GTK_APPLICATION(application))
        : nullptr;
}

} // namespace

AppDesktop::~AppDesktop()
{
    // m_alert is emptied before the dialog is destroyed, so nothing that runs during the
    // destruction finds the old pointer.
    if (GtkWindow* alert = std::exchange(m_alert, nullptr))
        gtk_window_destroy(alert);
}

Task<std::vector<std::filesystem::path>> AppDesktop::choose(Page* page, FileChoice choice)
{
    // On the window of the page that asked, modal for it; without one, modal for the app.
    GtkWindow* parent = windowOf(page);
    co_return co_await chooseFiles(parent, std::move(choice));
}

GtkFileChooserNative* AppDesktop::chooser() const
{
    return openFileChooser();
}

void AppDesktop::preview(std::filesystem::path const& file)
{
    PreviewWindow::shared().show(file);
}

bool AppDesktop::share(Page& page, std::filesystem::path const& file, std::optional<Rect> anchor)
{
    GtkWidget* view = WebPage::widgetOf(&page);
    // The popover needs a view on screen to point at, so a view that is unplaced or unmapped is
    // refused, and the caller learns it from the false result.
    if (!view || !windowOf(&page) || !gtk_widget_get_mapped(view))
        return false;
    Rect pointing = anchorRectangle(anchor, gtk_widget_get_width(view), gtk_widget_get_height(view));
    SharePopover::shared().show(view, file, pointing);
    return true;
}

void AppDesktop::alert(AlertStyle style, std::string const& title, std::string const& body)
{
    GtkWindow* dialog = notice::presentMessage(frontWindow(), title, body,
        style == AlertStyle::warning ? "vantrel-alert-warning" : "vantrel-alert-informational");
    m_alert = dialog;
    connectForInstanceLifetime<void(AdwMessageDialog*, char const*)>(dialog, "response", [this](AdwMessageDialog* dialog, char const*) {
        // With two alerts open, m_alert names the newer one, and answering the older must leave it
        // alone.
        if (m_alert == GTK_WINDOW(dialog))
            m_alert = nullptr;
    });
}

Task<int> AppDesktop::runAsAdministrator(std::string command)
{
    int status = co_await runWithPkexec(std::move(command));
    co_return status;
}

} // namespace vantrel
