#pragma once

#include <glib.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace vantrel::testing {

// A D-Bus session bus of the test's own, with no service activation (so nothing starts by itself
// when a name is asked for), optionally with a gnome-keyring on it. Everything it started ends when
// it goes away. Point this process at it with useInThisProcess() before anything opens the session
// bus: GIO keeps one session connection per process.
class KeyringBus {
public:
    KeyringBus();
    ~KeyringBus();
    KeyringBus(KeyringBus const&) = delete;
    KeyringBus& operator=(KeyringBus const&) = delete;

    std::string const& address() const { return m_address; }
    void useInThisProcess() const;

    enum class Unlock { yes, no };
    // Starts gnome-keyring-daemon on this bus and waits until it owns org.freedesktop.secrets.
    // With Unlock::yes it creates and unlocks the login keyring (the default collection); with
    // Unlock::no there is no collection at all.
    void startKeyring(Unlock unlock = Unlock::yes);

    // Locks the login keyring, as the desktop does on a timeout or a screen lock.
    void lockLoginKeyring() const;

    // Waits until `name` has an owner on this bus.
    bool waitForName(char const* name, std::chrono::milliseconds timeout) const;

    // Calls a method on this bus and waits for its reply (free it with g_variant_unref); null when
    // the call fails. `parameters` is consumed when floating.
    GVariant* call(char const* destination, char const* path, char const* interface, char const* method,
        GVariant* parameters) const;

private:
    std::filesystem::path m_folder;
    std::string m_address;
    pid_t m_busPid = -1;
    pid_t m_keyringPid = -1;
};

} // namespace vantrel::testing
