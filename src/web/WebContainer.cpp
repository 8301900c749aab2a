#include "web/WebContainer.h"

#include "core/web/WebHost.h"
#include "core/runtime/Files.h"
#include "core/runtime/Log.h"
#include "core/runtime/Memory.h"
#include "core/runtime/Signal.h"
#include "core/services/FileBridge.h"
#include "core/web/AppSchemeHandler.h"
#include "core/web/Desktop.h"
#include "core/web/NavigationPolicy.h"
#include "web/AppDownloads.h"
#include "web/AppScheme.h"
#include "web/PageGuards.h"
#include "web/WebExtension.h"
#include "web/WindowChrome.h"

#include <webkit/webkit.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>

namespace vantrel {

void WebPage::evaluate(std::string const& script)
{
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
    auto const* web = dynamic_cast<WebPage const*>(page);
    return web && web->m_view ? GTK_WIDGET(web->m_view) : nullptr;
}

namespace {

// A few pixels of travel with the button held turn the stored press into a window move; a press
// that does not travel stays a click, so a double press still reaches the page as one.
constexpr double moveThreshold = 4.0;

// How long after the first page has loaded its first frames and messages are done with, in
// milliseconds (within a few tens here).
constexpr guint startUpSettled = 500;

WebKitNetworkSession* appNetworkSession()
{
    static WebKitNetworkSession* session = [] {
        auto data = userDataDirectory() / "vantrel-studio" / "webkit";
        auto cache = userCacheDirectory() / "vantrel-studio";
        (void)ensureDirectory(data);
        (void)ensureDirectory(cache);
        return webkit_network_session_new(data.c_str(), cache.c_str());
    }();
    return session;
}

void openOutside(std::string const& uri)
{
    if (auto opened = desktop::openUri(uri); !opened)
        log::warning("Could not open an outside address: " + opened.error());
}

NavigationPolicy::Kind kindOf(WebKitNavigationType type)
{
    switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        return NavigationPolicy::Kind::linkClicked;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        return NavigationPolicy::Kind::formSubmitted;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
        return NavigationPolicy::Kind::formResubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        return NavigationPolicy::Kind::backForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
        return NavigationPolicy::Kind::reload;
    default:
        return NavigationPolicy::Kind::other;
    }
}

std::string requestUri(WebKitURIRequest* request)
{
    char const* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

void apply(WebKitPolicyDecision* policy, NavigationPolicy::Verdict verdict, std::string const& uri)
{
    switch (verdict) {
    case NavigationPolicy::Verdict::allow:
        webkit_policy_decision_use(policy);
        break;
    case NavigationPolicy::Verdict::download:
        webkit_policy_decision_download(policy);
        break;
    case NavigationPolicy::Verdict::openExternally:
        openOutside(uri);
        webkit_policy_decision_ignore(policy);
        break;
    case NavigationPolicy::Verdict::cancel:
        webkit_policy_decision_ignore(policy);
        break;
    }
}

bool decideNavigation(WebKitNavigationPolicyDecision* decision, WebKitPolicyDecisionType type)
{
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = requestUri(request);
    auto* policy = WEBKIT_POLICY_DECISION(decision);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // Never a new view: outside addresses go to the desktop, the rest goes nowhere.
        if (!uri.empty() && NavigationPolicy::newWindowDecision(uri) == NavigationPolicy::Verdict::openExternally)
            openOutside(uri);
        webkit_policy_decision_ignore(policy);
        return true;
    }
    NavigationPolicy::Navigation navigation { uri, kindOf(webkit_navigation_action_get_navigation_type(action)), std::nullopt,
        webExtensionInstalled() };
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
        if (char const* referrer = soup_message_headers_get_one(headers, "Referer"))
            navigation.referrer = referrer;
    }
    apply(policy, NavigationPolicy::navigationDecision(navigation), uri);
    return true;
}

bool decideResponse(WebKitResponsePolicyDecision* decision)
{
    auto* policy = WEBKIT_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    NavigationPolicy::Response facts;
    facts.uri = requestUri(webkit_response_policy_decision_get_request(decision));
    facts.mainFrame = webkit_response_policy_decision_is_main_frame_main_resource(decision);
    facts.showable = webkit_response_policy_decision_is_mime_type_supported(decision);
    if (SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr) {
        g_autofree char* disposition = nullptr;
        if (soup_message_headers_get_content_disposition(headers, &disposition, nullptr))
            facts.attachment = disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
    }
    apply(policy, NavigationPolicy::responseDecision(facts), facts.uri);
    return true;
}

