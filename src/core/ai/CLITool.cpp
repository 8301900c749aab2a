/*
 * Finds the known AI command-line tools on a search path and works out each one's version and
 * sign-in state. The path is computed once per detection and passed to both the lookup and the
 * commands, so they work from the same PATH. Sign-in is read differently for each tool: from JSON,
 * from phrases in plain text, or from a file in the home directory. An answer that cannot be read
 * leaves the state absent, which callers must keep apart from false. Nothing is cached, so each
 * detection asks again.
 */
#include "core/ai/CLITool.h"

#include "core/platform/Shell.h"
#include "core/runtime/Files.h"
#include "core/runtime/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

namespace vantrel {

namespace {

constexpr double commandTimeLimit = 8;

std::optional<std::string> firstLine(std::string_view output)
{
    size_t start = 0;
    // The bound includes the size, so a last line without a newline is still read, and stepping
    // past the end stops the loop. For "\n1.2\r\n" the first pass finds an empty line, and the
    // second starts at 1, ends at 5 and returns "1.2".
    while (start <= output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string_view::npos)
            end = output.size();
        // Carriage returns go too: a tool that ends its lines with CRLF still has a clean version.
        auto line = trimmed(output.substr(start, end - start), " \t\r");
        if (!line.empty())
            return std::string(line);
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> versionOf(std::string const& path, std::string const& searchPath)
{
    auto output = Shell::capture(path, { "--version" }, commandTimeLimit, searchPath, Shell::RequireSuccess::yes);
    if (!output)
        return std::nullopt;
    return firstLine(*output);
}

CLITool::LoginState claudeLoginState(std::string const& path, std::string const& searchPath)
{
    auto output = Shell::capture(path, { "auth", "status", "--json" }, commandTimeLimit, searchPath, Shell::RequireSuccess::no);
    if (!output || output->empty())
        return {};
    // With exceptions off, malformed text parses to a discarded value, which is not an object, so
    // it ends as unknown instead of throwing.
    auto status = nlohmann::json::parse(*output, nullptr, false);
    if (!status.is_object())
        return {};
    // Once the answer is an object, a missing or non-boolean member counts as signed out, not as
    // unknown.
    auto loggedIn = status.find("loggedIn");
    if (loggedIn == status.end() || !loggedIn->is_boolean() || !loggedIn->get<bool>())
        return { false, std::nullopt };
    auto stringMember = [&](char const* name) -> std::optional<std::string> {
        auto member = status.find(name);
        if (member == status.end() || !member->is_string())
            return std::nullopt;
        return member->get<std::string>();
    };
    auto method = stringMember("authMethod");
    if (!method)
        return { true, std::nullopt };
    if (*method != "claude.ai")
        return { true, "API key" };
    if (auto plan = stringMember("subscriptionType"))
        return { true, "Claude account (" + *plan + ")" };
    return { true, "Claude account" };
}

CLITool::LoginState codexLoginState(std::string const& path, std::string const& searchPath)
{
    auto output = Shell::capture(path, { "login", "status" }, commandTimeLimit, searchPath, Shell::RequireSuccess::no);
    if (!output || output->empty())
        return {};
    std::string lowered = *output;
    // Only ASCII capitals change ('A', 65, becomes 97), so the phrases below match in any case and
    // whatever the locale.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
        [](unsigned char character) { return static_cast<char>(character >= 'A' && character <= 'Z' ? character + 32 : character); });
    auto says = [&](std::string_view phrase) { return lowered.find(phrase) != std::string::npos; };
    if (says("logged in using chatgpt"))
        return { true, "ChatGPT account" };
    if (says("api key") && says("logged in"))
        return { true, "API key" };
    if (says("not logged in"))
        return { false, std::nullopt };
    return {};
}

CLITool::LoginState geminiLoginState()
{
    std::error_code error;
    // Only the file's existence counts, not its content. The error code keeps a failed check from
    // throwing; it then reads as signed out.
    if (std::filesystem::exists(homeDirectory() / ".gemini" / "oauth_creds.json", error))
        return { true, "Google account" };
    return { false, std::nullopt };
}

} // namespace

CLITool::LoginState CLITool::loginState(std::string const& name, std::string const& path, std::string const& searchPath)
{
    if (name == "claude")
        return claudeLoginState(path, searchPath);
    if (name == "codex")
        return codexLoginState(path, searchPath);
    if (name == "gemini")
        return geminiLoginState();
    return {};
}

std::vector<CLITool> CLITool::detectAll()
{
    auto searchPath = Shell::toolPATH();
    std::vector<CLITool> tools;
    for (auto id : knownIDs) {
        CLITool tool { std::string(id), std::nullopt, std::nullopt, std::nullopt, std::nullopt };
        // A tool that is not found stays in the list with only its id set.
        if (auto path = Shell::which(tool.id, searchPath)) {
            tool.path = path;
            tool.version = versionOf(*path, searchPath);
            auto login = loginState(tool.id, *path, searchPath);
            tool.loggedIn = login.loggedIn;
            tool.loginDetail = login.loginDetail;
        }
        tools.push_back(std::move(tool));
    }
    return tools;
}

Task<std::vector<CLITool>> CLITool::detect()
{
    co_return co_await onBackground(&CLITool::detectAll);
}

} // namespace vantrel
