#pragma once

#include <gio/gio.h>
#include <glib.h>
#include <sys/types.h>

#include <atomic>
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

// Counts the keyring's prompts on a KeyringBus while it lives: each call of a prompt object's Prompt
// method is one password dialog that a person would see. It watches the bus as a monitor, so it
// sees the calls of every client, this process's own included.
class PromptWatch {
public:
    explicit PromptWatch(KeyringBus const& bus);
    ~PromptWatch();
    PromptWatch(PromptWatch const&) = delete;
    PromptWatch& operator=(PromptWatch const&) = delete;

    // The prompts so far, once the bus has passed on what it had.
    int prompts() const;

private:
    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self);

    GDBusConnection* m_connection = nullptr;
    guint m_filter = 0;
    std::atomic<int> m_prompts { 0 };
};

} // namespace vantrel::testing
