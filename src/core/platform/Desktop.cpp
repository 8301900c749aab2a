#include "core/platform/Desktop.h"

#include "core/runtime/Async.h"
#include "core/runtime/Files.h"
#include "core/runtime/GObjectPtr.h"
#include "core/runtime/Log.h"
#include "core/runtime/TaskScope.h"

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

namespace {

// The desktop's own words for why the default handler could not be started, or none when it was.
std::optional<std::string> launchDefault(std::string const& uri)
{
    g_autoptr(GError) error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return std::nullopt;
    return error ? error->message : "no handler";
}

} // namespace

Result<void> openUri(std::string const& uri)
{
    if (auto failure = launchDefault(uri))
        return Error { "No app on this computer opens it (" + *failure + ")." };
    return {};
}

namespace {

// One GIO call on its way: the callback keeps it alive, so a task that stops waiting leaves it
// nothing to touch.
struct AsyncCall {
    Completion done;
    GObjectPtr<GAsyncResult> result;

    static void finished(GObject*, GAsyncResult* result, gpointer data)
    {
        std::unique_ptr<std::shared_ptr<AsyncCall>> call(static_cast<std::shared_ptr<AsyncCall>*>(data));
        (*call)->result = GObjectPtr<GAsyncResult>::retain(result);
        (*call)->done.complete();
    }
    static gpointer hold(std::shared_ptr<AsyncCall> const& call) { return new std::shared_ptr<AsyncCall>(call); }
};

// org.freedesktop.FileManager1.ShowItems with the one file.
Task<Result<void>> showItems(std::string uri)
{
    auto connecting = std::make_shared<AsyncCall>();
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, AsyncCall::finished, AsyncCall::hold(connecting));
    co_await connecting->done.wait();
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_finish(connecting->result.get(), &error);
    if (!bus)
        co_return Error { error ? error->message : "No session bus" };

    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri.c_str());
    auto calling = std::make_shared<AsyncCall>();
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, AsyncCall::finished,
        AsyncCall::hold(calling));
    co_await calling->done.wait();
    g_autoptr(GVariant) answer = g_dbus_connection_call_finish(bus, calling->result.get(), &error);
    if (!answer)
        co_return Error { error ? error->message : "No answer" };
    co_return Result<void> {};
}

// Opens the folder that holds the file, or, when that does not exist yet (a log before the first
// launch), the nearest folder above it that does; the reason when nothing could.
std::optional<std::string> openContainingFolder(std::filesystem::path const& file)
{
    std::error_code error;
    auto nearest = file.parent_path();
    while (nearest.has_relative_path() && !std::filesystem::is_directory(nearest, error))
        nearest = nearest.parent_path();
    g_autofree char* folder = g_filename_to_uri(nearest.c_str(), nullptr, nullptr);
    if (!folder)
        return "its folder has no address";
    return launchDefault(folder);
}

// Where `revealFile` runs its reveals: for the process, as nobody waits for them.
TaskScope& unwatchedReveals()
{
    static TaskScope* scope = new TaskScope();
    return *scope;
}

Task<> revealAndLog(std::filesystem::path file)
{
    if (auto shown = co_await reveal(file); !shown)
        log::warning("Could not show " + file.string() + ": " + shown.error());
}

} // namespace

Task<Result<void>> reveal(std::filesystem::path file)
{
    g_autofree char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (!uri)
        co_return Error { "Its path cannot be given to a file manager." };
    if (co_await showItems(uri))
        co_return Result<void> {};
    // Without a file manager on the bus, the folder opens with its default handler.
    if (auto failure = openContainingFolder(file))
        co_return Error { "No file manager is running, and no app on this computer opens folders (" + *failure + ")." };
    co_return Result<void> {};
}

void revealFile(std::filesystem::path const& file)
{
    unwatchedReveals().spawn([&] { return revealAndLog(file); });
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
    std::replace_if(name.begin(), name.end(), [](char c) { return !plainCharacter(c, "._-"); }, '_');
    if (name.empty() || name == "." || name == "..")
        name = "attachment";
    if (auto made = ensureDirectory(privateRoot); !made)
        return Error { made.error() };
    removeOldAttachments(privateRoot);
    std::string folder = (privateRoot / "mail-XXXXXX").string();
    if (!mkdtemp(folder.data()))
        return Error { "Could not make a folder for the attachment in " + privateRoot.string() };
    auto plain = std::filesystem::path(folder) / name;
    std::error_code error;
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