// Destinations chosen for downloads still being written: two downloads of one name at once must
// not pick the same free name.
std::set<std::string>& reservedDestinations()
{
    static std::set<std::string> reserved;
    return reserved;
}

void followDownload(WebKitDownload* download)
{
    connectForInstanceLifetime<gboolean(WebKitDownload*, char const*)>(download, "decide-destination",
        [](WebKitDownload* download, char const* suggested) -> gboolean {
            auto folder = downloadsFolder();
            (void)ensureDirectory(folder);
            auto destination = downloadDestination(folder, suggested ? suggested : "", [](auto const& path) {
                std::error_code error;
                return std::filesystem::exists(std::filesystem::symlink_status(path, error))
                    || reservedDestinations().count(path.string()) > 0;
            });
            reservedDestinations().insert(destination.string());
            g_object_set_data_full(G_OBJECT(download), "vantrel-destination", g_strdup(destination.c_str()), g_free);
            webkit_download_set_allow_overwrite(download, FALSE);
            webkit_download_set_destination(download, destination.c_str());
            return TRUE;
        });
    connectForInstanceLifetime<void(WebKitDownload*, GError*)>(download, "failed", [](WebKitDownload* download, GError*) {
        g_object_set_data(G_OBJECT(download), "vantrel-failed", GINT_TO_POINTER(1));
    });
    // Also comes after a failure.
    connectForInstanceLifetime<void(WebKitDownload*)>(download, "finished", [](WebKitDownload* download) {
        auto const* reserved = static_cast<char const*>(g_object_get_data(G_OBJECT(download), "vantrel-destination"));
        if (reserved)
            reservedDestinations().erase(reserved);
        if (g_object_get_data(G_OBJECT(download), "vantrel-failed"))
            return;
        char const* destination = webkit_download_get_destination(download);
        if (destination && *destination)
            desktop::revealFile(destination);
    });
}

std::string appAddress(std::string path)
{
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
    if (m_view)
        g_object_unref(m_view);
}

GtkWidget* WebContainer::widget() const
{
    return GTK_WIDGET(m_view);
}

namespace {

// A web view made ahead of the first container, with its own context and scheme handler, whose
// web process may be starting already.
struct SpareView {
    std::filesystem::path root;
    WebKitWebView* view = nullptr;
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
    auto standard = std::filesystem::weakly_canonical(std::filesystem::absolute(root, error), error);
    return error ? root : standard;
}

WebKitWebView* makeView(std::filesystem::path const& root)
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
    return view;
}

} // namespace

void WebContainer::prepareView()
{
    if (spareView())
        return;
    auto root = AppSchemeHandler::webRoot();
    if (!root)
        return;
    SpareView spare { madeStandard(*root), nullptr };
    spare.view = makeView(spare.root);
    spareView() = spare;
}

