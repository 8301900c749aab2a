#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vantrel {

// What the updater offers: the new release and the one running now.
struct UpdateOffer {
    std::string version;
    std::string build;
    std::string currentVersion;
    std::string currentBuild;
    // The release notes as plain text, or the address of a notes page (https only).
    std::optional<std::string> releaseNotes;
    std::optional<std::string> releaseNotesURL;
};

enum class UpdateChoice { install, remindLater, skip };

// The updater's windows, drawn by the GTK side (and recorded by tests). Every call comes on the main
// thread; every callback must be called on the main thread, at most once.
class UpdatePresenter {
public:
    virtual ~UpdatePresenter() = default;

    // Offers the update; `choose` gets the person's answer (closing the dialog is "remind me later").
    virtual void offerUpdate(UpdateOffer const& offer, std::function<void(UpdateChoice)> choose) = 0;

    // The download runs: `cancel` stops it. Progress follows until downloadEnded().
    virtual void downloadStarted(std::uint64_t total, std::function<void()> cancel) = 0;
    virtual void downloadProgressed(std::uint64_t received, std::uint64_t total) = 0;
    virtual void downloadEnded() = 0;

    // The answer to a check the person started: nothing newer than the running version.
    virtual void showUpToDate(std::string const& version, std::string const& build) = 0;
    // The answer to a check the person started when the feed lists a newer version that could not
    // be offered safely: `version` as shown to people, `reason` in a few words ("the enclosure is
    // not an https address").
    virtual void showUpdateNotOffered(std::string const& version, std::string const& reason) = 0;
    // Why a check the person started, or an installation, failed, as a sentence.
    virtual void showFailure(std::string const& message) = 0;

    // The package is installed; `restart` quits and starts the new version.
    virtual void offerRestart(std::string const& version, std::function<void()> restart) = 0;
    // A verified download this computer does not install itself: shown in the file manager with a
    // short explanation.
    virtual void showDownloaded(std::filesystem::path const& file, std::string const& explanation) = 0;
};

} // namespace vantrel
