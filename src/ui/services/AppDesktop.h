#pragma once

#include "core/platform/Desktop.h"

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
    // An alert still showing goes away. A chooser belongs to the task that awaits it.
    ~AppDesktop() override;

    Task<std::vector<std::filesystem::path>> choose(Page* page, FileChoice choice) override;
    void preview(std::filesystem::path const& file) override;
    bool share(Page& page, std::filesystem::path const& file, std::optional<Rect> anchor) override;
    void alert(AlertStyle style, std::string const& title, std::string const& body) override;
    Task<int> runAsAdministrator(std::string command) override;

    // The chooser open right now, or null.
    GtkFileChooserNative* chooser() const;
    // The alert showing right now, or null.
    GtkWindow* alertWindow() const { return m_alert; }

private:
    GtkWindow* m_alert = nullptr;
};

} // namespace vantrel
