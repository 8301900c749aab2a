#pragma once

#include "core/platform/AppHost.h"
#include "core/runtime/Signal.h"

#include <gtk/gtk.h>

#include <map>
#include <vector>

namespace vantrel {

// The running desktop application as the model sees it. The appearance is the style manager's
// colour scheme (forced light, forced dark, or following the system); actions are the
// application's and the front window's; bringing the app forward presents its front window.
class ApplicationHost final : public AppHost {
public:
    explicit ApplicationHost(GtkApplication* application);
    ~ApplicationHost() override;
    ApplicationHost(ApplicationHost const&) = delete;
    ApplicationHost& operator=(ApplicationHost const&) = delete;

    std::optional<Appearance> appearance() const override;
    void setAppearance(std::optional<Appearance>) override;
    void present() override;

    // Presents `window` and makes it the front window.
    void presentWindow(GtkWindow* window);

private:
    GtkWindow* frontWindow() const;
    void setFront(GtkWindow* window);
    void windowAdded(GtkWindow* window);

    GtkApplication* m_application;
    std::vector<SignalConnection> m_connections;
    std::map<GtkWindow*, SignalConnection> m_windowConnections;
    // The window the user last had in front: the last one focused or presented. Focus reaches a
    // presented window only later, through the window manager, so the last presented one counts
    // until then. Held weakly.
    GtkWindow* m_front = nullptr;
};

} // namespace vantrel