void WebContainer::prepare()
{
    prepareView();
    auto& spare = spareView();
    if (!spare || spare->started)
        return;
    // Asking the empty view for a script's result starts its web process, and leaves no entry in
    // its history for a back gesture to return to.
    webkit_web_view_evaluate_javascript(spare->view, "0", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    spare->started = true;
}

void WebContainer::dropPrepared()
{
    auto& spare = spareView();
    if (!spare)
        return;
    g_object_unref(spare->view);
    spare.reset();
}

void WebContainer::buildView(std::filesystem::path const& webRoot)
{
    auto root = madeStandard(webRoot);
    auto& spare = spareView();
    if (spare && spare->root == root) {
        m_view = spare->view;
    } else {
        // A view made for another folder serves nobody now.
        if (spare)
            g_object_unref(spare->view);
        m_view = makeView(root);
    }
    spare.reset();
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(m_view);
    // The scripts are for the app's own documents only, whatever their path or query; each one
    // checks that itself.
    auto addScript = [&](std::string const& source) {
        std::string const guarded = BridgeScripts::forAppDocuments(source);
        WebKitUserScript* script = webkit_user_script_new(guarded.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    };

    m_page = std::make_shared<WebPage>(m_view);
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
    m_bridge->onDrag = [this] { armMove(); };
    m_bridge->onTitlebarDoubleClick = [this] { titlebarDoubleClick(); };

    connectPolicies();
    connectPageGuards(m_view, m_connections);
    setWebExtensionApiOrigin(webkit_web_view_get_context(m_view), m_host.apiBase().value_or(""));
    m_appDownloads = std::make_unique<AppDownloads>(m_view, root, m_connections);
    connectDownloads();
    connectInput();

    webkit_web_view_set_zoom_level(m_view, m_host.zoom());
    GdkRGBA transparent = { 0, 0, 0, 0 };
    webkit_web_view_set_background_color(m_view, &transparent);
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
    webkit_web_view_load_uri(m_view, address.c_str());
}

void WebContainer::connectPolicies()
{
    m_connections.push_back(connectSignal<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(
        m_view, "decide-policy", [](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) -> gboolean {
            if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
                return decideResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision));
            return decideNavigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision), type);
        }));
    // window.open: outside addresses go to the desktop; the page never gets a window.
    m_connections.push_back(connectSignal<GtkWidget*(WebKitWebView*, WebKitNavigationAction*)>(
        m_view, "create", [](WebKitWebView*, WebKitNavigationAction* action) -> GtkWidget* {
            std::string uri = requestUri(webkit_navigation_action_get_request(action));
            if (!uri.empty() && NavigationPolicy::newWindowDecision(uri) == NavigationPolicy::Verdict::openExternally)
                openOutside(uri);
            return nullptr;
        }));
    // A script that moved the top frame to an outside address which never answered: the address
    // still belongs to the browser, and the app's page stays instead of an error page.
    m_connections.push_back(connectSignal<gboolean(WebKitWebView*, WebKitLoadEvent, char const*, GError*)>(
        m_view, "load-failed", [](WebKitWebView*, WebKitLoadEvent, char const* uri, GError* error) -> gboolean {
            std::string const scheme = NavigationPolicy::schemeOf(uri ? uri : "");
            if (NavigationPolicy::isAppScheme(scheme))
                return FALSE;
            bool stoppedHere = error && (error->domain == WEBKIT_POLICY_ERROR
                || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED));
            if (!stoppedHere && (scheme == "http" || scheme == "https"))
                openOutside(uri);
            return TRUE;
        }));
    // The start-up's garbage (the style sheets parsed, WebKit's own set-up, the page's first frames
    // and messages) has been freed soon after the first page has loaded, but the allocator keeps
    // its pages: about 5 MB here. They go back to the system a moment later.
    m_connections.push_back(connectSignal<void(WebKitWebView*, WebKitLoadEvent)>(
        m_view, "load-changed", [](WebKitWebView*, WebKitLoadEvent event) {
            static bool returned = false;
            if (event != WEBKIT_LOAD_FINISHED || std::exchange(returned, true))
                return;
            g_timeout_add_full(G_PRIORITY_LOW, startUpSettled, +[](gpointer) -> gboolean {
                returnFreedMemory();
                return G_SOURCE_REMOVE;
            }, nullptr, nullptr);
        }));
    m_connections.push_back(connectSignal<void(WebKitWebView*, WebKitWebProcessTerminationReason)>(
        m_view, "web-process-terminated", [this](WebKitWebView*, WebKitWebProcessTerminationReason reason) {
            webProcessEnded(reason);
        }));
    m_connections.push_back(connectSignal<gboolean(WebKitWebView*, WebKitFileChooserRequest*)>(
        m_view, "run-file-chooser", [this](WebKitWebView*, WebKitFileChooserRequest* request) -> gboolean {
            return runFileChooser(G_OBJECT(request));
        }));
}

void WebContainer::connectDownloads()
{
    WebKitWebView* view = m_view;
    AppDownloads* appDownloads = m_appDownloads.get();
    m_connections.push_back(connectSignal<void(WebKitNetworkSession*, WebKitDownload*)>(
        appNetworkSession(), "download-started", [view, appDownloads](WebKitNetworkSession*, WebKitDownload* download) {
            if (webkit_download_get_web_view(download) == view && !appDownloads->takeOver(download))
                followDownload(download);
        }));
}

