#pragma once

#include "core/app/updates/UpdatePresenter.h"

#include <gtk/gtk.h>

#include <functional>

namespace vantrel {

// The updater's windows, in libadwaita: the offer with its release notes, the download's progress,
// the answer to a check the person started, the restart after an installation and failures. Each
// opens over the window `parent` gives at that moment (the main window), or on its own without one.
class UpdateDialogs final : public UpdatePresenter {
public:
    explicit UpdateDialogs(std::function<GtkWindow*()> parent);
    ~UpdateDialogs() override;
    UpdateDialogs(UpdateDialogs const&) = delete;
    UpdateDialogs& operator=(UpdateDialogs const&) = delete;

    void offerUpdate(UpdateOffer const& offer, std::function<void(UpdateChoice)> choose) override;
    void downloadStarted(std::uint64_t total, std::function<void()> cancel) override;
    void downloadProgressed(std::uint64_t received, std::uint64_t total) override;
    void downloadEnded() override;
    void showUpToDate(std::string const& version, std::string const& build) override;
    void showUpdateNotOffered(std::string const& version, std::string const& reason) override;
    void showFailure(std::string const& message) override;
    void offerRestart(std::string const& version, std::function<void()> restart) override;
    void showDownloaded(std::filesystem::path const& file, std::string const& explanation) override;

    // The dialog shown last, while it is open (for tests).
    GtkWindow* currentDialog() const { return m_current; }

private:
    GtkWidget* makeDialog(std::string const& heading, std::string const& body);
    void present(GtkWidget* dialog);
    void setProgress(std::uint64_t received, std::uint64_t total);

    std::function<GtkWindow*()> m_parent;
    GtkWindow* m_current = nullptr; // weak
    GtkWindow* m_progress = nullptr; // weak
    GtkWidget* m_progressBar = nullptr; // inside m_progress
};

} // namespace vantrel
