/*
 * Gathers the app's paths, engine choice, command-line tools, keyring state, update settings and
 * preferences into one ordered JSON tree and prints it as a support report. build() fills the tree
 * with one helper per section, and report() turns the finished tree into indented JSON or plain
 * text, so both formats carry the same facts. The helpers share no state and depend on no order
 * beyond the one a reader sees. runDoctorIfAsked() is the way in from the command line: it reads
 * the arguments, writes the report to stdout and hands back an exit status.
 */
#include "core/app/Doctor.h"

#include "core/ai/CLITool.h"
#include "core/ai/SecretStore.h"
#include "core/platform/BundleInfo.h"
#include "core/platform/Preferences.h"
#include "core/app/UpdateConfiguration.h"
#include "core/engine/EngineManager.h"
#include "core/platform/Shell.h"
#include "core/runtime/Subprocess.h"
#include "core/web/WebRoot.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <string_view>

namespace vantrel::Doctor {

namespace {

// Keeps the fields in the order a person reads them.
using Report = nlohmann::ordered_json;

// An absent value becomes JSON null rather than a missing key, so the reader sees that it was
// looked for and not found.
template<typename T>
Report optionalValue(std::optional<T> const& value)
{
    return value ? Report(*value) : Report(nullptr);
}

Report engineCandidates()
{
    // Starts as an empty array, not as the default null, so having no candidates still gives a
    // list in the JSON.
    Report candidates = Report::array();
    for (auto const& path : engine::candidatePaths())
        candidates.push_back({ { "path", path }, { "executable", isExecutableFile(path) } });
    return candidates;
}

Report launch()
{
    // A successful choice fills "kind" and "value", a failed one only "failure"; "tried" follows
    // in both cases.
    auto choice = engine::chooseLaunch();
    Report described;
    if (choice.launch) {
        described["kind"] = choice.launch->kind == EngineManager::Launch::Kind::binary ? "binary" : "devCommand";
        described["value"] = choice.launch->value;
    } else {
        described["failure"] = choice.message;
    }
    described["tried"] = choice.tried;
    return described;
}

Report clis()
{
    Report tools = Report::array();
    for (auto const& tool : CLITool::detectAll()) {
        tools.push_back({
            { "id", tool.id },
            { "path", optionalValue(tool.path) },
            { "version", optionalValue(tool.version) },
            { "loggedIn", optionalValue(tool.loggedIn) },
            { "loginDetail", optionalValue(tool.loginDetail) },
        });
    }
    return tools;
}

// Whether each item exists; never its value.
Report keyring()
{
    auto status = SecretStore::keyringStatus();
    Report items = Report::object();
    for (auto provider : allLLMProviders) {
        auto item = SecretItem::apiKey(provider);
        // The keyring is asked about an item only when its service answers. Without the service
        // each item reads false, so false means "not stored" only while "serviceAnswers" is true.
        items[item.account()] = status.serviceAnswers && SecretStore::exists(item);
    }
    items[SecretItem::cloudToken().account()] = status.serviceAnswers && SecretStore::exists(SecretItem::cloudToken());
    return {
        { "serviceAnswers", status.serviceAnswers },
        { "defaultCollectionUnlocked", optionalValue(status.defaultCollectionUnlocked) },
        { "problem", optionalValue(status.problem) },
        { "items", items },
    };
}

Report updates()
{
    auto configuration = updateConfiguration();
    return {
        { "configured", configuration.configured },
        { "feedURL", optionalValue(configuration.feedURL) },
        { "reason", optionalValue(configuration.reason) },
    };
}

Report preferences()
{
    Report stored = Report::object();
    for (auto key : Preferences::masterList) {
        auto text = Preferences::shared().jsonText(key);
        // An unset preference becomes null. Parsing has exceptions turned off, so stored text that
        // is not JSON cannot end the whole report with a throw.
        stored[std::string(key)] = text ? Report::parse(*text, nullptr, false) : Report(nullptr);
    }
    return stored;
}

Report build()
{
    // Asked once and kept, so that the test and the value below speak of the same answer.
    auto webFolder = webRoot();
    return {
        { "version", BundleInfo::version() },
        { "dataDirectory", engine::dataDirectory().string() },
        { "logFile", engine::logFilePath().string() },
        { "resourcesDirectory", BundleInfo::resourcesDirectory().string() },
        { "webRoot", webFolder ? Report(webFolder->string()) : Report(nullptr) },
        { "engineCandidates", engineCandidates() },
        { "launch", launch() },
        { "loginShellPATH", optionalValue(Shell::loginShellPATH()) },
        { "toolPATH", Shell::toolPATH() },
        { "clis", clis() },
        { "keyring", keyring() },
        { "updates", updates() },
        { "preferences", preferences() },
    };
}

// Strings come out bare, without the quotes and escapes that dump() would add; numbers and
// booleans print as they do in JSON.
std::string scalarText(Report const& value)
{
    if (value.is_null())
        return "(none)";
    if (value.is_string())
        return value.get<std::string>();
    return value.dump(-1, ' ', false, Report::error_handler_t::replace);
}

// The same report as indented "name: value" lines; list entries start with "- ".
void appendText(std::string& text, Report const& value, size_t depth)
{
    std::string indent(depth * 2, ' ');
    if (value.is_array()) {
        for (auto const& entry : value) {
            // Empty lists and objects must be caught here: they would leave the nested text below
            // empty, and replacing characters past its end would throw.
            if (!entry.is_structured() || entry.empty()) {
                text += indent + "- " + (entry.is_structured() ? "(none)" : scalarText(entry)) + "\n";
                continue;
            }
            std::string nested;
            appendText(nested, entry, depth + 1);
            // The nested text is indented one level deeper, and its first two extra spaces make
            // room for the dash. At depth 1, "    id: x" becomes "  - id: x", and the entry's
            // later lines stay aligned under "id".
            nested.replace(indent.size(), 2, "- ");
            text += nested;
        }
        return;
    }
    for (auto const& [name, entry] : value.items()) {
        if (entry.is_structured() && !entry.empty()) {
            text += indent + name + ":\n";
            appendText(text, entry, depth + 1);
        } else {
            text += indent + name + ": " + (entry.is_structured() ? "(none)" : scalarText(entry)) + "\n";
        }
    }
}

} // namespace

std::string report(Format format)
{
    auto built = build();
    // Bytes that are not valid UTF-8, as a path may hold, are replaced; by default dump() would
    // throw on them.
    if (format == Format::json)
        return built.dump(2, ' ', false, Report::error_handler_t::replace) + "\n";
    std::string text;
    appendText(text, built, 0);
    return text;
}

} // namespace vantrel::Doctor

namespace vantrel {

std::optional<int> runDoctorIfAsked(int argc, char** argv)
{
    bool asked = false;
    bool json = false;
    std::optional<std::string_view> unknown;
    // Reads all the arguments before deciding, so --json may stand before or after --doctor. Only
    // the first unknown argument is kept for the message.
    for (int index = 1; index < argc; ++index) {
        std::string_view argument(argv[index]);
        if (argument == "--doctor")
            asked = true;
        else if (argument == "--json")
            json = true;
        else if (!unknown)
            unknown = argument;
    }
    // Without --doctor the other arguments are not judged here, not even a lone --json, and the
    // app starts as usual.
    if (!asked)
        return std::nullopt;
    if (unknown) {
        std::fprintf(stderr, "vantrel-studio: --doctor takes only --json, not %.*s\n", static_cast<int>(unknown->size()), unknown->data());
        return 2;
    }
    auto text = Doctor::report(json ? Doctor::Format::json : Doctor::Format::text);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace vantrel
