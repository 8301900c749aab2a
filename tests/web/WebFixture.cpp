/*
 * Gives web tests a window with a live web container and the helpers around it: an in-process HTTP
 * server, a bridge into the page's JavaScript and a desktop handler that logs the addresses it is
 * given. Almost everything here finishes on the GLib main loop, in the test's own thread, so a
 * wait has to turn that loop instead of sleeping. A test writes its pages first, then calls
 * open(), and after that talks to the page with call(), run() and waitFor(). Messages from the
 * page gather in `received` as the loop turns, and messages() filters them.
 */
#include "WebFixture.h"

#include "core/runtime/Files.h"

#include <webkit/webkit.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace vantrel::testing {

namespace {

// The first IPv4 address of an interface that is up and is not the loopback one.
std::string outsideAddress()
{
    ifaddrs* interfaces = nullptr;
    // An empty result, from this failure or from finding no match, leaves the host empty, so
    // reachable() is false.
    if (getifaddrs(&interfaces) != 0)
        return {};
    std::string found;
    for (ifaddrs* each = interfaces; each && found.empty(); each = each->ifa_next) {
        // An interface can be listed without an address, so the null check comes first. The family
        // check has to pass before the cast to sockaddr_in below.
        if (!each->ifa_addr || each->ifa_addr->sa_family != AF_INET || (each->ifa_flags & IFF_LOOPBACK) || !(each->ifa_flags & IFF_UP))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(each->ifa_addr)->sin_addr, text, sizeof text))
            found = text;
    }
    freeifaddrs(interfaces);
    return found;
}

} // namespace

// Binds to port 0, so the system picks a free port and servers can run side by side. The chosen
// port is read back from the server's own URI. If listening fails there is no URI, m_port stays 0
// and reachable() reports false.
LoopbackServer::LoopbackServer(Reach reach)
{
    m_host = reach == Reach::outside ? outsideAddress() : "127.0.0.1";
    m_server = soup_server_new(nullptr, nullptr);
    // With no path given, this one handler gets requests for any path. It looks answers up at
    // request time, so serve() may add or replace them after the server has started.
    soup_server_add_handler(m_server, nullptr,
        [](SoupServer*, SoupServerMessage* message, char const* path, GHashTable*, gpointer data) {
            // The handler holds a bare pointer to this object, so the object must stay at its
            // address while the server can still answer.
            auto* self = static_cast<LoopbackServer*>(data);
            // Counted before the lookup, so requests() also sees paths that end in a 404. The path
            // comes without its query: "/a?x=1" counts as "/a".
            ++self->m_requests[path];
            auto found = self->m_answers.find(path);
            if (found == self->m_answers.end()) {
                soup_server_message_set_status(message, 404, nullptr);
                return;
            }
            auto const& answer = found->second;
            soup_server_message_set_status(message, answer.status, nullptr);
            SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
            for (auto const& [name, value] : answer.headers)
                soup_message_headers_replace(headers, name.c_str(), value.c_str());
            // The body is copied, so a later serve() on the same path cannot change bytes still
            // being sent. This call also sets Content-Type, after the loop above, so answer.type
            // wins over a header of that name.
            soup_server_message_set_response(message, answer.type.c_str(), SOUP_MEMORY_COPY, answer.body.data(), answer.body.size());
        },
        this, nullptr);
    g_autoptr(GError) error = nullptr;
    bool const listening = reach == Reach::outside ? soup_server_listen_all(m_server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)
                                                   : soup_server_listen_local(m_server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
    if (!listening)
        ADD_FAILURE() << "loopback server: " << error->message;
    GSList* uris = soup_server_get_uris(m_server);
    if (uris)
        m_port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

LoopbackServer::~LoopbackServer()
{
    soup_server_disconnect(m_server);
    g_object_unref(m_server);
}

std::string LoopbackServer::url(std::string const& path) const
{
    return "http://" + m_host + ":" + std::to_string(m_port) + path;
}

int LoopbackServer::requests(std::string const& path) const
{
    // A lookup with find() adds no entry for a path that was not requested; such a path reads as
    // 0.
    auto found = m_requests.find(path);
    return found == m_requests.end() ? 0 : found->second;
}

void WebFixture::SetUp()
{
    // The host is in place before the model is created, so whatever the model asks of it lands in
    // the recorder.
    AppModel::setHost(&host);
    webRoot = makeTemporaryDirectory("web");
    model = std::make_unique<AppModel>();
    model->finishOnboarding(AppMode::cloud);
    window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, 900, 640);
}

void WebFixture::TearDown()
{
    // A test that skipped itself before opening has no container. Where there is one, it is
    // dismantled and released while its window still exists.
    if (container)
        container->dismantle();
    container.reset();
    if (window)
        gtk_window_destroy(window);
    // The registered pointer refers to a member of this fixture, so it is cleared before the
    // fixture goes away.
    AppModel::setHost(nullptr);
}

void WebFixture::page(std::string const& relative, std::string const& content)
{
    auto file = webRoot / relative;
    // A nested name such as "a/b/c.html" gets its folders a/b first.
    std::filesystem::create_directories(file.parent_path());
    writeFile(file, content);
}

void WebFixture::open(std::optional<std::filesystem::path> root)
{
    container = std::make_unique<WebContainer>(model->webHost(), root.value_or(webRoot), services);
    // Set before the wait below turns the main loop, so the page's first messages are recorded
    // too.
    container->bridge().onMessage = [this](nlohmann::json const& message) { received.push_back(message); };
    gtk_window_set_child(window, container->widget());
    gtk_window_present(window);
    ASSERT_TRUE(waitForDocument());
}

bool WebFixture::waitForDocument()
{
    // The load has to end before the script is asked; if it takes over 30 seconds, the second wait
    // is skipped and the result is false.
    return runMainLoopUntil([&] { return !webkit_web_view_is_loading(view()); }, std::chrono::seconds(30))
        && waitFor("document.readyState === 'complete' && !!window.__VANTREL_NATIVE__");
}

namespace {

// Shared between call() and its callback. `done` is needed because a null value is also a valid
// answer.
struct Pending {
    bool done = false;
    nlohmann::json value;
};

} // namespace

// The body runs as an async function and a promise it returns is awaited: "return 1 + 1;" gives 2.
// An undefined result gives null, and a script that throws gives an object with the message under
// "error". A timeout after 30 seconds records a test failure that shows the body.
nlohmann::json WebFixture::call(std::string const& body)
{
    Pending pending;
    webkit_web_view_call_async_javascript_function(view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            g_autoptr(GError) error = nullptr;
            g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value && !jsc_value_is_undefined(value)) {
                g_autofree char* json = jsc_value_to_json(value, 0);
                if (json)
                    pending->value = nlohmann::json::parse(json, nullptr, false);
            } else if (error) {
                pending->value = { { "error", error->message } };
            }
            pending->done = true;
        },
        &pending);
    EXPECT_TRUE(runMainLoopUntil([&] { return pending.done; }, std::chrono::seconds(30))) << body;
    return pending.value;
}

