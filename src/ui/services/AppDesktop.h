#pragma once

#include "core/web/Desktop.h"

#include <gtk/gtk.h>

namespace vantrel {

// The desktop as GTK and libadwaita show it: file choosers through the desktop's portal where
// there is one, the app's preview window, the share popover, message dialogs, and pkexec for the
// administrator step.
class AppDesktop final : public Desktop {
public:
    AppDesktop() = default;
    AppDesktop(AppDesktop const&) = delete;
    AppDesktop& operator=(AppDesktop const&) = delete;
    // A chooser still open is cancelled (its request answered as cancelled); an alert still
    // showing goes away.
    ~AppDesktop() override;

    void chooseFolder(Page* page, std::function<void(std::optional<std::filesystem::path>)> done) override;
    void chooseFiles(Page* page, std::function<void(std::vector<std::filesystem::path>)> done) override;
    void preview(std::filesystem::path const& file) override;
    bool share(Page& page, std::filesystem::path const& file, std::optional<Rect> anchor) override;
    void alert(AlertStyle style, std::string const& title, std::string const& body) override;
    Task<int> runAsAdministrator(std::string command) override;

    // The chooser open right now, or null.
    GtkFileChooserNative* chooser() const { return m_chooser; }
    // The alert showing right now, or null.
    GtkWindow* alertWindow() const { return m_alert; }

private:
    GtkFileChooserNative* openChooser(Page* page, GtkFileChooserAction action, char const* title, char const* accept,
        std::function<void(GtkFileChooser*, bool accepted)> done);

    GtkFileChooserNative* m_chooser = nullptr;
    GtkWindow* m_alert = nullptr;
};

} // namespace vantrel
