#pragma once

#include "core/app/AppModel.h"
#include "support/Processes.h"
#include "support/TestEnvironment.h"
#include "web/WebContainer.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::testing {

// A plain HTTP server on the loopback interface, answering fixed paths from the main loop. As an
// outside server it listens on every interface and is addressed by the machine's first address
// that is not a loopback one: WebKit treats such a plain http address as untrustworthy, as it would
// a server elsewhere, and sends it no fetch metadata.
class LoopbackServer {
public:
    enum class Reach { loopback, outside };

    struct Answer {
        std::string type = "text/html";
        std::string body;
        std::map<std::string, std::string> headers;
        int status = 200;
    };

    explicit LoopbackServer(Reach reach = Reach::loopback);
    ~LoopbackServer();
    // Whether the server can be reached as asked (an outside server needs an address besides loopback).
    bool reachable() const { return m_port != 0 && !m_host.empty(); }
    void serve(std::string const& path, Answer answer) { m_answers[path] = std::move(answer); }
    std::string url(std::string const& path) const;
    int requests(std::string const& path) const;

private:
    SoupServer* m_server = nullptr;
    int m_port = 0;
    std::string m_host;
    std::map<std::string, Answer> m_answers;
    std::map<std::string, int> m_requests;
};

// The app's host for tests: records the appearance the model asks for.
struct RecordingHost : AppHost {
    std::optional<Appearance> current;
    std::optional<Appearance> appearance() const override { return current; }
    void setAppearance(std::optional<Appearance> appearance) override { current = appearance; }
    void present() override { }
};

// A window with one web container in it, on a web root of the test's own.
class WebFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file into the test's web root.
    void page(std::string const& relative, std::string const& content);
    // Builds the container (on `root`, the test's web root unless given) and waits for the page.
    void open(std::optional<std::filesystem::path> root = std::nullopt);
    // Waits until the page's document has loaded and the injected scripts have run.
    bool waitForDocument();

    // Runs a function body in the page (it may await) and returns its result as JSON.
    nlohmann::json call(std::string const& body);
    // Runs a script without waiting for anything.
    void run(std::string const& script);
    bool waitFor(std::string const& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Messages that passed the mark check, of one type.
    std::vector<nlohmann::json> messages(std::string const& type) const;

    WebKitWebView* view() const { return container->webView(); }

    std::filesystem::path webRoot;
    RecordingHost host;
    std::unique_ptr<AppModel> model;
    NativeServices services;
    std::unique_ptr<WebContainer> container;
    GtkWindow* window = nullptr;
    std::vector<nlohmann::json> received;
};

// The text a `.desktop` handler in the test's own data folder wrote for each address it got.
void installRecordingHandler(std::vector<std::string> const& mimeTypes);
std::vector<std::string> handledAddresses();

} // namespace vantrel::testing
