/*
 * Hands addresses, files and folders to the desktop, picks an anchor rectangle within a view, and
 * prepares files for mailing. revealFile asks the file manager over the session bus and falls back
 * to openContainingFolder, which goes through openUri, when there is no bus or the call fails.
 * mailAttachment returns the file itself or a plainly named link or copy in a new folder, after
 * clearing out old ones.
 */
#include "core/web/Desktop.h"

#include "core/runtime/Files.h"
#include "core/runtime/Log.h"

#include <gio/gio.h>

#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <system_error>

namespace vantrel {

Rect anchorRectangle(std::optional<Rect> requested, double viewWidth, double viewHeight)
{
    if (requested) {
        Rect rect = *requested;
        // Widened before the overlap test, so a zero-width rectangle at x = 0 still passes it
        // horizontally; at x = -1 it ends at 0, shares no area, and the centre is used.
        rect.width = std::max(rect.width, 1.0);
        rect.height = std::max(rect.height, 1.0);
        // The rectangle and the view must share some area; touching edges do not count.
        bool meets = rect.x < viewWidth && rect.x + rect.width > 0 && rect.y < viewHeight && rect.y + rect.height > 0;
        if (meets)
            return rect;
    }
    return { viewWidth / 2 - 1, viewHeight / 2 - 1, 2, 2 };
}

} // namespace vantrel

namespace vantrel::desktop {

Result<void> openUri(std::string const& uri)
{
    g_autoptr(GError) error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return Error { error ? error->message : "No application opens this address" };
    return {};
}

namespace {

// The folder that holds the file, or, when that does not exist yet (a log before the first launch),
// the nearest folder above it that does.
void openContainingFolder(std::filesystem::path const& file)
{
    std::error_code error;
    auto nearest = file.parent_path();
    // The root has no relative part, so the climb ends there. A failed check counts as no
    // directory: with /a/b missing, /a/b/c.log opens /a.
    while (nearest.has_relative_path() && !std::filesystem::is_directory(nearest, error))
        nearest = nearest.parent_path();
    g_autofree char* folder = g_filename_to_uri(nearest.c_str(), nullptr, nullptr);
    if (!folder)
        return;
    if (auto opened = openUri(folder); !opened)
        log::warning("Could not open the folder of a file: " + opened.error());
}

} // namespace

void revealFile(std::filesystem::path const& file)
{
    g_autofree char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (!uri)
        return;
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        // On the other path g_variant_new consumes the builder; here it is not reached, so the
        // items are freed by hand.
        g_variant_builder_clear(&items);
        openContainingFolder(file);
        return;
    }
    // The call outlives this function, so the callback gets its own copy of the path and frees it
    // through the unique_ptr, whether or not an answer came.
    auto* pending = new std::filesystem::path(file);
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::filesystem::path> file(static_cast<std::filesystem::path*>(data));
            g_autoptr(GError) error = nullptr;
            g_autoptr(GVariant) answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (!answer)
                openContainingFolder(*file);
        },
        pending);
}

namespace {

bool plainCharacter(char c, std::string_view extra)
{
    return g_ascii_isalnum(c) || extra.find(c) != std::string_view::npos;
}

// Attachments are read when the mail is sent, which may be long after the mail program opened.
void removeOldAttachments(std::filesystem::path const& root)
{
    std::error_code error;
    auto const now = std::filesystem::file_time_type::clock::now();
    for (auto const& entry : std::filesystem::directory_iterator(root, error)) {
        if (entry.path().filename().string().rfind("mail-", 0) != 0 || !entry.is_directory(error))
            continue;
        // Adding an entry updates a folder's write time, so this measures how long ago the
        // attachment was put there, not the age of the original file.
        if (now - entry.last_write_time(error) > std::chrono::hours(24))
            std::filesystem::remove_all(entry.path(), error);
    }
}

} // namespace

Result<std::filesystem::path> mailAttachment(std::filesystem::path const& file, std::filesystem::path const& privateRoot)
{
    std::string const text = file.string();
    if (std::all_of(text.begin(), text.end(), [](char c) { return plainCharacter(c, " /._-+@"); }))
        return file;
    std::string name = file.filename().string();
    // Stricter than the path test above: spaces, + and @ are replaced too. It works byte by byte,
    // so Ü, two bytes in UTF-8, gives two underscores and "Ü (1).pdf" becomes "____1_.pdf".
    std::replace_if(name.begin(), name.end(), [](char c) { return !plainCharacter(c, "._-"); }, '_');
    if (name.empty() || name == "." || name == "..")
        name = "attachment";
    if (auto made = ensureDirectory(privateRoot); !made)
        return Error { made.error() };
    removeOldAttachments(privateRoot);
    std::string folder = (privateRoot / "mail-XXXXXX").string();
    // mkdtemp needs the parent folder to exist and writes the final name over the X's in place. A
    // new folder per attachment keeps files with the same cleaned name apart.
    if (!mkdtemp(folder.data()))
        return Error { "Could not make a folder for the attachment in " + privateRoot.string() };
    auto plain = std::filesystem::path(folder) / name;
    std::error_code error;
    // A hard link duplicates no data but cannot cross file systems; when it fails, the file is
    // copied instead.
    std::filesystem::create_hard_link(file, plain, error);
    if (error) {
        error.clear();
        std::filesystem::copy_file(file, plain, error);
    }
    if (error)
        return Error { "Could not attach " + file.filename().string() + ": " + error.message() };
    return plain;
}

std::filesystem::path mailAttachmentRoot()
{
    return userCacheDirectory() / "vantrel-studio" / "mail";
}

} // namespace vantrel::desktop
