#include "core/app/Updater.h"

#include "core/app/BundleInfo.h"
#include "core/app/Preferences.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace vantrel {

namespace {

std::string trimmedOfSpacesAndTabs(std::string_view text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix)
{
    if (text.size() < suffix.size())
        return false;
    return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

} // namespace

Updater& Updater::shared()
{
    static Updater* updater = new Updater();
    return *updater;
}

Updater::Updater()
{
    auto address = feedAddress(Preferences::shared().string(PreferenceKey::updateFeedURL), BundleInfo::string("UpdateFeedURL"));
    m_updatesConfigured = updatesConfigured(address, BundleInfo::string("UpdatePublicKey"));
}

std::optional<std::string> Updater::feedAddress(
    std::optional<std::string> const& fromPreferences, std::optional<std::string> const& fromBundle)
{
    for (auto const* candidate : { &fromPreferences, &fromBundle }) {
        if (!*candidate)
            continue;
        auto trimmed = trimmedOfSpacesAndTabs(**candidate);
        if (!trimmed.empty())
            return trimmed;
    }
    return std::nullopt;
}

bool Updater::updatesConfigured(std::optional<std::string> const& feedAddress, std::optional<std::string> const& publicKey)
{
    if (!feedAddress || !publicKey)
        return false;
    // GLib reports the scheme in lower case; the scheme as written must be exactly "https".
    if (!feedAddress->starts_with("https:"))
        return false;
    g_autoptr(GUri) uri = g_uri_parse(feedAddress->c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return false;
    char const* host = g_uri_get_host(uri);
    // Host names compare without regard to case, so "EXAMPLE.INVALID" is as reserved as the
    // lower-case form.
    if (!host || !*host || endsWithIgnoringCase(host, ".invalid"))
        return false;
    auto key = trimmedOfSpacesAndTabs(*publicKey);
    return !key.empty() && key.find("PLACEHOLDER") == std::string::npos;
}

} // namespace vantrel
