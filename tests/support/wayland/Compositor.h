#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace vantrel::testing {

// True when this test program runs under a headless Wayland compositor of its own (the suite's
// second lane) rather than an X server.
bool onWayland();

// Starts a headless compositor for this test program: mutter on a session bus of its own (its
// remote-desktop and display-configuration services live there, apart from the bus the app and the
// keyring share), with one virtual monitor of 1920x1080 at scale 1 (VANTREL_TEST_MONITOR may give
// another size, e.g. 3840x2160 for tests that scale it). Sets WAYLAND_DISPLAY and GDK_BACKEND and
// clears DISPLAY. The compositor and its bus end with the test program. Returns the compositor's
// process id, or -1 when it could not start.
pid_t startPrivateCompositor();

// The compositor's own bus, for the services above.
GDBusConnection* compositorBus();

// Sets the one monitor's scale (1, 2, and 1.5 where the compositor offers it); false when the
// compositor refuses the scale.
bool setMonitorScale(double scale);
// The scales the compositor offers for its monitor.
std::vector<double> offeredMonitorScales();

// Input a person makes, sent through the compositor's remote-desktop session: the compositor turns
// it into ordinary pointer and keyboard events for whichever window is under the pointer or has the
// keyboard focus. Positions are in the monitor's coordinates; the pointer only moves relatively, so
// this keeps track of where it is, starting from the top left corner.
class CompositorInput {
public:
    static CompositorInput& get();

    void pointerTo(int x, int y);
    std::pair<int, int> pointer() const { return m_pointer; }
    void button(bool down, unsigned code = 0x110);
    void click();
    void key(std::uint32_t keysym, bool down);
    // Presses the modifiers in order, then the key, and releases them in reverse.
    void press(std::vector<std::uint32_t> const& modifiers, std::uint32_t keysym);

private:
    CompositorInput();
    void call(char const* method, GVariant* arguments);

    std::string m_session;
    std::pair<int, int> m_pointer { 0, 0 };
};

} // namespace vantrel::testing
