#include "mcp_install.h"

#include "agent_config.h"
#include "files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace engine {

namespace fs = std::filesystem;
using ordered = nlohmann::ordered_json;

namespace {

enum class Format { json, toml };

// `configFile` is relative to the home folder, and `format` selects which pair of find and set
// functions handles its text.
struct AgentClient {
    const char* id;
    const char* name;
    const char* configFile;
    Format format;
};

// Each agent's own user-level configuration, where it looks for MCP servers of every project.
constexpr AgentClient agentClients[] = {
    { "claude", "Claude Code", ".claude.json", Format::json },
    { "codex", "Codex", ".codex/config.toml", Format::toml },
    { "cursor", "Cursor", ".cursor/mcp.json", Format::json },
};

struct Request {
    std::string subject;
    bool remove = false;
    std::optional<std::string> dataDir;
};

// The compact dump plus the newline from puts() makes exactly one line, so this must run once per
// invocation. Bytes that are not UTF-8, as a path may hold, are replaced instead of throwing.
void answer(const ordered& result)
{
    std::puts(result.dump(-1, ' ', false, ordered::error_handler_t::replace).c_str());
    std::fflush(stdout);
}

// `result` arrives with whatever is already known, such as the client and its path, and leaves
// with the error added. Status 2 is passed for a wrong request; the default 1 is for work that
// failed.
int fail(const std::string& message, ordered result, int status = 1)
{
    std::fprintf(stderr, "vantrel-studio-api mcp-install: %s\n", message.c_str());
    result["ok"] = false;
    result["error"] = message;
    answer(result);
    return status;
}

Result<Request> parse(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return Failure { "say what to do: status, or claude, codex or cursor (with --remove to undo)" };
    Request request;
    // The first argument is the subject whatever it looks like, so "--remove claude" fails with
    // "claude" as the unknown argument. Whether the subject names an agent is checked later, in
    // runMcpInstall.
    request.subject = arguments.front();
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--remove") {
            request.remove = true;
        } else if (argument == "--data-dir" && i + 1 < arguments.size()) {
            request.dataDir = arguments[++i];
        } else if (argument.rfind("--data-dir=", 0) == 0) {
            request.dataDir = argument.substr(std::string_view("--data-dir=").size());
        } else {
            return Failure { "unknown argument " + argument };
        }
    }
    // Only an explicitly empty value, as in "--data-dir=", gets here; a last --data-dir with
    // nothing after it has already been refused as unknown.
    if (request.dataDir && request.dataDir->empty())
        return Failure { "--data-dir needs a folder" };
    if (request.subject == "status" && request.remove)
        return Failure { "status takes no --remove" };
    return request;
}

// The link beside this program, when the build or the package made it; otherwise the name, for
// an agent that finds the command on its search path.
std::string agentCommand()
{
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        fs::path sibling = self.parent_path() / "vantrel-mcp";
        // equivalent() follows links and compares the files themselves, so a different program
        // that happens to be called vantrel-mcp is not registered. A missing sibling gives false
        // or an error and leads to the bare name.
        if (fs::equivalent(sibling, self, error) && !error)
            return sibling.string();
    }
    return "vantrel-mcp";
}

