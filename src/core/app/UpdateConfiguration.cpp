/*
 * Decides whether updates are on and, if not, gives the first reason found. updateConfiguration()
 * picks a feed address, checks its form and then looks at the public key, stopping at the first
 * problem, so "configured" turns true only after each check has passed. The address stays in the
 * result even when it is refused, which lets a report show what was rejected. The key is checked
 * only for being blank or a placeholder; whether it can be parsed is left to the Updater
 * constructor.
 */
#include "core/app/UpdateConfiguration.h"

#include "core/platform/BundleInfo.h"
#include "core/platform/Preferences.h"
#include "core/runtime/Text.h"

#include <glib.h>

namespace vantrel {

namespace {

std::optional<std::string> feedAddress()
{
    // The preference comes before the bundle's value. One that holds only spaces or tabs counts as
    // unset and falls through to the bundle.
    for (auto const& candidate : { Preferences::shared().string(PreferenceKey::updateFeedURL), BundleInfo::string("UpdateFeedURL") }) {
        if (!candidate)
            continue;
        if (auto address = std::string(trimmed(*candidate, spacesAndTabs)); !address.empty())
            return address;
    }
    return std::nullopt;
}

std::optional<std::string> feedProblem(std::string const& address)
{
    g_autoptr(GUri) uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return "the update feed address is not a valid URL";
    // The scheme as written: GUri lowers its case, and only a plain "https" counts.
    if (address.substr(0, address.find(':')) != "https")
        return "the update feed address is not https";
    char const* host = g_uri_get_host(uri);
    if (!host || !*host)
        return "the update feed address has no host";
    // Host names ignore letter case, so "EXAMPLE.INVALID" is as reserved as the lower-case form.
    g_autofree gchar* lowered = g_ascii_strdown(host, -1);
    if (std::string_view(lowered).ends_with(".invalid"))
        return "the update feed's host ends with .invalid";
    return std::nullopt;
}

} // namespace

UpdateConfiguration updateConfiguration()
{
    UpdateConfiguration configuration;
    configuration.feedURL = feedAddress();
    if (!configuration.feedURL) {
        configuration.reason = "no update feed configured";
        return configuration;
    }
    // The assignment is the test: feedProblem() gives nothing for a good address, which leaves the
    // reason empty and lets the checks go on.
    if ((configuration.reason = feedProblem(*configuration.feedURL)))
        return configuration;
    auto key = std::string(trimmed(BundleInfo::string("UpdatePublicKey").value_or(""), spacesAndTabs));
    if (key.empty()) {
        configuration.reason = "no update public key";
        return configuration;
    }
    if (key.find("PLACEHOLDER") != std::string::npos) {
        configuration.reason = "the update public key is a placeholder";
        return configuration;
    }
    configuration.configured = true;
    return configuration;
}

} // namespace vantrel
