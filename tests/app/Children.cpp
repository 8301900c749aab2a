/*
 * Reaches a running app over the test's bus through the org.gtk.Actions interface, keeps an Xvfb
 * server for as long as a PrivateDisplay lives, and polls a condition up to a deadline.
 */
#include "Children.h"

#include <csignal>
#include <stdexcept>
#include <thread>

namespace vantrel::testing {

namespace {

constexpr char appName[] = "app.vantrel.Studio";
constexpr char appObjectPath[] = "/app/vantrel/Studio";

} // namespace

bool activateAppAction(KeyringBus const& bus, std::string const& action)
{
    // The arguments are the action's name, no parameter and no platform data. The `@` takes
    // ready-made values, since an empty array must be told its element type.
    GVariant* reply = bus.call(appName, appObjectPath, "org.gtk.Actions", "Activate",
        g_variant_new("(s@av@a{sv})", action.c_str(), g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0),
            g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
    if (!reply)
        return false;
    g_variant_unref(reply);
    return true;
}

std::vector<std::string> listAppActions(KeyringBus const& bus)
{
    std::vector<std::string> names;
    GVariant* reply = bus.call(appName, appObjectPath, "org.gtk.Actions", "List", nullptr);
    if (!reply)
        return names;
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(as)"))) {
        GVariantIter* iterator = nullptr;
        g_variant_get(reply, "(as)", &iterator);
        char const* name = nullptr;
        // `&s` lends a pointer into the reply, so each name is copied into the vector before the
        // reply is released.
        while (g_variant_iter_next(iterator, "&s", &name))
            names.push_back(name);
        g_variant_iter_free(iterator);
    }
    g_variant_unref(reply);
    return names;
}

PrivateDisplay::PrivateDisplay()
{
    // -noreset keeps the display up while clients come and go; the server writes its number once it
    // accepts them.
    m_server.emplace(ChildProcess::Options { "/usr/bin/Xvfb", "",
        { "-displayfd", "1", "-screen", "0", "1920x1080x24", "-noreset", "-nolisten", "tcp" }, inheritedEnvironment() });
    auto line = m_server->nextLine(std::chrono::seconds(60));
    // A throw here skips ~PrivateDisplay, since construction has not finished; m_server is still
    // destroyed as a member.
    if (!line)
        throw std::runtime_error("the private display did not start: " + m_server->errors());
    // The server writes a bare number: a line of 7 gives the name :7.
    m_name = ":" + *line;
}

PrivateDisplay::~PrivateDisplay()
{
    // Ended this way the server removes its socket and lock file.
    m_server->signal(SIGTERM);
    m_server->wait();
}

bool waitUntil(std::function<bool()> const& condition, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it runs at least once even with a zero timeout,
    // and once more after the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace vantrel::testing
