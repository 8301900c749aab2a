#include "web/WebContainer.h"

#include "core/platform/WebHost.h"
#include "core/runtime/Files.h"
#include "core/runtime/Log.h"
#include "core/runtime/Memory.h"
#include "core/runtime/Signal.h"
#include "core/web/AppSchemeHandler.h"
#include "core/platform/Desktop.h"
#include "web/AppDownloads.h"
#include "web/AppScheme.h"
#include "web/PageGuards.h"
#include "web/PageInput.h"
#include "web/WebExtension.h"
#include "web/WebPolicies.h"
#include "web/WindowChrome.h"

#include <webkit/webkit.h>

#include <string>
#include <utility>

namespace vantrel {

void WebPage::evaluate(std::string const& script)
{
    // A detached page has no view, so late replies end here quietly. The length is passed along,
    // so the script is not measured by its terminator, and with no callback its result and any
    // script error are dropped.
    if (m_view)
        webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
            nullptr, nullptr, nullptr, nullptr);
}

void WebPage::setZoom(double zoom)
{
    if (m_view)
        webkit_web_view_set_zoom_level(m_view, zoom);
}

void WebPage::reload()
{
    if (m_view)
        webkit_web_view_reload(m_view);
}

GtkWidget* WebPage::widgetOf(Page const* page)
{
    // The cast gives null for a null page and for a page of another kind, so these two and a
    // detached page all come out as nullptr.
    auto const* web = dynamic_cast<WebPage const*>(page);
    return web && web->m_view ? GTK_WIDGET(web->m_view) : nullptr;
}

namespace {

// How long after the first page has loaded its first frames and messages are done with, in
// milliseconds (within a few tens here).
constexpr guint startUpSettled = 500;

WebKitNetworkSession* appNetworkSession()
{
    // Made on the first call and kept for the rest of the process, so cookies and storage carry
    // over from one container to the next. Because the session is shared, its signals also report
    // what other views do, and a handler on it has to check which view is meant.
    static WebKitNetworkSession* session = [] {
        auto data = userDataDirectory() / "vantrel-studio" / "webkit";
        auto cache = userCacheDirectory() / "vantrel-studio";
        // Private folders where they can be made; WebKit makes any that are missing itself.
        (void)ensureDirectory(data);
        (void)ensureDirectory(cache);
        return webkit_network_session_new(data.c_str(), cache.c_str());
    }();
    return session;
}

std::string appAddress(std::string path)
{
    // The path gets a leading slash when it lacks one: `projects` becomes `/projects` and an empty
    // path becomes `/`, so the origin is never run together with the first word of the path.
    if (path.empty() || path.front() != '/')
        path.insert(path.begin(), '/');
    return std::string(AppSchemeHandler::origin) + path;
}

} // namespace

WebContainer::WebContainer(WebHost& host, std::filesystem::path const& webRoot, NativeServices& services)
    : m_host(host)
    , m_services(services)
{
    buildView(webRoot);
}

WebContainer::~WebContainer()
{
    dismantle();
}

GtkWidget* WebContainer::widget() const
{
    return GTK_WIDGET(m_view.get());
}

bool WebContainer::moveArmed() const
{
    return m_move && m_move->armed();
}

namespace {

// A web view made ahead of the first container, with its own context and scheme handler, whose
// web process may be starting already.
struct SpareView {
    std::filesystem::path root;
    GObjectPtr<WebKitWebView> view;
    bool started = false;
};

std::optional<SpareView>& spareView()
{
    static std::optional<SpareView> spare;
    return spare;
}

std::filesystem::path madeStandard(std::filesystem::path const& root)
{
    std::error_code error;
    // Brings different spellings of a folder to one form, so the comparison in buildView can match
    // them: `/opt/app/../app/web` and `/opt/app/web` come out the same. The weak form also accepts
    // a path whose last parts do not exist. If it fails, the root is used as it was given.
    auto standard = std::filesystem::weakly_canonical(std::filesystem::absolute(root, error), error);
    return error ? root : standard;
}

GObjectPtr<WebKitWebView> makeView(std::filesystem::path const& root)
{
    // A context of its own gives this view its own scheme handler with a freshly made root.
    g_autoptr(WebKitWebContext) context = webkit_web_context_new();
    useWebExtension(context);
    registerAppScheme(context, root);
    g_autoptr(WebKitSettings) settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, TRUE);
    // Without this WebKit refuses window.open outside a click before the new-window policy sees
    // it, so an outside address opened from a timer or a fetch callback would go nowhere. No
    // window is ever made either way (the `create` handler).
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
        "web-context", context,
        "network-session", appNetworkSession(),
        "user-content-manager", content,
        "settings", settings,
        nullptr));
    g_object_ref_sink(view);
    return GObjectPtr<WebKitWebView>::adopt(view);
}

