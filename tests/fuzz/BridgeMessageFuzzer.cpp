// Any text the page could post: the bridge never crashes, sends at most one reply, and sends
// exactly one, carrying the request's own id, for a files or agents request with a string id and
// action. Each input goes in twice: as it stands (without the sender mark: never an answer) and as
// the message of an envelope with the right mark. Messages that act on the rest of the app (mode,
// theme, settings, engine restarts) are left out: they are not the bridge's text handling.

#include "core/app/AppModel.h"
#include "core/web/Bridge.h"
#include "core/web/PostedText.h"
#include "support/RecordingPage.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using nlohmann::json;
using namespace vantrel;
using vantrel::testing::RecordingPage;

struct QuietHost : AppHost {
    std::optional<Appearance> appearance() const override { return std::nullopt; }
    void setAppearance(std::optional<Appearance>) override { }
    void present() override { }
};

struct Fixture {
    QuietHost host;
    std::unique_ptr<AppModel> model;
    std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
    NativeServices services;
    std::unique_ptr<Bridge> bridge;

    Fixture()
    {
        // The model reads and writes its preferences in a home of its own.
        char pattern[] = "/tmp/vantrel-fuzz-bridge-XXXXXX";
        std::filesystem::path home = mkdtemp(pattern);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("VANTREL_HOME", (home / "vantrel").c_str(), 1);
        AppModel::setHost(&host);
        model = std::make_unique<AppModel>();
        bridge = std::make_unique<Bridge>(model->webHost(), page, services);
    }
};

bool isString(json const& object, char const* key)
{
    auto found = object.find(key);
    return found != object.end() && found->is_string();
}

[[noreturn]] void fail(char const* what, std::string const& input)
{
    std::fprintf(stderr, "%s for: %s\n", what, input.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static Fixture fixture;
    std::string const input(reinterpret_cast<char const*>(data), size);
    std::string const envelope = fixture.bridge->senderMark() + input;

    // What the page meant, read as the shell reads it.
    auto posted = PostedText::readable(input);
    json message = json::parse(posted.json, nullptr, false);
    if (message.is_object() && isString(message, "type")) {
        auto const type = message["type"].get<std::string>();
        if (type == "restartEngine" || type == "setMode" || type == "theme" || type == "openSettings")
            return 0;
    }
    bool const request = message.is_object() && isString(message, "type")
        && (message["type"] == "files" || message["type"] == "agents") && isString(message, "id") && isString(message, "action");

    auto& scripts = fixture.page->scripts;
    scripts.clear();
    fixture.bridge->receive(input);
    if (!scripts.empty())
        fail("a reply to a message without the mark", input);

    fixture.bridge->receive(envelope);
    if (scripts.size() > 1)
        fail("more than one reply", input);
    if (scripts.size() != (request ? 1u : 0u))
        fail(request ? "no reply to a request" : "a reply to something that is no request", input);
    if (request) {
        std::string const id = posted.exactId.value_or(message["id"].get<std::string>());
        // The page parses the string the script carries; the id's escapes must come first in it.
        std::string_view script = scripts[0];
        std::string_view const start = BridgeScripts::replyStart, end = BridgeScripts::replyEnd;
        auto carried = script.starts_with(start) && script.ends_with(end) && script.size() >= start.size() + end.size()
            ? nlohmann::json::parse(script.substr(start.size(), script.size() - start.size() - end.size()), nullptr, false)
            : nlohmann::json();
        std::string const triple = carried.is_string() ? carried.get<std::string>() : std::string();
        if (!triple.starts_with("[" + PostedText::exactLiteral(id) + ",") || !triple.ends_with("]"))
            fail("a reply without the request's own id", input);
    }
    return 0;
}
