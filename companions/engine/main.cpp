/*
 * Starts one of three programs from a single executable: the configuration installer, the agent
 * server on standard input and output, or the HTTP engine. main picks by the first argument and
 * then by the name it was started under. The engine path settles host, port and token before it
 * creates the server, then sleeps until a termination signal arrives and stops the server. Exit
 * status 2 marks a refused setup and 1 a server that could not start.
 */
#include "files.h"
#include "mcp_install.h"
#include "mcp_stdio.h"
#include "server.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef VANTREL_ENGINE_VERSION
#define VANTREL_ENGINE_VERSION "0.1.0"
#endif

namespace {

constexpr const char* usage = "usage: vantrel-studio-api [--host 127.0.0.1] [--port N]\n"
                              "       vantrel-studio-api mcp-install status | claude|codex|cursor [--remove] [--data-dir DIR]\n"
                              "       vantrel-mcp   (started by an AI agent: an MCP server on standard input and output)\n";

int refuse(const std::string& message)
{
    std::fprintf(stderr, "vantrel-studio-api: %s\n", message.c_str());
    return 2;
}

// Five digits at most keep std::stoi far from overflow, and digits alone rule out signs and
// spaces. "0" passes, "70000" gives nothing.
std::optional<int> parsePort(const std::string& text)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    int port = std::stoi(text);
    return port <= 65535 ? std::optional<int>(port) : std::nullopt;
}

int runEngine(const std::vector<std::string>& arguments)
{
    // The environment supplies the starting values and arguments override them; validation waits
    // until after the loop, so a bad port in the environment does no harm when --port replaces it.
    std::string host = engine::environmentValue("VANTREL_STUDIO_HOST").value_or("127.0.0.1");
    std::string portText = engine::environmentValue("VANTREL_STUDIO_PORT").value_or("41787");
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Accepts both --port=80 and --port 80. The second form moves `i` past the value, so the
        // loop does not read it as an argument. A last --port with nothing after it gives no value
        // and ends as an unknown argument.
        auto value = [&](const std::string& name) -> std::optional<std::string> {
            if (argument.rfind(name + "=", 0) == 0)
                return argument.substr(name.size() + 1);
            if (argument == name && i + 1 < arguments.size())
                return arguments[++i];
            return std::nullopt;
        };
        if (argument == "--help" || argument == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (argument == "--version") {
            std::puts(VANTREL_ENGINE_VERSION);
            return 0;
        }
        if (auto given = value("--host"))
            host = *given;
        else if (auto given = value("--port"))
            portText = *given;
        else
            return refuse("unknown argument " + argument + "\n" + usage);
    }

    // The engine holds the user's AI access behind one token; it never listens where another
    // machine could reach it.
    if (!engine::isLoopbackHost(host))
        return refuse("refusing to listen on \"" + host + "\": only the loopback interface (127.0.0.1) is allowed");
    auto port = parsePort(portText);
    if (!port)
        return refuse("\"" + portText + "\" is not a port number (0 to 65535)");
    // An empty token variable counts as unset, so it is refused here as well.
    auto token = engine::environmentValue("VANTREL_STUDIO_TOKEN");
    if (!token)
        return refuse("VANTREL_STUDIO_TOKEN is not set; the engine does not serve without an access token");

    // Must come before the server is created: a new thread inherits its creator's signal mask, and
    // a thread started earlier could still take the signal with its default action.
    int signals = engine::blockTerminationSignals();
    engine::ServerOptions options;
    options.host = host == "localhost" ? "127.0.0.1" : host;
    options.port = *port;
    options.token = *token;
    options.allowedOrigins = engine::parseOrigins(engine::environmentValue("VANTREL_STUDIO_ALLOWED_ORIGINS").value_or(""));
    options.version = VANTREL_ENGINE_VERSION;
    engine::EngineServer server(options);
    auto bound = server.start();
    if (!bound) {
        std::fprintf(stderr, "vantrel-studio-api: %s\n", bound.error().c_str());
        return 1;
    }
    std::string address = options.host.find(':') == std::string::npos ? options.host : "[" + options.host + "]";
    server.log("vantrel-studio-api " + options.version + " listening on http://" + address + ":" + std::to_string(bound.value()));

    pollfd waiting { signals, POLLIN, 0 };
    // A poll() interrupted by some other signal is repeated; it must not be taken for the request
    // to stop.
    while (::poll(&waiting, 1, -1) < 0 && errno == EINTR) { }
    server.log("stopping on " + engine::takeTerminationSignal(signals));
    // _exit() skips destructors and exit handlers, which might wait for the same connections, and
    // it drops buffered output, hence the flush first.
    if (!server.stop()) {
        // A client holding a connection open must not delay the end past the supervisor's wait.
        std::fflush(nullptr);
        ::_exit(0);
    }
    return 0;
}

}

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string name = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "";

    // Tested before the name, so mcp-install works under either name of the executable.
    if (!arguments.empty() && arguments.front() == "mcp-install")
        return engine::runMcpInstall({ arguments.begin() + 1, arguments.end() });
    if (name == "vantrel-mcp")
        return engine::runAgentServer(arguments, VANTREL_ENGINE_VERSION);
    return runEngine(arguments);
}
