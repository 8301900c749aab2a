#include "ui/services/AppDesktop.h"

#include "core/runtime/Program.h"
#include "core/runtime/Signal.h"
#include "ui/services/PreviewWindow.h"
#include "ui/services/SharePopover.h"
#include "web/WebContainer.h"

#include <adwaita.h>

namespace vantrel {

namespace {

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
    if (GtkFileChooserNative* chooser = m_chooser) {
        gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser));
        g_signal_emit_by_name(chooser, "response", GTK_RESPONSE_CANCEL);
    }
    if (GtkWindow* alert = std::exchange(m_alert, nullptr))
        gtk_window_destroy(alert);
}

GtkFileChooserNative* AppDesktop::openChooser(Page* page, GtkFileChooserAction action, char const* title,
    char const* accept, std::function<void(GtkFileChooser*, bool accepted)> done)
{
    // On the window of the page that asked, modal for it; without one, modal for the app.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title, windowOf(page), action, accept, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    m_chooser = chooser;
    connectForInstanceLifetime<void(GtkNativeDialog*, int)>(chooser, "response",
        [this, done = std::move(done)](GtkNativeDialog* dialog, int response) {
            if (m_chooser == GTK_FILE_CHOOSER_NATIVE(dialog))
                m_chooser = nullptr;
            done(GTK_FILE_CHOOSER(dialog), response == GTK_RESPONSE_ACCEPT);
            gtk_native_dialog_destroy(dialog);
            g_object_unref(dialog);
        });
    return chooser;
}

void AppDesktop::chooseFolder(Page* page, std::function<void(std::optional<std::filesystem::path>)> done)
{
    auto* chooser = openChooser(page, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Choose a Folder", "Choose",
        [done = std::move(done)](GtkFileChooser* chooser, bool accepted) {
            g_autoptr(GFile) file = accepted ? gtk_file_chooser_get_file(chooser) : nullptr;
            g_autofree char* path = file ? g_file_get_path(file) : nullptr;
            done(path ? std::optional<std::filesystem::path>(path) : std::nullopt);
        });
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void AppDesktop::chooseFiles(Page* page, std::function<void(std::vector<std::filesystem::path>)> done)
{
    auto* chooser = openChooser(page, GTK_FILE_CHOOSER_ACTION_OPEN, "Add Files", "Add",
        [done = std::move(done)](GtkFileChooser* chooser, bool accepted) {
            std::vector<std::filesystem::path> paths;
            g_autoptr(GListModel) files = accepted ? gtk_file_chooser_get_files(chooser) : nullptr;
            for (guint i = 0; files && i < g_list_model_get_n_items(files); ++i) {
                g_autoptr(GFile) file = G_FILE(g_list_model_get_item(files, i));
                if (g_autofree char* path = g_file_get_path(file))
                    paths.emplace_back(path);
            }
            done(std::move(paths));
        });
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void AppDesktop::preview(std::filesystem::path const& file)
{
    PreviewWindow::shared().show(file);
}

bool AppDesktop::share(Page& page, std::filesystem::path const& file, std::optional<Rect> anchor)
{
    GtkWidget* view = WebPage::widgetOf(&page);
    if (!view || !windowOf(&page) || !gtk_widget_get_mapped(view))
        return false;
    Rect pointing = anchorRectangle(anchor, gtk_widget_get_width(view), gtk_widget_get_height(view));
    SharePopover::shared().show(view, file, pointing);
    return true;
}

void AppDesktop::alert(AlertStyle style, std::string const& title, std::string const& body)
{
    GtkWidget* dialog = adw_message_dialog_new(frontWindow(), title.c_str(), body.c_str());
    adw_message_dialog_add_response(ADW_MESSAGE_DIALOG(dialog), "ok", "OK");
    adw_message_dialog_set_default_response(ADW_MESSAGE_DIALOG(dialog), "ok");
    adw_message_dialog_set_close_response(ADW_MESSAGE_DIALOG(dialog), "ok");
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_widget_add_css_class(dialog, style == AlertStyle::warning ? "vantrel-alert-warning" : "vantrel-alert-informational");
    m_alert = GTK_WINDOW(dialog);
    connectForInstanceLifetime<void(AdwMessageDialog*, char const*)>(dialog, "response", [this](AdwMessageDialog* dialog, char const*) {
        if (m_alert == GTK_WINDOW(dialog))
            m_alert = nullptr;
    });
    gtk_window_present(GTK_WINDOW(dialog));
}

Task<int> AppDesktop::runAsAdministrator(std::string command)
{
    int status = co_await runWithPkexec(std::move(command));
    co_return status;
}

} // namespace vantrel
