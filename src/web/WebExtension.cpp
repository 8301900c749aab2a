/*
 * Gives a web context a random mark and shares it with the web process extension, so that stop
 * addresses can be checked against it. useWebExtension has to come first: it stores the mark on
 * the context, names the extension's folder and registers the stop scheme. The later calls look
 * the mark up there and do nothing without one. Stopped addresses arrive through the scheme's
 * handler or openRefusedStop, and both pass them to openStopped.
 */
#include "web/WebExtension.h"

#include "core/platform/BundleInfo.h"
#include "core/runtime/Log.h"
#include "core/runtime/Random.h"
#include "core/platform/Desktop.h"
#include "core/web/TopFrameRequests.h"

#include <webkit/webkit.h>

#include <filesystem>
#include <string>

namespace vantrel {

namespace {

constexpr char markKey[] = "vantrel-stop-mark";

std::filesystem::path extensionFolder()
{
    return BundleInfo::resourcesDirectory() / "web-extensions";
}

void openStopped(std::string const& uri, std::string const& mark)
{
    if (auto address = TopFrameRequests::addressToOpen(uri, mark)) {
        if (auto opened = desktop::openUri(*address); !opened)
            log::warning("Could not open an outside address: " + opened.error());
    }
}

// Every request of the stop scheme fails, so the navigation it stands for ends where it is.
void answerStop(WebKitURISchemeRequest* request, gpointer data)
{
    auto const& mark = *static_cast<std::string const*>(data);
    char const* uri = webkit_uri_scheme_request_get_uri(request);
    openStopped(uri ? uri : "", mark);
    g_autoptr(GError) error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, "Stopped");
    webkit_uri_scheme_request_finish_error(request, error);
}

} // namespace

void setWebExtensionApiOrigin(WebKitWebContext* context, std::string const& apiBase)
{
    auto const* mark = static_cast<char const*>(g_object_get_data(G_OBJECT(context), markKey));
    if (!mark)
        return;
    std::string const origin = TopFrameRequests::originOf(apiBase);
    // This replaces the initialization data as a whole, so the mark has to go in again beside the
    // origin. Processes started later read it; the message below reaches those already running.
    webkit_web_context_set_web_process_extensions_initialization_user_data(context, g_variant_new("(ss)", mark, origin.c_str()));
    webkit_web_context_send_message_to_all_extensions(context,
        webkit_user_message_new(TopFrameRequests::apiOriginMessage, g_variant_new_string(origin.c_str())));
}

void openRefusedStop(WebKitWebContext* context, std::string const& uri)
{
    if (auto const* mark = static_cast<char const*>(g_object_get_data(G_OBJECT(context), markKey)))
        openStopped(uri, mark);
}

bool webExtensionInstalled()
{
    // With an error code the check does not throw: a folder that cannot be read counts as not
    // installed.
    std::error_code error;
    return std::filesystem::is_regular_file(extensionFolder() / "libvantrel-web-extension.so", error);
}

bool useWebExtension(WebKitWebContext* context)
{
    // No random mark has the same outcome as no library: the context gets neither folder nor stop
    // scheme.
    auto mark = kernelRandomHex(24);
    if (!webExtensionInstalled() || !mark) {
        log::warning("The web process extension is missing from " + extensionFolder().string()
            + "; the page's top frame may reach outside pages.");
        return false;
    }
    webkit_web_context_set_web_process_extensions_directory(context, extensionFolder().c_str());
    g_object_set_data_full(G_OBJECT(context), markKey, g_strdup(mark->c_str()), g_free);
    webkit_web_context_set_web_process_extensions_initialization_user_data(context, g_variant_new("(ss)", mark->c_str(), ""));
    // The handler has its own copy of the mark, freed by the last argument, apart from the one
    // stored on the context.
    webkit_web_context_register_uri_scheme(context, TopFrameRequests::stopScheme, answerStop, new std::string(*mark),
        [](gpointer mark) { delete static_cast<std::string*>(mark); });
    return true;
}

} // namespace vantrel
