#pragma once

#include <optional>
#include <string>

namespace vantrel {

// Whether this build can update itself, decided from the update feed address (the UpdateFeedURL
// preference, else the bundle's UpdateFeedURL) and the bundle's UpdatePublicKey.
struct UpdateConfiguration {
    // The first feed address that is not blank, trimmed of spaces and tabs.
    std::optional<std::string> feedURL;
    bool configured = false;
    // Why updates are off, in a few words, when they are.
    std::optional<std::string> reason;
};

UpdateConfiguration updateConfiguration();

} // namespace vantrel
