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
    // The release channel ("beta"): only people who chose it are offered the item. None for the
    // releases everyone gets.
    std::optional<std::string> channel;
};

// An item that cannot be offered, and why (a few words, for diagnostics and for the person who
// asked). Its numbers are as the feed gives them; the build number is empty when it is unusable.
struct AppcastRejection {
    std::string version;
    std::string shortVersion;
    std::optional<std::string> channel;
    std::string reason;
};

// The items of a feed that are complete enough to be offered, in feed order, and the others.
struct Appcast {
    std::vector<AppcastItem> items;
    std::vector<AppcastRejection> rejected;
};

// The longest texts read from a feed. Notes and titles past their limit are cut where a character
// ends, with an ellipsis; an address, number or signature past its limit makes the item unusable.
inline constexpr size_t largestFeedNotes = 64 * 1024;
inline constexpr size_t largestFeedTitle = 1024;
inline constexpr size_t largestFeedAddress = 4096;
inline constexpr size_t largestFeedWord = 256;

// Reads an RSS appcast. A document that is not well-formed XML, or not an RSS channel, is an
// error; an item without a build number, an https enclosure, a positive length or a signature is
// rejected. The parser loads no external entity or DTD and touches no network, and no text is
// read through an entity the feed declares: notes and titles leave such a reference out, and a
// field that uses one is missing.
[[nodiscard]] Result<Appcast> parseAppcast(std::string_view document);

// Orders dotted build numbers ("41" < "42" < "42.1" < "100") by their numeric parts; a missing part
// counts as 0. Returns nothing when either is not made of digits and dots.
std::optional<int> compareBuildNumbers(std::string_view left, std::string_view right);

} // namespace vantrel
