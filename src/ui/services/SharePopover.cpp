/*
 * Puts a small menu of share actions on a web view and runs the one clicked. show() takes down the
 * popover still open, builds a button for each action, hooks up the signals that end the popover,
 * and pops it up last. m_popover marks the current one: dismiss() empties it before touching the
 * widget, and the "closed" handler compares against it, so an old popover cannot take down a new
 * one. The actions keep copies of the path because they run after show() has returned.
 */
#include "ui/services/SharePopover.h"

#include "core/runtime/GObjectPtr.h"
#include "core/runtime/Program.h"
#include "core/runtime/Signal.h"
#include "ui/services/DesktopNotice.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace vantrel {

namespace {

void copyFile(GtkWidget* view, std::filesystem::path const& file)
{
    g_autoptr(GFile) location = g_file_new_for_path(file.c_str());
    GSList* files = g_slist_prepend(nullptr, location);
    gdk_clipboard_set(gtk_widget_get_clipboard(view), GDK_TYPE_FILE_LIST, files);
    // The clipboard holds its own copy of the list and its own reference to the file. This frees
    // just the list links; `location` is released when the function returns.
    g_slist_free(files);
}

void copyPath(GtkWidget* view, std::filesystem::path const& file)
{
    gdk_clipboard_set_text(gtk_widget_get_clipboard(view), file.c_str());
}

void openWith(GtkWidget* view, std::filesystem::path const& file)
{
    auto* parent = GTK_WINDOW(gtk_widget_get_root(view));
    g_autoptr(GFile) location = g_file_new_for_path(file.c_str());
    GtkWidget* chooser = gtk_app_chooser_dialog_new(parent, GTK_DIALOG_MODAL, location);
    connectForInstanceLifetime<void(GtkDialog*, int)>(chooser, "response", [file](GtkDialog* dialog, int response) {
        if (response == GTK_RESPONSE_OK) {
            g_autoptr(GAppInfo) app = gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog));
            g_autoptr(GFile) chosen = g_file_new_for_path(file.c_str());
            GList* files = g_list_prepend(nullptr, chosen);
            g_autoptr(GError) error = nullptr;
            // `app` is null when no app is selected, and then nothing is launched. The notice goes
            // to the dialog's parent window because the dialog itself is destroyed just below.
            if (app && !g_app_info_launch(app, files, nullptr, &error))
                notice::tell(GTK_WIDGET(gtk_window_get_transient_for(GTK_WINDOW(dialog))),
                    "Could not open “" + file.filename().string() + "”", std::string(error ? error->message : "The app did not start") + ".");
            g_list_free(files);
        }
        gtk_window_destroy(GTK_WINDOW(dialog));
    });
    gtk_window_present(GTK_WINDOW(chooser));
}

// The desktop's mail client, with the file attached, through xdg-email.
Task<> sendByEmail(GObjectPtr<GtkWidget> view, std::filesystem::path file)
{
    std::string const heading = "Could not send “" + file.filename().string() + "” by email";
    auto attachment = desktop::mailAttachment(file, desktop::mailAttachmentRoot());
    if (!attachment) {
        notice::tell(view.get(), heading, attachment.error());
        co_return;
    }
    ProgramRun run;
    run.executable = "/usr/bin/xdg-email";
    run.arguments = { "--attach", attachment->string() };
    run.environment = currentEnvironment();
    auto result = co_await runProgram(std::move(run));
    if (result.succeeded())
        co_return;
    // The helper's own words name the tool it missed or the program that refused.
    std::string words = result.errorOutput;
    // Trailing line breaks would split the sentence: "no tool\n" ends up as " (no tool)". If only
    // whitespace came back, the brackets are left out.
    while (!words.empty() && g_ascii_isspace(words.back()))
        words.pop_back();
    notice::tell(view.get(), heading, "No mail program on this computer took it" + (words.empty() ? std::string() : " (" + words + ")") + ".");
}

} // namespace

SharePopover& SharePopover::shared()
{
    static SharePopover* popover = new SharePopover();
    return *popover;
}

