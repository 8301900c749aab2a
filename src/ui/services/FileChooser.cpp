/*
 * Shows a native file chooser from a coroutine and gives back the chosen local paths. chooseFiles
 * lists the chooser in openChoosers, waits for the response handler to complete `answered`, and
 * returns what the handler stored. The list holds plain pointers, so a chooser must leave it
 * before it is destroyed; Shown sees to that when the task is abandoned.
 */
#include "ui/services/FileChooser.h"

#include "core/runtime/Async.h"
#include "core/runtime/GObjectPtr.h"
#include "core/runtime/Signal.h"

#include <algorithm>

namespace vantrel {

namespace {

std::vector<GtkFileChooserNative*>& openChoosers()
{
    static std::vector<GtkFileChooserNative*> open;
    return open;
}

// Removing a chooser that is no longer listed does nothing, so the response handler and Shown may
// both call this for the same one.
void forget(GtkFileChooserNative* chooser)
{
    auto& open = openChoosers();
    open.erase(std::remove(open.begin(), open.end(), chooser), open.end());
}

// Closes the chooser when the task that shows it ends, however it ends.
struct Shown {
    GtkFileChooserNative* chooser;
    ~Shown()
    {
        forget(chooser);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
    }
};

std::vector<std::filesystem::path> chosenPaths(GtkFileChooser* chooser)
{
    std::vector<std::filesystem::path> paths;
    g_autoptr(GListModel) files = gtk_file_chooser_get_files(chooser);
    for (guint i = 0; files && i < g_list_model_get_n_items(files); ++i) {
        g_autoptr(GFile) file = G_FILE(g_list_model_get_item(files, i));
        // An item without a local path, such as one on a remote location, gives null here and is
        // left out.
        if (g_autofree char* path = g_file_get_path(file))
            paths.emplace_back(path);
    }
    return paths;
}

} // namespace

GtkFileChooserNative* openFileChooser()
{
    auto const& open = openChoosers();
    return open.empty() ? nullptr : open.back();
}

Task<std::vector<std::filesystem::path>> chooseFiles(GtkWindow* parent, FileChoice choice)
{
    bool const folder = choice.items == FileChoice::Items::folder;
    // GTK does not own a native dialog as it owns a window, so this reference is what keeps the
    // chooser alive during the wait.
    auto chooser = GObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
        choice.title.empty() ? nullptr : choice.title.c_str(), parent,
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        choice.accept.empty() ? nullptr : choice.accept.c_str(), nullptr));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser.get()), choice.multiple);
    if (folder)
        gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser.get()), choice.createFolders);

    Completion answered;
    std::vector<std::filesystem::path> chosen;
    // The task resumes on a later turn of the loop (Completion never resumes inside `complete`),
    // so this handler has returned before the task ends and disconnects it.
    auto answer = connectSignal<void(GtkNativeDialog*, int)>(chooser.get(), "response",
        [&answered, &chosen](GtkNativeDialog* dialog, int response) {
            // The first response decides; a later one must not change `chosen` or complete the
            // wait twice.
            if (answered.done())
                return;
            forget(GTK_FILE_CHOOSER_NATIVE(dialog));
            // With another response, such as cancel, `chosen` stays empty, and that is how the
            // caller sees a cancelled choice.
            if (response == GTK_RESPONSE_ACCEPT)
                chosen = chosenPaths(GTK_FILE_CHOOSER(dialog));
            answered.complete();
        });
    // Declared after `chooser` and `answer`, so it is destroyed before them: the dialog closes
    // while its reference is still held.
    Shown shown { chooser.get() };
    openChoosers().push_back(chooser.get());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser.get()));
    co_await answered.wait();
    co_return chosen;
}

} // namespace vantrel