bool WebContainer::runFileChooser(GObject* requestObject)
{
    auto* request = WEBKIT_FILE_CHOOSER_REQUEST(requestObject);
    auto* parent = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(m_view)));
    if (parent && !GTK_IS_WINDOW(parent))
        parent = nullptr;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), webkit_file_chooser_request_get_select_multiple(request));
    m_fileChooser = chooser;
    g_object_ref(request);
    std::weak_ptr<Page> alive = m_page;
    connectForInstanceLifetime<void(GtkNativeDialog*, int)>(chooser, "response", [this, alive, request](GtkNativeDialog* dialog, int response) {
        std::vector<std::string> paths;
        if (response == GTK_RESPONSE_ACCEPT) {
            g_autoptr(GListModel) files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
            for (guint i = 0; files && i < g_list_model_get_n_items(files); ++i) {
                g_autoptr(GFile) file = G_FILE(g_list_model_get_item(files, i));
                if (g_autofree char* path = g_file_get_path(file))
                    paths.emplace_back(path);
            }
        }
        if (paths.empty()) {
            webkit_file_chooser_request_cancel(request);
        } else {
            std::vector<char const*> list;
            for (auto const& path : paths)
                list.push_back(path.c_str());
            list.push_back(nullptr);
            webkit_file_chooser_request_select_files(request, list.data());
        }
        g_object_unref(request);
        if (alive.lock() && m_fileChooser == GTK_FILE_CHOOSER_NATIVE(dialog))
            m_fileChooser = nullptr;
        g_object_unref(dialog);
    });
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return true;
}

void WebContainer::connectInput()
{
    GtkWidget* view = GTK_WIDGET(m_view);

    // The last primary press, seen before WebKit sees it and never claimed, so the page gets
    // every press as if nothing were listening.
    GtkGesture* press = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), GDK_BUTTON_PRIMARY);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
    m_connections.push_back(connectSignal<void(GtkGestureClick*, int, double, double)>(press, "pressed",
        [this](GtkGestureClick* gesture, int, double x, double y) {
            clearPress();
            m_press.device = gtk_event_controller_get_current_event_device(GTK_EVENT_CONTROLLER(gesture));
            if (m_press.device)
                g_object_ref(m_press.device);
            m_press.button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
            m_press.x = x;
            m_press.y = y;
            if (GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(gesture)))
                m_press.event = gdk_event_ref(event);
        }));
    gtk_widget_add_controller(view, GTK_EVENT_CONTROLLER(press));
    m_controllers.push_back(GTK_EVENT_CONTROLLER(press));

    GtkEventController* motion = gtk_event_controller_motion_new();
    gtk_event_controller_set_propagation_phase(motion, GTK_PHASE_CAPTURE);
    m_connections.push_back(connectSignal<void(GtkEventControllerMotion*, double, double)>(motion, "motion",
        [this](GtkEventControllerMotion* controller, double x, double y) {
            pointerMoved(x, y, gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(controller)),
                gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(controller)));
        }));
    gtk_widget_add_controller(view, motion);
    m_controllers.push_back(motion);

    // No pinch zoom: a zoom gesture in the capture phase claims every pinch before WebKit's own.
    GtkGesture* pinch = gtk_gesture_zoom_new();
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(pinch), GTK_PHASE_CAPTURE);
    connectForInstanceLifetime<void(GtkGesture*, GdkEventSequence*)>(pinch, "begin", [](GtkGesture* gesture, GdkEventSequence*) {
        gtk_gesture_set_state(gesture, GTK_EVENT_SEQUENCE_CLAIMED);
    });
    gtk_widget_add_controller(view, GTK_EVENT_CONTROLLER(pinch));
    m_controllers.push_back(GTK_EVENT_CONTROLLER(pinch));

    // Dropped files: the page hears of them first, then WebKit's own drop handling runs as ever
    // (this target never finishes or claims the drop).
    GtkDropTargetAsync* drop = gtk_drop_target_async_new(gdk_content_formats_new_for_gtype(GDK_TYPE_FILE_LIST),
        GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drop), GTK_PHASE_CAPTURE);
    connectForInstanceLifetime<GdkDragAction(GtkDropTargetAsync*, GdkDrop*, double, double)>(drop, "drag-enter",
        [](GtkDropTargetAsync*, GdkDrop*, double, double) { return GdkDragAction(0); });
    connectForInstanceLifetime<GdkDragAction(GtkDropTargetAsync*, GdkDrop*, double, double)>(drop, "drag-motion",
        [](GtkDropTargetAsync*, GdkDrop*, double, double) { return GdkDragAction(0); });
    std::weak_ptr<Page> page = m_page;
    connectForInstanceLifetime<gboolean(GtkDropTargetAsync*, GdkDrop*, double, double)>(drop, "drop",
        [page](GtkDropTargetAsync*, GdkDrop* drop, double, double) -> gboolean {
            auto* pending = new std::weak_ptr<Page>(page);
            gdk_drop_read_value_async(drop, GDK_TYPE_FILE_LIST, G_PRIORITY_DEFAULT, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<std::weak_ptr<Page>> target(static_cast<std::weak_ptr<Page>*>(data));
                    const GValue* value = gdk_drop_read_value_finish(GDK_DROP(source), result, nullptr);
                    if (!value || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST))
                        return;
                    auto paths = FileBridge::droppedPaths(static_cast<GSList const*>(g_value_get_boxed(value)));
                    if (auto live = target->lock())
                        FileBridge::postFilesDropped(paths, *live);
                },
                pending);
            return FALSE;
        });
    gtk_widget_add_controller(view, GTK_EVENT_CONTROLLER(drop));
    m_controllers.push_back(GTK_EVENT_CONTROLLER(drop));
}

