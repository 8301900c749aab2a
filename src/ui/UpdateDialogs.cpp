/*
 * Shows the steps of a software update as message dialogs and passes the person's answers back
 * through callbacks. Every dialog is made by makeDialog() and shown by present(), and those that
 * offer a choice connect their callback with onResponse() in between. The two window members do
 * not own their windows: they are weak pointers that turn null when the window goes. A download
 * has an order: downloadStarted() opens the progress dialog, downloadProgressed() changes it while
 * it exists, and downloadEnded() closes it.
 */
#include "ui/UpdateDialogs.h"

#include "core/runtime/Signal.h"
#include "core/platform/Desktop.h"
#include "web/ReleaseNotesView.h"

#include <adwaita.h>

namespace vantrel {

namespace {

// Points `slot` at `window`, or at nothing when `window` is null; neither closes the window held
// before. GObject stores the slot's address and writes null there when the window goes, so the
// slot must not move while it is registered.
void holdWeakly(GtkWindow*& slot, GtkWidget* window)
{
    // The old registration has to go first, or the end of the old window would clear a slot that
    // already points at the new one.
    if (slot)
        g_object_remove_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
    slot = window ? GTK_WINDOW(window) : nullptr;
    if (slot)
        g_object_add_weak_pointer(G_OBJECT(slot), reinterpret_cast<gpointer*>(&slot));
}

// Version "1.2" with build "45" gives "1.2 (45)"; an empty build, or one equal to the version,
// gives just "1.2".
std::string withBuild(std::string const& version, std::string const& build)
{
    return build.empty() || build == version ? version : version + " (" + build + ")";
}

std::string size(std::uint64_t bytes)
{
    // The units are powers of 1000, so 1500000 bytes read as 1.5 MB. The text is copied into the
    // result before g_autofree releases it.
    g_autofree char* text = g_format_size(bytes);
    return text;
}

// Calls `function` once, with the response's id, when the dialog is answered or closed.
void onResponse(GtkWidget* dialog, std::function<void(std::string const&)> function)
{
    connectForInstanceLifetime<void(AdwMessageDialog*, char const*)>(dialog, "response",
        [function = std::move(function)](AdwMessageDialog*, char const* response) { function(response ? response : ""); });
}

GtkWidget* plainNotes(std::string const& text)
{
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 8);
    gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), 8);
    gtk_text_view_set_top_margin(GTK_TEXT_VIEW(view), 6);
    gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(view), 6);
    // The notes go in as plain text, so any markup in them shows literally; -1 makes GTK read up
    // to the terminating null.
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), text.c_str(), -1);
    gtk_accessible_update_property(GTK_ACCESSIBLE(view), GTK_ACCESSIBLE_PROPERTY_LABEL, "Release notes", -1);
    GtkWidget* scroller = gtk_scrolled_window_new();
    // No sideways scrolling is needed because the text wraps.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), view);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller), 120);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), 240);
    // The box follows the text's height between the two limits above: short notes still get 120
    // pixels, and notes taller than 240 scroll.
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_widget_add_css_class(scroller, "card");
    return scroller;
}

} // namespace

UpdateDialogs::UpdateDialogs(std::function<GtkWindow*()> parent)
    : m_parent(std::move(parent))
{
}

UpdateDialogs::~UpdateDialogs()
{
    // GObject would otherwise write null into these members after they are freed, when a window
    // that outlives this object goes. The windows themselves are not closed here.
    holdWeakly(m_current, nullptr);
    holdWeakly(m_progress, nullptr);
}

GtkWidget* UpdateDialogs::makeDialog(std::string const& heading, std::string const& body)
{
    // The parent is asked for at each dialog, so it can change between two of them. Without one
    // the dialog stands alone and is not modal.
    GtkWindow* parent = m_parent ? m_parent() : nullptr;
    GtkWidget* dialog = adw_message_dialog_new(parent, heading.c_str(), body.c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), parent != nullptr);
    return dialog;
}

