#pragma once

#include "core/web/Bridge.h"
#include "core/web/ProcessEnds.h"

#include "core/runtime/GObjectPtr.h"
#include "core/runtime/Signal.h"
#include "core/runtime/TaskScope.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitFileChooserRequest WebKitFileChooserRequest;

namespace vantrel {

class AppDownloads;
class PageInput;
class WebHost;
class WebPolicies;
class WindowMove;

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
    // Lets go of the view made ahead, and so of its web process, when the web app is not shown
    // after all.
    static void dropPrepared();

    // The web view as a widget; the container keeps its own reference until dismantled.
    GtkWidget* widget() const;
    WebKitWebView* webView() const { return m_view.get(); }
    Bridge& bridge() { return *m_bridge; }

    // Unhooks the bridge, the signals and the model's link. The widget stays valid while someone
    // else holds it, but it no longer talks to the shell. Safe to call twice.
    void dismantle();

    // Told, with WebKit's reason in words, when the web process has ended so often that the page
    // is given up instead of reloaded again (see ProcessEnds). Unset, the view stays empty.
    std::function<void(std::string const& reason)> onPageGivenUp;
    // Loads the given-up page again, with the count of ends started afresh.
    void reloadGivenUpPage();

    // The window move that the page's `drag` message asked for has been armed and waits for the
    // pointer to move with the button held.
    bool moveArmed() const;

private:
    void buildView(std::filesystem::path const& webRoot);
    void loadLastPath();
    // The view's own life: its first load, its web process ending, its file inputs.
    void connectViewLife();
    void webProcessEnded(int reason);
    // A file input of the page: the desktop's chooser, answered when the person closes it.
    Task<> answerUpload(GObjectPtr<WebKitFileChooserRequest> request);

    WebHost& m_host;
    NativeServices& m_services;
    GObjectPtr<WebKitWebView> m_view;
    std::shared_ptr<WebPage> m_page;
    std::unique_ptr<Bridge> m_bridge;
    std::unique_ptr<WebPolicies> m_policies;
    std::unique_ptr<AppDownloads> m_downloads;
    std::unique_ptr<WindowMove> m_move;
    std::unique_ptr<PageInput> m_input;
    std::vector<SignalConnection> m_connections;
    ProcessEnds m_processEnds;
    bool m_dismantled = false;
    // Last, so that a chooser still open closes before anything its task uses.
    TaskScope m_tasks;
};

} // namespace vantrel