void WebFixture::run(std::string const& script)
{
    // With no callback, the result and any script error are dropped; follow up with waitFor() to
    // see the effect.
    webkit_web_view_evaluate_javascript(view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Asks the page again and again until the condition holds or time is up. One question is out at a
// time. A condition that throws, say because an element is not there yet, counts as not met and is
// asked again.
bool WebFixture::waitFor(std::string const& condition, std::chrono::milliseconds timeout)
{
    bool met = false;
    bool asking = false;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline && !met) {
        if (!asking) {
            asking = true;
            struct Ask {
                bool* met;
                bool* asking;
            };
            // The parentheses make the double negation cover the whole condition, so "a || b" is
            // judged as one value.
            webkit_web_view_evaluate_javascript(view(), ("!!(" + condition + ")").c_str(), -1, nullptr, nullptr, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
                    g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                    *ask->met = value && jsc_value_to_boolean(value);
                    *ask->asking = false;
                },
                new Ask { &met, &asking });
        }
        // The answer is delivered while the loop turns here; the 20 ms also space out the
        // questions.
        runMainLoopFor(std::chrono::milliseconds(20));
    }
    // Let an answer still on its way arrive before its flags go out of scope.
    runMainLoopUntil([&] { return !asking; }, std::chrono::seconds(10));
    // An answer that came in after the deadline, during the last wait, still counts.
    return met;
}

std::vector<nlohmann::json> WebFixture::messages(std::string const& type) const
{
    std::vector<nlohmann::json> found;
    for (auto const& message : received) {
        // Reading a key from anything but an object would throw, so other messages are passed
        // over. Matches keep their order of arrival.
        if (message.is_object() && message.value("type", "") == type)
            found.push_back(message);
    }
    return found;
}

// Registers a script as the default handler for the given types. For "a/b" and "c/d" the desktop
// entry gets "MimeType=a/b;c/d;" and mimeapps.list one default line per type. Both must name the
// same test-handler.desktop.
void installRecordingHandler(std::vector<std::string> const& mimeTypes)
{
    auto applications = userDataDirectory() / "applications";
    std::filesystem::create_directories(applications);
    auto script = testRoot() / "record-address";
    // The address is an argument to printf and not its format, so a "%20" in it is written as it
    // stands. Appending keeps the addresses of earlier launches.
    writeScript(script, "printf '%s\\n' \"$1\" >> '" + (testRoot() / "handled.txt").string() + "'\n");
    std::string types;
    std::string defaults = "[Default Applications]\n";
    for (auto const& type : mimeTypes) {
        types += type + ";";
        defaults += type + "=test-handler.desktop\n";
    }
    writeFile(applications / "test-handler.desktop",
        "[Desktop Entry]\nType=Application\nName=Test Handler\nNoDisplay=true\nExec=" + script.string() + " %u\nMimeType=" + types + "\n");
    std::filesystem::create_directories(userConfigDirectory());
    writeFile(userConfigDirectory() / "mimeapps.list", defaults);
    // Rebuilds the cache that maps types to desktop entries, so it has to run after the entry is
    // written.
    std::string command = "update-desktop-database '" + applications.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        ADD_FAILURE() << "update-desktop-database failed";
}

std::vector<std::string> handledAddresses()
{
    std::vector<std::string> lines;
    // Until the handler has run for the first time there is no file, and the result is empty.
    std::ifstream file(testRoot() / "handled.txt");
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

} // namespace vantrel::testing