void SharePopover::dismiss()
{
    m_viewGone.disconnect();
    // The member is emptied before the popdown because popping down fires "closed" at once. The
    // handler from show() then sees a different popover and schedules no second dismissal.
    if (GtkPopover* popover = std::exchange(m_popover, nullptr)) {
        gtk_popover_popdown(popover);
        gtk_widget_unparent(GTK_WIDGET(popover));
        // Gives back the reference show() took, which keeps the popover alive through the
        // unparenting.
        g_object_unref(popover);
    }
}

void SharePopover::show(GtkWidget* view, std::filesystem::path const& file, Rect anchor)
{
    dismiss();
    GtkWidget* popover = gtk_popover_new();
    g_object_ref_sink(popover);
    m_popover = GTK_POPOVER(popover);
    gtk_widget_add_css_class(popover, "menu");
    gtk_widget_add_css_class(popover, "vantrel-share");

    GtkWidget* list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    struct Choice {
        char const* label;
        std::function<void()> act;
    };
    std::vector<Choice> choices = {
        { "Copy", [view, file] { copyFile(view, file); } },
        { "Copy Path", [view, file] { copyPath(view, file); } },
        { "Open With…", [view, file] { openWith(view, file); } },
        { "Send by Email…", [this, view, file] {
             // Mail waits for another program, so it runs as a task and holds a reference to the
             // view, which it needs later to report a failure.
             m_tasks.spawn([&] { return sendByEmail(GObjectPtr<GtkWidget>::retain(view), file); });
         } },
    };
    for (auto& choice : choices) {
        GtkWidget* button = gtk_button_new_with_label(choice.label);
        gtk_widget_add_css_class(button, "flat");
        if (GtkWidget* label = gtk_button_get_child(GTK_BUTTON(button)))
            gtk_label_set_xalign(GTK_LABEL(label), 0);
        connectForInstanceLifetime<void(GtkButton*)>(button, "clicked", [this, act = std::move(choice.act)](GtkButton*) {
            // The popover goes first, so a dialog the choice opens is not stacked under it.
            GtkPopover* shown = m_popover;
            // This hides the popover but leaves it on the view until the idle callback below, so
            // the button and its action still exist while the action runs.
            if (shown)
                gtk_popover_popdown(shown);
            act();
        });
        gtk_box_append(GTK_BOX(list), button);
    }
    gtk_popover_set_child(m_popover, list);

    gtk_widget_set_parent(popover, view);
    // A web view that goes away (a rebuilt page) takes its popover with it.
    m_viewGone = connectSignal<void(GtkWidget*)>(view, "unrealize", [this](GtkWidget*) { dismiss(); });
    // GTK wants whole pixels, here at least 1 wide and high: x 10.6 with width 0 becomes 10 and 1.
    GdkRectangle pointing { static_cast<int>(std::floor(anchor.x)), static_cast<int>(std::floor(anchor.y)),
        std::max(1, static_cast<int>(std::ceil(anchor.width))), std::max(1, static_cast<int>(std::ceil(anchor.height))) };
    gtk_popover_set_pointing_to(m_popover, &pointing);
    // Above the rectangle, as the page's share button expects; GTK flips it when there is no room.
    gtk_popover_set_position(m_popover, GTK_POS_TOP);
    connectForInstanceLifetime<void(GtkPopover*)>(popover, "closed", [this](GtkPopover* closed) {
        if (closed != m_popover)
            return;
        // Unparenting inside its own signal would pull the popover away under GTK's feet.
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer data) -> gboolean {
            // By now the popover may be gone already, or a new one may be open; one that is
            // visible is left alone.
            auto* self = static_cast<SharePopover*>(data);
            if (self->m_popover && !gtk_widget_get_visible(GTK_WIDGET(self->m_popover)))
                self->dismiss();
            return G_SOURCE_REMOVE;
        }, this, nullptr);
    });
    gtk_popover_popup(m_popover);
}

} // namespace vantrel