std::optional<std::string> absoluteFolder(const std::optional<std::string>& folder)
{
    if (!folder)
        return std::nullopt;
    // The agent may start the server from another folder, so a relative path is fixed against the
    // current one now. From /home/u, "data/../store/" becomes /home/u/store/ and then loses its
    // final slash; the size test keeps "/" itself.
    std::string path = fs::absolute(*folder).lexically_normal().string();
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

ordered jsonEntry(const AgentClient& client, const ServerEntry& entry)
{
    ordered value = ordered::object();
    if (std::string_view(client.id) == "claude")
        value["type"] = "stdio";
    value["command"] = entry.command;
    value["args"] = ordered::array();
    // Without a data folder the "env" key is left out altogether instead of being written empty.
    if (entry.dataDir)
        value["env"] = { { "VANTREL_HOME", *entry.dataDir } };
    return value;
}

// Where each install's Edit is kept, so that a remove that finds the install's bytes still there
// puts the user's back: that gives the file back exactly as it was, also where the edit alone cannot
// tell what was there before (a servers object it had to add, a final line feed it had to add, the
// white space inside an empty object). Kept with the state of the user's own programs rather than in
// an engine's data folder: a remove may come with another --data-dir than its install, or none.
fs::path editsFile(const fs::path& home)
{
    if (auto state = environmentValue("XDG_STATE_HOME"); state && state->front() == '/')
        return fs::path(*state) / "vantrel-studio" / "agent-config-edits.json";
    return home / ".local" / "state" / "vantrel-studio" / "agent-config-edits.json";
}

nlohmann::json loadEdits(const fs::path& file)
{
    auto text = readFileIfPresent(file);
    if (!text || !text.value())
        return nlohmann::json::object();
    auto edits = nlohmann::json::parse(*text.value(), nullptr, false);
    return edits.is_object() ? edits : nlohmann::json::object();
}

std::optional<Edit> recordedEdit(const fs::path& home, const fs::path& config)
{
    auto edits = loadEdits(editsFile(home));
    auto entry = edits.find(config.string());
    if (entry == edits.end() || !entry->is_object() || !entry->contains("before") || !entry->contains("after")
        || !(*entry)["before"].is_string() || !(*entry)["after"].is_string())
        return std::nullopt;
    return Edit { (*entry)["before"].get<std::string>(), (*entry)["after"].get<std::string>() };
}

// Installs for several agents may run at once (the app starts them side by side): each changes the
// record under this lock, so none loses another's entry.
class EditsLock {
public:
    explicit EditsLock(const fs::path& file)
        : m_descriptor(::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
    {
        if (m_descriptor >= 0)
            while (::flock(m_descriptor, LOCK_EX) != 0 && errno == EINTR) { }
    }
    EditsLock(const EditsLock&) = delete;
    EditsLock& operator=(const EditsLock&) = delete;
    ~EditsLock()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }

private:
    int m_descriptor;
};

// Losing the record only costs the exact bytes at the next remove, which then edits the ordinary
// way: its failures are not the request's.
void recordEdit(const fs::path& home, const fs::path& config, const std::optional<Edit>& edit)
{
    fs::path file = editsFile(home);
    std::error_code error;
    if (!edit && !fs::exists(file, error))
        return;
    if (!createFolders(file.parent_path(), 0700))
        return;
    EditsLock lock(file);
    auto edits = loadEdits(file);
    if (edit && isValidUtf8(edit->before) && isValidUtf8(edit->after))
        edits[config.string()] = { { "before", edit->before }, { "after", edit->after } };
    else if (!edits.erase(config.string()))
        return;
    [[maybe_unused]] auto written = writeFileAtomically(file, edits.dump(2) + "\n", 0600, ExistingMode::replace);
}

// No file is an ordinary answer, a default Registration, while an unreadable or unparsable one is
// a Failure that names the path.
Result<Registration> inspect(const AgentClient& client, const fs::path& path, const ServerEntry& entry)
{
    auto text = readFileIfPresent(path);
    if (!text)
        return Failure { text.error() };
    if (!text.value())
        return Registration {};
    auto found = client.format == Format::json ? findJsonServer(*text.value(), jsonEntry(client, entry))
                                               : findTomlServer(*text.value(), entry);
    if (!found)
        return Failure { path.string() + " " + found.error() };
    return found;
}

int status(const fs::path& home, const ServerEntry& entry)
{
    ordered clients = ordered::array();
    for (const auto& client : agentClients) {
        fs::path path = home / client.configFile;
        ordered state = { { "client", client.id }, { "name", client.name }, { "configPath", path.string() } };
        auto found = inspect(client, path, entry);
        // One damaged configuration does not hide the others: its entry gets a null "installed",
        // distinct from false, and the loop goes on. The overall answer stays ok with exit status
        // 0.
        if (!found) {
            std::fprintf(stderr, "vantrel-studio-api mcp-install: %s\n", found.error().c_str());
            state["installed"] = nullptr;
            state["error"] = found.error();
        } else {
            state["installed"] = found.value().present;
            state["current"] = found.value().current;
            state["command"] = found.value().command ? ordered(*found.value().command) : ordered(nullptr);
        }
        clients.push_back(std::move(state));
    }
    answer({ { "ok", true }, { "command", entry.command }, { "clients", std::move(clients) } });
    return 0;
}

int change(const AgentClient& client, const fs::path& home, const ServerEntry& entry, bool remove)
{
    fs::path path = home / client.configFile;
    ordered result = {
        { "client", client.id },
        { "name", client.name },
        { "action", remove ? "remove" : "install" },
        { "configPath", path.string() },
    };
    auto text = readFileIfPresent(path);
    if (!text)
        return fail(text.error(), result);

    ordered wanted = jsonEntry(client, entry);
    auto registered = [&](std::string_view candidate) {
        auto found = client.format == Format::json ? findJsonServer(candidate, wanted) : findTomlServer(candidate, entry);
        return found ? std::optional<bool>(found.value().present) : std::nullopt;
    };
    std::optional<std::string> updated;
    // The file as it was before the last install, where that install's bytes are still in it.
    std::optional<std::string> original;
    if (text.value() || !remove) {
        std::string current = text.value().value_or("");
        auto edited = client.format == Format::json ? setJsonServer(current, remove ? nullptr : &wanted)
                                                    : setTomlServer(current, remove ? nullptr : &entry);
        // A file the edit cannot understand is the user's; it is refused, never rewritten.
        if (!edited)
            return fail(path.string() + " " + edited.error() + "; it was left unchanged", result);
        updated = edited.value();
        if (auto recorded = recordedEdit(home, path)) {
            if (auto before = undone(current, *recorded); before && registered(*before) == false)
                original = std::move(before);
        }
        if (remove && updated && original)
            updated = original;
    }
    if (updated) {
        if (auto writable = checkWritable(path); !writable)
            return fail(writable.error() + "; it was left unchanged", result);
        if (auto made = createFolders(path.parent_path(), 0700); !made)
            return fail(made.error(), result);
        if (auto written = writeFileAtomically(path, *updated, 0600); !written)
            return fail(written.error(), result);
        // What this install added, from the file as the user had it without the entry. Nothing is
        // kept after a remove, for a file the install created, or when the user's own file already
        // held an entry (a remove then takes the entry out the ordinary way).
        std::optional<Edit> edit;
        if (!remove && text.value()) {
            std::string const& base = original ? *original : *text.value();
            if (original || registered(base) == false)
                edit = differenceOf(base, *updated);
        }
        recordEdit(home, path, edit);
    }

    std::string name = client.name;
    result["ok"] = true;
    result["changed"] = updated.has_value();
    result["installed"] = !remove;
    result["command"] = entry.command;
    if (remove)
        result["message"] = updated ? "Removed the vantrel MCP server from " + name + " (" + path.string() + ")."
                                    : name + " has no vantrel MCP server to remove.";
    else
        result["message"] = updated ? "Registered the vantrel MCP server with " + name + " in " + path.string() + "."
                                    : name + " already has the vantrel MCP server (" + path.string() + ").";
    answer(result);
    return 0;
}

}

int runMcpInstall(const std::vector<std::string>& arguments)
{
    auto request = parse(arguments);
    if (!request)
        return fail(request.error(), ordered::object(), 2);
    auto home = homeDirectory();
    if (!home)
        return fail("no home folder: HOME is not set", ordered::object());

    ServerEntry entry { agentCommand(), absoluteFolder(request.value().dataDir) };
    // Paths on this platform are plain bytes, but the configuration is text. Testing here, before
    // any agent is handled, keeps a path altered by byte replacement out of a configuration.
    if (!isValidUtf8(entry.command) || (entry.dataDir && !isValidUtf8(*entry.dataDir)))
        return fail("the command or data folder path is not valid UTF-8, which an agent's configuration cannot hold",
            ordered::object());

    if (request.value().subject == "status")
        return status(*home, entry);
    for (const auto& client : agentClients) {
        if (request.value().subject == client.id)
            return change(client, *home, entry, request.value().remove);
    }
    // Reached only when the subject is neither "status" nor a known id, so it counts as a wrong
    // request with status 2.
    return fail("Unknown agent: " + request.value().subject + " (claude, codex or cursor)", ordered::object(), 2);
}

}
