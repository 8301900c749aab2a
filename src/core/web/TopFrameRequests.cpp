/*
 * Decides whether a request may go out and carries a stopped address inside a special one. decide
 * lets through whatever is not a top document, then app schemes and the API's origin, and stops
 * the rest. stopAddress packs the stopped address behind a mark, and addressToOpen unpacks it only
 * when given the same mark.
 */
#include "core/web/TopFrameRequests.h"

#include "core/runtime/Text.h"
#include "core/web/NavigationSchemes.h"

#include <glib.h>

namespace vantrel::TopFrameRequests {

namespace {

constexpr std::string_view stopPrefix = "vantrel-stop://stop/?mark=";

} // namespace

std::string originOf(std::string_view uri)
{
    std::string const text(uri);
    g_autoptr(GUri) parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed || !g_uri_get_host(parsed) || !*g_uri_get_host(parsed))
        return {};
    std::string scheme = NavigationPolicy::schemeOf(text);
    if (scheme != "http" && scheme != "https")
        return {};
    int port = g_uri_get_port(parsed);
    if (port < 0)
        port = scheme == "https" ? 443 : 80;
    g_autofree char* host = g_ascii_strdown(g_uri_get_host(parsed), -1);
    // An IPv6 host comes without its brackets.
    bool const bracketed = std::string_view(host).find(':') != std::string_view::npos;
    // The port is written out even when it is the default, so an https address without a port
    // equals one with :443.
    return scheme + "://" + (bracketed ? "[" : "") + host + (bracketed ? "]" : "") + ":" + std::to_string(port);
}

bool isTopDocument(Request const& request)
{
    if (request.redirectOfTopDocument)
        return true;
    // Without a destination, the only sign of a top document is that the request asks for the
    // page's own address.
    return request.destination.empty() ? request.uri == request.pageUri : request.destination == "document";
}

Verdict decide(Request const& request)
{
    if (!isTopDocument(request))
        return Verdict::send;
    std::string const scheme = NavigationPolicy::schemeOf(request.uri);
    if (NavigationPolicy::isAppScheme(scheme))
        return Verdict::send;
    // originOf gives "" for a mailto address, which would equal an unset apiOrigin and be sent
    // without the first check.
    if (!request.apiOrigin.empty() && originOf(request.uri) == request.apiOrigin)
        return Verdict::send;
    return NavigationPolicy::isOutsideScheme(scheme) ? Verdict::stopAndOpenOutside : Verdict::stop;
}

std::string stopAddress(std::string_view stopped, std::string_view mark)
{
    std::string const text(stopped);
    // Escaping turns & into %26 and = into %3D, so the first "&to=" that addressToOpen finds after
    // a mark of letters and digits is the separator.
    g_autofree char* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
    return std::string(stopPrefix) + std::string(mark) + "&to=" + (escaped ? escaped : "");
}

std::optional<std::string> addressToOpen(std::string_view stopUri, std::string_view mark)
{
    if (mark.empty() || stopUri.substr(0, stopPrefix.size()) != stopPrefix)
        return std::nullopt;
    auto rest = stopUri.substr(stopPrefix.size());
    auto separator = rest.find("&to=");
    if (separator == std::string_view::npos)
        return std::nullopt;
    if (!sameSecret(rest.substr(0, separator), mark))
        return std::nullopt;
    std::string const escaped(rest.substr(separator + 4));
    g_autofree char* address = g_uri_unescape_string(escaped.c_str(), nullptr);
    // A matching mark is not enough: malformed escapes give null, and the unescaped address must
    // still have an outside scheme.
    if (!address || !NavigationPolicy::isOutsideScheme(NavigationPolicy::schemeOf(address)))
        return std::nullopt;
    return std::string(address);
}

} // namespace vantrel::TopFrameRequests
