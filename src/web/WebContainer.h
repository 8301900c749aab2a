#pragma once

#include "core/web/Bridge.h"
#include "core/web/ProcessEnds.h"

#include "core/runtime/Signal.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace vantrel {

class AppDownloads;
class WebHost;

// The model's and the services' handle on the live web view. It outlives nothing: the container
// detaches it when it is dismantled, and replies that come later find no page.
class WebPage : public Page {
public:
    explicit WebPage(WebKitWebView* view)
        : m_view(view)
    {
    }
    void detach() { m_view = nullptr; }
    // The web view, until the container is dismantled.
    WebKitWebView* view() const { return m_view; }
    // The web view of a page that is one, else null.
    static GtkWidget* widgetOf(Page const* page);

    void evaluate(std::string const& script) override;
    void setZoom(double zoom) override;
    void reload() override;

private:
    WebKitWebView* m_view;
};

// One web view showing the web app, with the shell's scheme, scripts, bridge and policies. The
// root view makes one for each web identity, puts widget() where the page goes, and destroys the
// container (or calls dismantle()) when the identity changes. Main thread only.
class WebContainer {
public:
    WebContainer(WebHost& host, std::filesystem::path const& webRoot,
        NativeServices& services = NativeServices::shared());
    ~WebContainer();
    WebContainer(WebContainer const&) = delete;
    WebContainer& operator=(WebContainer const&) = delete;

    // Starts the web process for the first container ahead of time (before the rest of the user
    // interface loads its styles, say), so it comes up meanwhile. Needs GTK; does nothing when
    // there is no web app or the waiting view's process is already starting.
    static void prepare();
    // Only makes the first container's view, without a web process yet, while the launch waits
    // for what decides whether the web app shows at all.
    static void prepareView();
    // Lets go of the view made ahead, and so of its web process, when the web app is not shown
    // after all.
    static void dropPrepared();

    // The web view as a widget; the container keeps its own reference until dismantled.
    GtkWidget* widget() const;
    WebKitWebView* webView() const { return m_view; }
    Bridge& bridge() { return *m_bridge; }

    // Unhooks the bridge, the signals and the model's link. The widget stays valid while someone
    // else holds it, but it no longer talks to the shell. Safe to call twice.
    void dismantle();

    // Told, with WebKit's reason in words, when the web process has ended so often that the page
    // is given up instead of reloaded again (see ProcessEnds). Unset, the view stays empty.
    std::function<void(std::string const& reason)> onPageGivenUp;
    // Loads the given-up page again, with the count of ends started afresh.
    void reloadGivenUpPage();

    // The file panel the page's upload request opened, while it is open.
    GtkFileChooserNative* fileChooser() const { return m_fileChooser; }

    // The window move that the page's `drag` message asked for has been armed and waits for the
    // pointer to move with the button held.
    bool moveArmed() const { return m_moveArmed; }

private:
    struct Press {
        GdkDevice* device = nullptr;
        guint button = 0;
        double x = 0, y = 0; // in the web view
        GdkEvent* event = nullptr;
    };

    void buildView(std::filesystem::path const& webRoot);
    void connectPolicies();
    void connectDownloads();
    void connectInput();
    void loadLastPath();
    void armMove();
    void pointerMoved(double x, double y, GdkModifierType state, guint32 time);
    void titlebarDoubleClick();
    void webProcessEnded(int reason);
    bool runFileChooser(GObject* request);
    void clearPress();

    WebHost& m_host;
    NativeServices& m_services;
    WebKitWebView* m_view = nullptr;
    std::shared_ptr<WebPage> m_page;
    std::unique_ptr<Bridge> m_bridge;
    std::unique_ptr<AppDownloads> m_appDownloads;
    std::vector<SignalConnection> m_connections;
    std::vector<GtkEventController*> m_controllers;
    GtkFileChooserNative* m_fileChooser = nullptr;
    Press m_press;
    bool m_moveArmed = false;
    ProcessEnds m_processEnds;
    bool m_dismantled = false;
};

} // namespace vantrel
