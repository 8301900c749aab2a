/*
 * Runs an Xvfb server and the app as child processes and drives them from outside, through Xlib,
 * the XTest extension and D-Bus. PrivateDisplay's constructor starts the server and connects to
 * it; window lookup, key presses and screenshots then share that one connection. AppProcess
 * launches a binary with an edited copy of the test's environment and sends its output to a file.
 * The two classes do not know each other: for the app to appear on the private display, its
 * environment has to name that display.
 */
#include "Desktop.h"

#include "support/TestEnvironment.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vantrel::testing {

PrivateDisplay::PrivateDisplay()
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        throw std::runtime_error("no pipe for Xvfb");
    m_server = fork();
    if (m_server == 0) {
        ::close(pipe[0]);
        // The write end stays open across exec. With -displayfd, Xvfb picks a free display number
        // itself and writes it there, followed by a newline, once it is ready for clients.
        std::string fd = std::to_string(pipe[1]);
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1320x860x24", "-nolisten", "tcp", "-noreset",
            static_cast<char*>(nullptr));
        // Reached only when exec fails. _exit skips the exit handlers and the buffered output
        // inherited from the test process.
        _exit(127);
    }
    ::close(pipe[1]);
    // Blocks until the server reports its number: "99\n" becomes ":99". If fork or exec failed, no
    // writer is left, read reports end of file and the number stays empty. This depends on the
    // parent having closed its own write end first.
    std::string number;
    char c = 0;
    while (::read(pipe[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(pipe[0]);
    if (number.empty())
        throw std::runtime_error("Xvfb did not start");
    m_name = ":" + number;
    m_display = XOpenDisplay(m_name.c_str());
    if (!m_display)
        throw std::runtime_error("cannot open the private display");
}

PrivateDisplay::~PrivateDisplay()
{
    // The connection goes before the server does, because Xlib ends the whole process when it
    // finds its server gone.
    if (m_display)
        XCloseDisplay(m_display);
    if (m_server > 0) {
        kill(m_server, SIGTERM);
        waitpid(m_server, nullptr, 0);
    }
}

namespace {

// Searches depth first, the window itself before its children, and returns 0 when nothing matches.
// The title must match exactly. An unmapped or untitled window is passed over, but its children
// are still searched.
unsigned long findNamed(Display* display, Window window, std::string const& title)
{
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name) {
            bool matches = title == name;
            XFree(name);
            if (matches)
                return window;
        }
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    unsigned long found = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i)
            found = findNamed(display, children[i], title);
        if (children)
            XFree(children);
    }
    return found;
}

} // namespace

unsigned long PrivateDisplay::findWindow(std::string const& title)
{
    return findNamed(m_display, DefaultRootWindow(m_display), title);
}

void PrivateDisplay::pressKey(unsigned long window, char const* keysym)
{
    XWindowAttributes attributes;
    XGetWindowAttributes(m_display, window, &attributes);
    // The X server rejects focus on a window that is not viewable, so the window should come from
    // findWindow, which returns only viewable ones. The pointer then goes to the middle of the
    // window, 4 pixels above its lower end: (400, 596) for an 800x600 window at the origin.
    XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
    XTestFakeMotionEvent(m_display, -1, attributes.x + attributes.width / 2, attributes.y + attributes.height - 4, CurrentTime);
    KeyCode code = XKeysymToKeycode(m_display, XStringToKeysym(keysym));
    XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, False, CurrentTime);
    // Waits until the server has processed both key events. The app may still have to handle them.
    XSync(m_display, False);
}

bool PrivateDisplay::saveScreen(std::filesystem::path const& file)
{
    Window root = DefaultRootWindow(m_display);
    XWindowAttributes attributes;
    XGetWindowAttributes(m_display, root, &attributes);
    XImage* image = XGetImage(m_display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return false;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, attributes.width, attributes.height);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < attributes.height; ++y) {
        // Rows are found by cairo's stride, which is in bytes and may include padding. The mask
        // keeps the 24 colour bits, as RGB24 leaves the top byte unused.
        auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
        for (int x = 0; x < attributes.width; ++x)
            row[x] = static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
    }
    // Cairo has to be told of pixels written behind its back before it uses the surface again.
    cairo_surface_mark_dirty(surface);
    bool saved = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    XDestroyImage(image);
    return saved;
}

AppProcess::AppProcess(std::vector<std::pair<std::string, std::string>> environment, std::filesystem::path binary)
{
    if (binary.empty())
        binary = std::filesystem::path(VANTREL_STAGE_DIR) / "bin" / "vantrel-studio";
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view variable(*entry);
        // A launch's mode and engine come from the test alone.
        if (!variable.starts_with("VANTREL_MODE=") && !variable.starts_with("VANTREL_STUDIO_API_PATH="))
            variables.emplace_back(variable);
    }
    // Applied after the filter above, so a test can still set those two variables itself. An
    // earlier entry of the same name is dropped, so the last value wins. The "=" in the comparison
    // keeps LANG from removing LANGUAGE.
    for (auto const& [name, value] : environment) {
        std::erase_if(variables, [&](std::string const& variable) { return variable.starts_with(name + "="); });
        variables.push_back(name + "=" + value);
    }
    m_outputFile = makeTemporaryDirectory("app-output") / "output.txt";
    m_pid = fork();
    if (m_pid == 0) {
        // Both streams share one open file and thus one offset, so they append to each other
        // instead of overwriting.
        int out = ::open(m_outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char*> envp;
        for (auto& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        char* argv[] = { const_cast<char*>(binary.c_str()), nullptr };
        execve(binary.c_str(), argv, envp.data());
        // A binary that cannot be executed shows up in waitForExit as status 127.
        _exit(127);
    }
}

AppProcess::~AppProcess()
{
    // After a failed fork the pid is -1, and kill would then signal every process it may reach. A
    // reaped pid may already belong to another process.
    if (m_pid <= 0 || m_reaped)
        return;
    // A test that stopped early still lets the app quit as it does at logout, so that the engine
    // it launched does not outlive the test.
    kill(m_pid, SIGTERM);
    if (!waitForExit(std::chrono::seconds(15))) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

std::optional<int> AppProcess::waitForExit(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls every 50 ms. A zero timeout returns none without looking at the process. Death by a
    // signal is reported as in a shell: SIGTERM, 15, gives 143.
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_reaped = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

std::string AppProcess::output() const
{
    return readFile(m_outputFile);
}

bool activateApplicationAction(std::string const& busAddress, std::string const& action)
{
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_dbus_connection_new_for_address_sync(busAddress.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus)
        return false;
    // Sends the action's name with an empty parameter list and empty platform data, so it suits
    // actions without a parameter. True means that a reply came within 10 seconds, not that the
    // action has finished its work.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(bus, "app.vantrel.Studio", "/app/vantrel/Studio",
        "org.gtk.Actions", "Activate", g_variant_new("(s@av@a{sv})", action.c_str(), g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0),
            g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    return reply != nullptr;
}

} // namespace vantrel::testing
