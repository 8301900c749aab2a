/*
 * Runs a headless mutter on a D-Bus bus of its own and drives it over that bus: input goes through
 * a remote-desktop session, the monitor's scale through the display configuration.
 * startPrivateCompositor() starts the bus, then the compositor, waits for its names and its
 * socket, and only then points this process at it through the environment. The connection opened
 * on the way is shared by the input object and the scale functions, which throw while there is
 * none.
 */
#include "support/wayland/Compositor.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace vantrel::testing {

namespace {

// Set by startPrivateCompositor() and held until the process ends.
GDBusConnection* s_bus = nullptr;

// Runs a program whose standard error goes nowhere and whose file descriptor 3 is `fd3`; it ends
// with the test program, however that ends.
pid_t spawn(std::vector<std::string> const& command, int fd3, std::vector<std::pair<std::string, std::string>> const& environment)
{
    // The caller gets the child's pid, or -1 when the fork fails. A program that cannot be
    // executed still yields a valid pid; the caller notices it only by the address, name or socket
    // that never appears.
    pid_t child = fork();
    if (child != 0)
        return child;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (fd3 >= 0)
        dup2(fd3, 3);
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(devNull, 1);
    dup2(devNull, 2);
    for (auto const& [name, value] : environment)
        setenv(name.c_str(), value.c_str(), 1);
    // The pointers refer to the strings in `command`, which stay alive until execvp() replaces the
    // process. The list has to end with a null pointer.
    std::vector<char*> arguments;
    for (auto const& argument : command)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    execvp(arguments[0], arguments.data());
    // Unlike exit(), this skips the exit handlers and stdio buffers that the child inherited from
    // the test program.
    _exit(127);
}

std::string readLine(int fd)
{
    // Reads byte by byte, so nothing after the newline is taken from the descriptor. End of file
    // or an error ends the line too, so a writer that dies without a word gives an empty string.
    std::string line;
    char character = 0;
    while (read(fd, &character, 1) == 1 && character != '\n')
        line += character;
    return line;
}

bool waitForName(GDBusConnection* bus, char const* name)
{
    // 200 tries with 50 ms between them make about ten seconds, plus the time of the calls
    // themselves. A failed call counts as a name without an owner and is tried again.
    for (int attempt = 0; attempt < 200; ++attempt) {
        g_autoptr(GVariant) owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        gboolean has = FALSE;
        if (owner)
            g_variant_get(owner, "(b)", &has);
        if (has)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The caller owns the returned reference; null means that the call failed or took longer than five
// seconds.
GVariant* displayState()
{
    return g_dbus_connection_call_sync(compositorBus(), "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
        "org.gnome.Mutter.DisplayConfig", "GetCurrentState", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

} // namespace

bool onWayland()
{
    // Unset or any other value selects the X11 lane.
    char const* lane = std::getenv("VANTREL_TEST_DISPLAY");
    return lane && std::string(lane) == "wayland";
}

// Returns the compositor's pid, or -1 when a step fails. Whatever was already started by then ends
// with the test program, through the death signal set in spawn().
pid_t startPrivateCompositor()
{
    namespace fs = std::filesystem;
    char const* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vantrel-compositor-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return -1;
    fs::path folder = pattern;
    // The runtime folder holds the compositor's socket; the suite's runner gives one, a bare run
    // may not have any.
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        fs::create_directories(folder / "runtime");
        // A runtime folder must be open to its owner alone; the umask could leave a new folder
        // with wider access.
        chmod((folder / "runtime").c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
    }
    // The compositor reads its settings from a key file of its own: fractional scales are offered
    // only with this feature on, and new windows open in the middle of the screen, where the tests
    // find them.
    fs::create_directories(folder / "config" / "glib-2.0" / "settings");
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the compositor starts and reads it.
    std::ofstream(folder / "config" / "glib-2.0" / "settings" / "keyfile")
        << "[org/gnome/mutter]\nexperimental-features=['scale-monitor-framebuffer']\ncenter-new-windows=true\n";

    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return -1;
    // The daemon prints its address to descriptor 3, which spawn() makes the pipe's write end.
    // --nofork keeps it the direct child, so that the death signal reaches it.
    pid_t bus = spawn({ "dbus-daemon", "--session", "--nofork", "--print-address=3" }, pipeEnds[1], {});
    // While this process held a write end, readLine() would never see the end of file if the
    // daemon died before printing.
    close(pipeEnds[1]);
    std::string address = bus > 0 ? readLine(pipeEnds[0]) : "";
    close(pipeEnds[0]);
    if (address.empty())
        return -1;

    // The pid keeps programs that run in parallel apart when they share one runtime folder:
    // process 4321 uses vantrel-wayland-4321.
    std::string socket = "vantrel-wayland-" + std::to_string(getpid());
    char const* monitor = std::getenv("VANTREL_TEST_MONITOR");
    // The bus address and the settings folder are given to the child only, so this process keeps
    // its own session bus and configuration.
    pid_t compositor = spawn({ "mutter", "--headless", "--wayland", "--no-x11", "--wayland-display=" + socket,
                                 "--virtual-monitor", monitor && *monitor ? monitor : "1920x1080" },
        -1,
        { { "DBUS_SESSION_BUS_ADDRESS", address }, { "XDG_CONFIG_HOME", (folder / "config").string() },
            { "GSETTINGS_BACKEND", "keyfile" }, { "G_MESSAGES_DEBUG", "" } });
    if (compositor <= 0)
        return -1;

    // A connection apart from GIO's shared session bus. The message bus flag makes it register
    // with the daemon, which it must do before it can call others.
    s_bus = g_dbus_connection_new_for_address_sync(address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!s_bus || !waitForName(s_bus, "org.gnome.Mutter.RemoteDesktop") || !waitForName(s_bus, "org.gnome.Mutter.DisplayConfig"))
        return -1;
    // Owning the names does not show that clients can connect yet, so the socket is waited for
    // separately, again for about ten seconds.
    fs::path socketPath = fs::path(std::getenv("XDG_RUNTIME_DIR")) / socket;
    for (int attempt = 0; attempt < 200 && !fs::exists(socketPath); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!fs::exists(socketPath))
        return -1;

    // The remote-desktop session brings the seat's pointer and keyboard: the compositor has no
    // other input devices, and a client that starts before they exist would see a seat without them.
    CompositorInput::get();
    // GDK reads these when it opens the display, so this function has to be called before GTK is
    // initialised. With DISPLAY gone, nothing started later can end up on an X server.
    setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    setenv("GDK_BACKEND", "wayland", 1);
    unsetenv("DISPLAY");
    // The compositor's bus is for this program's eyes and hands only: the app and its children keep
    // the session bus the suite gives them.
    setenv("VANTREL_TEST_COMPOSITOR_BUS", address.c_str(), 1);
    return compositor;
}

GDBusConnection* compositorBus()
{
    if (!s_bus)
        throw std::runtime_error("no compositor of the test's own");
    return s_bus;
}

std::vector<double> offeredMonitorScales()
{
    std::vector<double> scales;
    g_autoptr(GVariant) state = displayState();
    if (!state)
        return scales;
    // Follows the reply by position: child 1 holds the monitors, child 1 of a monitor its modes,
    // and child 5 of a mode the scales. Only the first monitor and its first mode are looked at;
    // the compositor is started with a single virtual monitor.
    g_autoptr(GVariant) monitors = g_variant_get_child_value(state, 1);
    g_autoptr(GVariant) monitor = g_variant_get_child_value(monitors, 0);
    g_autoptr(GVariant) modes = g_variant_get_child_value(monitor, 1);
    g_autoptr(GVariant) mode = g_variant_get_child_value(modes, 0);
    g_autoptr(GVariant) offered = g_variant_get_child_value(mode, 5);
    for (gsize i = 0; i < g_variant_n_children(offered); ++i) {
        g_autoptr(GVariant) scale = g_variant_get_child_value(offered, i);
        scales.push_back(g_variant_get_double(scale));
    }
    return scales;
}

bool setMonitorScale(double wanted)
{
    g_autoptr(GVariant) state = displayState();
    if (!state)
        return false;
    // Identifies the state that was read. It goes back with the new configuration, and the
    // compositor refuses one based on an outdated state.
    guint32 serial = 0;
    g_variant_get_child(state, 0, "u", &serial);
    g_autoptr(GVariant) monitors = g_variant_get_child_value(state, 1);
    g_autoptr(GVariant) monitor = g_variant_get_child_value(monitors, 0);
    g_autoptr(GVariant) identity = g_variant_get_child_value(monitor, 0);
    g_autofree char* connector = nullptr;
    // The "s" format hands out a copy, which is why the connector and the mode id are freed here.
    g_variant_get_child(identity, 0, "s", &connector);
    g_autoptr(GVariant) modes = g_variant_get_child_value(monitor, 1);
    g_autoptr(GVariant) mode = g_variant_get_child_value(modes, 0);
    g_autofree char* modeId = nullptr;
    g_variant_get_child(mode, 0, "s", &modeId);
    // The compositor takes only the scales it offers, which for fractional ones are not round.
    double scale = 0;
    // Wanting 1.5 accepts an offered 1.4953, which is 0.0047 away, and passes on the offered
    // value. Wanting 1.3 matches neither 1.25 nor 1.3333, so the scale stays 0 and the function
    // returns false, as it does when nothing is offered.
    for (double offered : offeredMonitorScales()) {
        if (std::abs(offered - wanted) < 0.01)
            scale = offered;
    }
    if (scale == 0)
        return false;
    // Describes one primary logical monitor at 0,0 that shows the monitor found above. Handing a
    // builder to a format string finishes it, so the inner one is filled before it goes into the
    // outer one, and neither needs clearing.
    GVariantBuilder logical;
    g_variant_builder_init(&logical, G_VARIANT_TYPE("a(iiduba(ssa{sv}))"));
    GVariantBuilder assigned;
    g_variant_builder_init(&assigned, G_VARIANT_TYPE("a(ssa{sv})"));
    g_variant_builder_add(&assigned, "(ss@a{sv})", connector, modeId, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
    g_variant_builder_add(&logical, "(iiduba(ssa{sv}))", 0, 0, scale, 0u, TRUE, &assigned);
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(compositorBus(), "org.gnome.Mutter.DisplayConfig",
        "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig", "ApplyMonitorsConfig",
        g_variant_new("(uua(iiduba(ssa{sv}))@a{sv})", serial, 1u, &logical, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply)
        g_printerr("The compositor refused scale %.2f: %s\n", wanted, error->message);
    // True means that the compositor accepted the change. This process's windows learn of it only
    // when their own display events are handled.
    return reply != nullptr;
}

CompositorInput& CompositorInput::get()
{
    // Built on the first call and then shared, so there is one session and one record of the
    // pointer's position.
    static CompositorInput input;
    return input;
}

CompositorInput::CompositorInput()
{
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) session = g_dbus_connection_call_sync(compositorBus(), "org.gnome.Mutter.RemoteDesktop",
        "/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!session)
        throw std::runtime_error(std::string("no remote-desktop session: ") + error->message);
    g_autofree char* path = nullptr;
    g_variant_get(session, "(o)", &path);
    // Has to be stored before the first call(), which addresses the session by this path.
    m_session = path;
    call("Start", nullptr);
    // The pointer starts wherever the compositor put it; against the top left corner it is at 0,0.
    call("NotifyPointerMotionRelative", g_variant_new("(dd)", -20000.0, -20000.0));
    // Only relative motion is ever sent, so this record is the sole knowledge of where the pointer
    // is.
    m_pointer = { 0, 0 };
    // The seat gets its keyboard with the first key, and without one no window gets the focus:
    // a tap of Shift, before any window exists.
    key(0xffe1, true);
    key(0xffe1, false);
}

void CompositorInput::call(char const* method, GVariant* arguments)
{
    g_autoptr(GError) error = nullptr;
    // Waits for the reply, so successive events reach the compositor in the order of the calls.
    // Floating arguments are consumed, and null stands for a method without any.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(compositorBus(), "org.gnome.Mutter.RemoteDesktop", m_session.c_str(),
        "org.gnome.Mutter.RemoteDesktop.Session", method, arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply)
        throw std::runtime_error(std::string("remote-desktop ") + method + ": " + error->message);
}

void CompositorInput::pointerTo(int x, int y)
{
    // Sends the difference from the recorded position: after 300,200 a move to 250,220 sends
    // -50,20. The target must lie on the monitor, because the pointer stops at the edge while the
    // record would not.
    call("NotifyPointerMotionRelative", g_variant_new("(dd)", double(x - m_pointer.first), double(y - m_pointer.second)));
    m_pointer = { x, y };
}

void CompositorInput::button(bool down, unsigned code)
{
    call("NotifyPointerButton", g_variant_new("(ib)", int(code), gboolean(down)));
}

void CompositorInput::click()
{
    // Acts wherever the last pointerTo() left the pointer.
    button(true);
    button(false);
}

void CompositorInput::key(std::uint32_t keysym, bool down)
{
    // Each press needs its release: a modifier left down would change the keys that follow.
    call("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, gboolean(down)));
}

void CompositorInput::press(std::vector<std::uint32_t> const& modifiers, std::uint32_t keysym)
{
    for (auto modifier : modifiers)
        key(modifier, true);
    key(keysym, true);
    key(keysym, false);
    // Modifiers are released in reverse order, as a hand would do it: Control and Shift with T
    // gives Control, Shift and T down, then T, Shift and Control up. Without modifiers it is a
    // plain tap.
    for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier)
        key(*modifier, false);
}

} // namespace vantrel::testing