void WebContainer::clearPress()
{
    if (m_press.device)
        g_object_unref(m_press.device);
    if (m_press.event)
        gdk_event_unref(m_press.event);
    m_press = {};
    m_moveArmed = false;
}

void WebContainer::armMove()
{
    // The page posts `drag` from inside its handler of the very press stored last.
    if (m_press.device)
        m_moveArmed = true;
}

void WebContainer::pointerMoved(double x, double y, GdkModifierType state, guint32 time)
{
    if (!m_moveArmed)
        return;
    if (!(state & GDK_BUTTON1_MASK)) {
        m_moveArmed = false;
        return;
    }
    if (std::hypot(x - m_press.x, y - m_press.y) < moveThreshold)
        return;
    m_moveArmed = false;
    GtkNative* native = gtk_widget_get_native(GTK_WIDGET(m_view));
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    if (!surface || !GDK_IS_TOPLEVEL(surface))
        return;
    double surfaceX = 0, surfaceY = 0, offsetX = 0, offsetY = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(m_view), GTK_WIDGET(native), m_press.x, m_press.y, &surfaceX, &surfaceY);
    gtk_native_get_surface_transform(native, &offsetX, &offsetY);
    gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), m_press.device, static_cast<int>(m_press.button),
        surfaceX + offsetX, surfaceY + offsetY, time);
}

void WebContainer::titlebarDoubleClick()
{
    m_moveArmed = false;
    auto* root = gtk_widget_get_root(GTK_WIDGET(m_view));
    if (root && GTK_IS_WINDOW(root))
        performTitlebarDoubleClick(GTK_WINDOW(root), m_press.event);
}

void WebContainer::webProcessEnded(int reason)
{
    if (m_processEnds.reloadAfterEnd()) {
        webkit_web_view_reload(m_view);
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
    webkit_web_view_reload(m_view);
}

void WebContainer::dismantle()
{
    if (m_dismantled || !m_view)
        return;
    m_dismantled = true;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(m_view);
    webkit_user_content_manager_unregister_script_message_handler(content, "vantrel", nullptr);
    m_appDownloads->dismantle();
    m_connections.clear();
    for (auto* controller : m_controllers)
        gtk_widget_remove_controller(GTK_WIDGET(m_view), controller);
    m_controllers.clear();
    // An open upload panel goes away unanswered by the user: the page's request is cancelled.
    if (GtkFileChooserNative* chooser = std::exchange(m_fileChooser, nullptr)) {
        gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser));
        g_signal_emit_by_name(chooser, "response", GTK_RESPONSE_CANCEL);
    }
    clearPress();
    m_host.pageGone(m_page.get());
    m_page->detach();
    m_page.reset();
    m_bridge->onDrag = nullptr;
    m_bridge->onTitlebarDoubleClick = nullptr;
}

} // namespace vantrel