void UpdateDialogs::present(GtkWidget* dialog)
{
    // Only the newest dialog is remembered; an earlier one that is still open stays open. The
    // progress dialog is held here and in m_progress at once.
    holdWeakly(m_current, dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

void UpdateDialogs::offerUpdate(UpdateOffer const& offer, std::function<void(UpdateChoice)> choose)
{
    GtkWidget* dialog = makeDialog("A new version of Vantrel Studio is available",
        "Vantrel Studio " + withBuild(offer.version, offer.build) + " is available. You have " + withBuild(offer.currentVersion, offer.currentBuild) + ".");
    AdwMessageDialog* message = ADW_MESSAGE_DIALOG(dialog);
    // A notes address wins over notes text when the offer has both; with neither, the dialog has
    // no extra content.
    if (offer.releaseNotesURL)
        adw_message_dialog_set_extra_child(message, makeReleaseNotesView(*offer.releaseNotesURL));
    else if (offer.releaseNotes)
        adw_message_dialog_set_extra_child(message, plainNotes(*offer.releaseNotes));
    adw_message_dialog_add_responses(message, "skip", "Skip This Version", "later", "Remind Me Later", "install", "Install Update", nullptr);
    adw_message_dialog_set_response_appearance(message, "install", ADW_RESPONSE_SUGGESTED);
    adw_message_dialog_set_default_response(message, "install");
    // Closing the dialog without pressing a button counts as "later", so it neither installs nor
    // skips the version.
    adw_message_dialog_set_close_response(message, "later");
    onResponse(dialog, [choose = std::move(choose)](std::string const& response) {
        // Whatever is not "install" or "skip" means remind later, including the empty string that
        // onResponse() passes for a null response.
        choose(response == "install" ? UpdateChoice::install : response == "skip" ? UpdateChoice::skip : UpdateChoice::remindLater);
    });
    present(dialog);
}

void UpdateDialogs::downloadStarted(std::uint64_t total, std::function<void()> cancel)
{
    GtkWidget* dialog = makeDialog("Downloading Update", "");
    AdwMessageDialog* message = ADW_MESSAGE_DIALOG(dialog);
    // The dialog owns the bar, so this plain pointer is good only while m_progress is set.
    m_progressBar = gtk_progress_bar_new();
    gtk_accessible_update_property(GTK_ACCESSIBLE(m_progressBar), GTK_ACCESSIBLE_PROPERTY_LABEL, "Download progress", -1);
    gtk_widget_set_size_request(m_progressBar, 320, -1);
    adw_message_dialog_set_extra_child(message, m_progressBar);
    adw_message_dialog_add_response(message, "cancel", "Cancel");
    adw_message_dialog_set_close_response(message, "cancel");
    onResponse(dialog, [cancel = std::move(cancel)](std::string const& response) {
        // The dialog closes itself on any response; downloadEnded() closes it when the download ends.
        if (response == "cancel")
            cancel();
    });
    // This comes before setProgress(), which does nothing while m_progress is null; the bar and
    // the text are then filled in before the dialog appears.
    holdWeakly(m_progress, dialog);
    setProgress(0, total);
    present(dialog);
}

void UpdateDialogs::setProgress(std::uint64_t received, std::uint64_t total)
{
    // Cancelling closes the dialog and clears m_progress, so reports that still arrive afterwards
    // are ignored and the bar is not touched.
    if (!m_progress)
        return;
    // A total of 0 gives an empty bar instead of a division by zero. For 1500000 of 6000000 bytes
    // the fraction is 0.25 and the text reads "1.5 MB of 6.0 MB (25 %)".
    double fraction = total ? static_cast<double>(received) / static_cast<double>(total) : 0.0;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(m_progressBar), fraction);
    // The cast cuts off decimals, so 999 of 1000 bytes still reads 99 %.
    auto percent = std::to_string(static_cast<int>(fraction * 100));
    adw_message_dialog_set_body(ADW_MESSAGE_DIALOG(m_progress), (size(received) + " of " + size(total) + " (" + percent + " %)").c_str());
}

void UpdateDialogs::downloadProgressed(std::uint64_t received, std::uint64_t total)
{
    setProgress(received, total);
}

void UpdateDialogs::downloadEnded()
{
    // There is nothing to destroy when the person has already closed the dialog. Destroying a
    // window sends no close request, so this does not run the cancel answer.
    if (m_progress)
        gtk_window_destroy(m_progress);
    m_progressBar = nullptr;
}

void UpdateDialogs::showUpToDate(std::string const& version, std::string const& build)
{
    GtkWidget* dialog = makeDialog("You're up to date", "Vantrel Studio " + withBuild(version, build) + " is the newest version available.");
    adw_message_dialog_add_response(ADW_MESSAGE_DIALOG(dialog), "ok", "OK");
    present(dialog);
}

void UpdateDialogs::showUpdateNotOffered(std::string const& version, std::string const& reason)
{
    // `reason` lands in the middle of a sentence, so it must be a clause without a full stop of
    // its own.
    GtkWidget* dialog = makeDialog("An update could not be offered safely",
        "Vantrel Studio " + version + " is available, but it was not offered because " + reason
            + ". Try again later, or get it from Vantrel Studio's website.");
    adw_message_dialog_add_response(ADW_MESSAGE_DIALOG(dialog), "ok", "OK");
    present(dialog);
}

void UpdateDialogs::showFailure(std::string const& message)
{
    GtkWidget* dialog = makeDialog("Software Update Failed", message);
    adw_message_dialog_add_response(ADW_MESSAGE_DIALOG(dialog), "ok", "OK");
    present(dialog);
}

void UpdateDialogs::offerRestart(std::string const& version, std::function<void()> restart)
{
    GtkWidget* dialog = makeDialog("Vantrel Studio has been updated", "Version " + version + " is installed. Restart Vantrel Studio to use it.");
    AdwMessageDialog* message = ADW_MESSAGE_DIALOG(dialog);
    adw_message_dialog_add_responses(message, "later", "Later", "restart", "Restart Now", nullptr);
    adw_message_dialog_set_response_appearance(message, "restart", ADW_RESPONSE_SUGGESTED);
    adw_message_dialog_set_default_response(message, "restart");
    // Closing the dialog counts as "later", and the handler below then does nothing.
    adw_message_dialog_set_close_response(message, "later");
    onResponse(dialog, [restart = std::move(restart)](std::string const& response) {
        if (response == "restart")
            restart();
    });
    present(dialog);
}

void UpdateDialogs::showDownloaded(std::filesystem::path const& file, std::string const& explanation)
{
    // `explanation` is the whole body; the file's path is not added to it.
    GtkWidget* dialog = makeDialog("Update Downloaded", explanation);
    adw_message_dialog_add_response(ADW_MESSAGE_DIALOG(dialog), "ok", "OK");
    present(dialog);
    desktop::revealFile(file);
}

} // namespace vantrel