// Makes the first container's view, without a web process yet.
void prepareView()
{
    if (spareView())
        return;
    auto root = AppSchemeHandler::webRoot();
    if (!root)
        return;
    auto standard = madeStandard(*root);
    spareView() = SpareView { standard, makeView(standard) };
}

} // namespace

void WebContainer::prepare()
{
    prepareView();
    auto& spare = spareView();
    if (!spare || spare->started)
        return;
    // Asking the empty view for a script's result starts its web process, and leaves no entry in
    // its history for a back gesture to return to.
    webkit_web_view_evaluate_javascript(spare->view.get(), "0", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    spare->started = true;
}

void WebContainer::dropPrepared()
{
    // The view holds the web process; it ends with the view.
    spareView().reset();
}

void WebContainer::buildView(std::filesystem::path const& webRoot)
{
    auto root = madeStandard(webRoot);
    auto& spare = spareView();
    // A view made for another folder serves nobody now.
    m_view = spare && spare->root == root ? std::move(spare->view) : makeView(root);
    spare.reset();
    WebKitWebView* view = m_view.get();
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    // The scripts are for the app's own documents only, whatever their path or query; each one
    // checks that itself.
    auto addScript = [&](std::string const& source) {
        std::string const guarded = BridgeScripts::forAppDocuments(source);
        WebKitUserScript* script = webkit_user_script_new(guarded.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    };

    m_page = std::make_shared<WebPage>(view);
    m_bridge = std::make_unique<Bridge>(m_host, m_page, m_services);
    addScript(m_host.configurationScript());
    addScript(m_bridge->script());
    addScript(BridgeScripts::chrome());

    webkit_user_content_manager_register_script_message_handler(content, "vantrel", nullptr);
    m_connections.push_back(connectSignal<void(WebKitUserContentManager*, JSCValue*)>(content,
        "script-message-received::vantrel", [this](WebKitUserContentManager*, JSCValue* value) {
            // The bridge script posts one string; anything else (a sub-frame's own post) has no mark.
            if (!jsc_value_is_string(value))
                return;
            g_autofree char* posted = jsc_value_to_string(value);
            if (posted)
                m_bridge->receive(posted);
        }));
    m_move = std::make_unique<WindowMove>(GTK_WIDGET(view));
    m_bridge->onDrag = [this] { m_move->arm(); };
    m_bridge->onTitlebarDoubleClick = [this] { m_move->titlebarDoubleClick(); };

    m_policies = std::make_unique<WebPolicies>(view);
    connectPageGuards(view, m_connections);
    setWebExtensionApiOrigin(webkit_web_view_get_context(view), m_host.apiBase().value_or(""));
    m_downloads = std::make_unique<AppDownloads>(view, appNetworkSession(), root);
    m_input = std::make_unique<PageInput>(GTK_WIDGET(view), m_page);
    connectViewLife();

    webkit_web_view_set_zoom_level(view, m_host.zoom());
    GdkRGBA transparent = { 0, 0, 0, 0 };
    webkit_web_view_set_background_color(view, &transparent);
    m_host.pageShown(m_page);
    if (m_services.restoreBookmarks)
        m_services.restoreBookmarks();
    loadLastPath();
}

void WebContainer::loadLastPath()
{
    std::string address = appAddress(m_host.lastPath());
    if (!g_uri_is_valid(address.c_str(), G_URI_FLAGS_NONE, nullptr))
        return;
    webkit_web_view_load_uri(m_view.get(), address.c_str());
}

void WebContainer::connectViewLife()
{
    WebKitWebView* view = m_view.get();
    // The start-up's garbage (the style sheets parsed, WebKit's own set-up, the page's first frames
    // and messages) has been freed soon after the first page has loaded, but the allocator keeps
    // its pages: about 5 MB here. They go back to the system a moment later.
    m_connections.push_back(connectSignal<void(WebKitWebView*, WebKitLoadEvent)>(
        view, "load-changed", [](WebKitWebView*, WebKitLoadEvent event) {
            static bool returned = false;
            if (event != WEBKIT_LOAD_FINISHED || std::exchange(returned, true))
                return;
            g_timeout_add_full(G_PRIORITY_LOW, startUpSettled, +[](gpointer) -> gboolean {
                returnFreedMemory();
                return G_SOURCE_REMOVE;
            }, nullptr, nullptr);
        }));
    m_connections.push_back(connectSignal<void(WebKitWebView*, WebKitWebProcessTerminationReason)>(
        view, "web-process-terminated", [this](WebKitWebView*, WebKitWebProcessTerminationReason reason) {
            webProcessEnded(reason);
        }));
    // Without a desktop of the app's, WebKit shows its own chooser.
    if (!m_services.desktop)
        return;
    m_connections.push_back(connectSignal<gboolean(WebKitWebView*, WebKitFileChooserRequest*)>(
        view, "run-file-chooser", [this](WebKitWebView*, WebKitFileChooserRequest* request) -> gboolean {
            m_tasks.spawn([this, held = GObjectPtr<WebKitFileChooserRequest>::retain(request)] { return answerUpload(held); });
            return TRUE;
        }));
}

Task<> WebContainer::answerUpload(GObjectPtr<WebKitFileChooserRequest> request)
{
    // A request nobody answers (the container went first) is cancelled, so the page hears.
    struct Answer {
        WebKitFileChooserRequest* request;
        bool given = false;
        ~Answer()
        {
            if (!given)
                webkit_file_chooser_request_cancel(request);
        }
    } answer { request.get() };
    FileChoice choice;
    choice.multiple = webkit_file_chooser_request_get_select_multiple(request.get());
    auto chosen = co_await m_services.desktop->choose(m_page.get(), std::move(choice));
    if (chosen.empty())
        co_return;
    std::vector<char const*> list;
    for (auto const& path : chosen)
        list.push_back(path.c_str());
    list.push_back(nullptr);
    webkit_file_chooser_request_select_files(request.get(), list.data());
    answer.given = true;
}

void WebContainer::webProcessEnded(int reason)
{
    if (m_processEnds.reloadAfterEnd()) {
        webkit_web_view_reload(m_view.get());
        return;
    }
    std::string words;
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        words = "The page's web process crashed.";
        break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        words = "The page's web process used more memory than it may.";
        break;
    default:
        words = "The page's web process was ended.";
        break;
    }
    log::warning("The page was given up after its web process ended " + std::to_string(ProcessEnds::limit)
        + " times within a minute: " + words);
    if (onPageGivenUp)
        onPageGivenUp(words);
}

void WebContainer::reloadGivenUpPage()
{
    m_processEnds.reset();
    webkit_web_view_reload(m_view.get());
}

void WebContainer::dismantle()
{
    if (m_dismantled || !m_view)
        return;
    m_dismantled = true;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(m_view.get());
    webkit_user_content_manager_unregister_script_message_handler(content, "vantrel", nullptr);
    // An open upload chooser goes away unanswered by the person: the page's request is cancelled.
    m_tasks.cancel();
    m_downloads.reset();
    m_policies.reset();
    m_connections.clear();
    m_input.reset();
    m_bridge->onDrag = nullptr;
    m_bridge->onTitlebarDoubleClick = nullptr;
    m_move.reset();
    m_host.pageGone(m_page.get());
    m_page->detach();
    m_page.reset();
}

} // namespace vantrel
