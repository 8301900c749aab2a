/*
 * Asks the desktop's file manager over the session bus to show a file selected, and opens a folder
 * instead when that fails. The call is asynchronous: the request travels on the heap to
 * finishReveal, which falls back if there is no reply. The done callback, if given, runs after
 * either outcome, or before the return when no call can be made.
 */
#include "ui/FileManager.h"

#include "core/runtime/Log.h"

#include <gio/gio.h>

#include <string>

namespace vantrel {

namespace {

struct RevealRequest {
    std::filesystem::path file;
    std::function<void()> done;
};

void openNearestFolder(std::filesystem::path const& file)
{
    std::error_code error;
    std::filesystem::path folder = file.parent_path();
    // For /a/b/c.log with /a/b missing this settles on /a. The root is its own parent, which ends
    // the climb.
    while (!folder.empty() && !std::filesystem::is_directory(folder, error) && folder != folder.parent_path())
        folder = folder.parent_path();
    g_autofree char* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (!uri)
        return;
    g_autoptr(GError) failure = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &failure))
        log::warning(std::string("Couldn't open the folder ") + folder.string() + ": " + failure->message);
}

void finishReveal(GObject* source, GAsyncResult* result, gpointer data)
{
    // Takes back ownership released at the call, so the request is freed on return.
    std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
    g_autoptr(GError) failure = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure);
    if (!reply)
        openNearestFolder(request->file);
    if (request->done)
        request->done();
}

} // namespace

void revealInFileManager(std::filesystem::path const& file, std::function<void()> done)
{
    // The path is made absolute because a file URI cannot be built from a relative one.
    auto request = std::make_unique<RevealRequest>(RevealRequest { std::filesystem::absolute(file), std::move(done) });
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    g_autofree char* uri = g_filename_to_uri(request->file.c_str(), nullptr, nullptr);
    if (!bus || !uri) {
        openNearestFolder(request->file);
        if (request->done)
            request->done();
        return;
    }
    char const* uris[] = { uri, nullptr };
    // Without an answer in 10000 milliseconds the call fails and the folder opens instead.
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, finishReveal, request.release());
}

} // namespace vantrel
