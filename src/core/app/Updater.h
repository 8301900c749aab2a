#pragma once

#include <optional>
#include <string>

namespace vantrel {

// The software updater. Whether this build can update itself is decided once per run, when the
// shared instance is created at the end of launching; a changed preference counts at the next launch.
class Updater {
public:
    static Updater& shared();

    Updater(Updater const&) = delete;
    Updater& operator=(Updater const&) = delete;

    bool updatesConfigured() const { return m_updatesConfigured; }

    // The first of the candidates (the preference, then the bundle's entry) that is not empty once
    // spaces and tabs are trimmed from both ends, trimmed.
    static std::optional<std::string> feedAddress(
        std::optional<std::string> const& fromPreferences, std::optional<std::string> const& fromBundle);

    // An https address with a real host (not under ".invalid"), and a public signing key that is
    // neither empty nor the placeholder of an unconfigured build.
    static bool updatesConfigured(std::optional<std::string> const& feedAddress, std::optional<std::string> const& publicKey);

private:
    Updater();

    bool m_updatesConfigured = false;
};

} // namespace vantrel
