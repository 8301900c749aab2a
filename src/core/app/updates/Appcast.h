#pragma once

#include "core/runtime/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// One release entry of the update feed (an RSS channel's item), as the feed states it. Nothing in
// it is trusted yet: the download it names is checked against its length and signature before use.
struct AppcastItem {
    std::string title;
    // The build number that orders releases, and the version shown to people.
    std::string version;
    std::string shortVersion;
    std::string enclosureURL;
    std::uint64_t length = 0;
    std::string type;
    // Base64 Ed25519 signature over the whole download.
    std::string signature;
    std::optional<std::string> releaseNotesURL;
    std::optional<std::string> description;
};

// The items of a feed that are complete enough to be offered, in feed order, and why the others
// were left out (one line each, for diagnostics).
struct Appcast {
    std::vector<AppcastItem> items;
    std::vector<std::string> rejected;
};

// Reads an RSS appcast. A document that is not well-formed XML, or not an RSS channel, is an
// error; an item without a build number, an https enclosure, a positive length or a signature is
// rejected. The parser loads no external entity or DTD and touches no network.
[[nodiscard]] Result<Appcast> parseAppcast(std::string_view document);

// Orders dotted build numbers ("41" < "42" < "42.1" < "100") by their numeric parts; a missing part
// counts as 0. Returns nothing when either is not made of digits and dots.
std::optional<int> compareBuildNumbers(std::string_view left, std::string_view right);

} // namespace vantrel
