#include "core/engine/EngineHealth.h"

#include "core/engine/LoopbackGet.h"
#include "core/engine/ProcessTable.h"
#include "core/runtime/Async.h"
#include "core/runtime/Http.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <mutex>

namespace vantrel::engine {

using nlohmann::json;

namespace {

// Anything bigger is not an answer the engine would give; stop reading instead of filling memory.
constexpr size_t largestBody = 16 * 1024 * 1024;
// A health answer is a few hundred bytes.
constexpr size_t largestHealth = 1024 * 1024;

// A transfer still running when the program ends gives up, so the background pool drains at once.
int abortWhenDraining(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return background::draining() ? 1 : 0;
}

struct Answer {
    long status = 0;
    std::string body;
};

// Who may receive the token. Checked once the connection is made and before the request goes out,
// so a listener that took the port meanwhile, or one of another user, never sees the token.
struct ListenerGate {
    std::optional<EngineIdentity> ownEngine;
};

int admitListener(void* data, char*, char*, int port, int)
{
    auto const& gate = *static_cast<ListenerGate const*>(data);
    return mayReceiveToken(port, gate.ownEngine) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

// One authorised GET on the loopback engine. Proxies are never used: the request goes to this
// computer, and a proxy would only see the bearer token.
std::optional<Answer> get(CURL* handle, int port, std::string const& path, std::string const& token, long timeoutMilliseconds,
    ListenerGate const& gate)
{
    if (port <= 0 || port > 65535 || path.empty() || path.front() != '/')
        return std::nullopt;
    std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    std::string authorization = "Authorization: Bearer " + token;
    curl_slist* headers = curl_slist_append(nullptr, authorization.c_str());
    Answer answer;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMilliseconds);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collectUpTo<largestBody>);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, abortWhenDraining);
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, admitListener);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &gate);
    CURLcode result = curl_easy_perform(handle);
    if (result == CURLE_OK)
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    if (result != CURLE_OK)
        return std::nullopt;
    return answer;
}

// A fresh connection per probe, over a plain socket: the probe runs on every launch, and the HTTP
// library would first have to load.
std::optional<Health> probeHealth(int port, std::string const& token, std::chrono::milliseconds timeout, ListenerGate const& gate)
{
    // The app's own engine was just launched, or is known to run: until it listens, a refused
    // connection means "not yet", as long as the engine is still there to listen.
    std::function<bool()> expectListener;
    if (gate.ownEngine) {
        expectListener = [engine = *gate.ownEngine] {
            auto process = readProcess(engine.group);
            return process && !process->zombie && (engine.startTime == 0 || process->startTime == engine.startTime);
        };
    }
    auto answer = loopbackGet(port, "/health", token, timeout, largestHealth, [&] { return mayReceiveToken(port, gate.ownEngine); },
        expectListener);
    if (!answer || answer->status != 200)
        return std::nullopt;
    return decodeHealth(answer->body);
}

std::optional<json> fetchJSON(int port, std::string const& path, std::string const& token)
{
    // One handle for every such request keeps its connection to the engine; a handle serves one
    // request at a time.
    static std::mutex mutex;
    static CURL* shared = curl_easy_init();
    std::lock_guard lock(mutex);
    if (!shared)
        return std::nullopt;
    ListenerGate const anyOfThisUser;
    auto answer = get(shared, port, path, token, 20000, anyOfThisUser);
    if (!answer || answer->status != 200)
        return std::nullopt;
    auto parsed = json::parse(answer->body, nullptr, false);
    if (!parsed.is_object() && !parsed.is_array())
        return std::nullopt;
    return parsed;
}

std::optional<std::string> stringMember(json const& object, char const* key)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

} // namespace

Health decodeHealth(std::string_view body)
{
    auto parsed = json::parse(body, nullptr, false);
    if (!parsed.is_object())
        parsed = json::object();
    auto llm = parsed.find("llm");
    json const& details = llm != parsed.end() && llm->is_object() ? *llm : json::object();
    Health health;
    health.storageMode = stringMember(parsed, "storage_mode");
    health.version = stringMember(parsed, "version");
    health.llmBackend = stringMember(details, "backend");
    health.llmActive = stringMember(details, "active");
    health.llmKind = stringMember(details, "kind");
    health.llmProvider = stringMember(details, "provider");
    health.llmReason = stringMember(details, "reason");
    return health;
}

Task<std::optional<Health>> checkHealth(int port, std::string token, std::chrono::milliseconds timeout, std::optional<EngineIdentity> ownEngine)
{
    auto work = [port, token = std::move(token), timeout, gate = ListenerGate { std::move(ownEngine) }] {
        return probeHealth(port, token, timeout, gate);
    };
    co_return co_await onBackground(std::move(work));
}

Task<std::optional<json>> requestJSON(int port, std::string path, std::string token)
{
    auto work = [port, token = std::move(token), path = std::move(path)] { return fetchJSON(port, path, token); };
    co_return co_await onBackground(std::move(work));
}

} // namespace vantrel::engine
