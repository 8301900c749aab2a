/*
 * Lets a test watch and drive another process's windows through the X server: find them by process
 * id, close, resize, type into them and read their pixels. Each public function opens its own
 * connection from the display's name and closes it on return, so what links one call to the next
 * is the window id the caller keeps. Functions that only send requests end with XSync, so the
 * server has handled them before the connection closes.
 */
#include "Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace vantrel::testing {

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The error handler belongs to the whole process, and setting it again on each call changes
// nothing. With it in place a failed query shows in its return value. A display that cannot be
// opened throws instead.
DisplayPtr openDisplay(std::string const& name)
{
    // A window that goes away between two requests answers with an error, which must not end the
    // test program the way the default handler does.
    XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
    Display* display = XOpenDisplay(name.c_str());
    if (!display)
        throw std::runtime_error("cannot open the X display " + name);
    return DisplayPtr(display);
}

// Asks for a single 32-bit item. A window without the property still answers Success, but with a
// count of 0, so the result is empty rather than zero.
std::optional<unsigned long> cardinalProperty(Display* display, Window window, char const* name)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, XA_CARDINAL, &type, &format,
            &count, &remaining, &data) != Success)
        return std::nullopt;
    std::optional<unsigned long> value;
    // Xlib hands over format 32 items as unsigned longs, even where a long has 64 bits, so the
    // data must be read at that width.
    if (data && count == 1 && format == 32)
        value = *reinterpret_cast<unsigned long*>(data);
    if (data)
        XFree(data);
    return value;
}

std::string titleOf(Display* display, Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length is counted in 32-bit units: 1024 of them are up to 4096 bytes of title. The
    // returned count is in bytes here, as the text has format 8. A missing title gives an empty
    // string.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
            XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &remaining, &data) == Success && data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return title;
}

} // namespace

// Goes through the root window's direct children, which the server lists from the bottom of the
// stack to the top, and the result keeps that order. A failed query gives an empty list.
std::vector<TopLevel> windowsOf(std::string const& name, pid_t pid)
{
    auto display = openDisplay(name);
    Window root = DefaultRootWindow(display.get());
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<TopLevel> found;
    if (!XQueryTree(display.get(), root, &rootReturn, &parent, &children, &count))
        return found;
    for (unsigned int i = 0; i < count; ++i) {
        Window window = children[i];
        XWindowAttributes attributes {};
        // The window may have closed since the list was made; it is then passed over.
        if (!XGetWindowAttributes(display.get(), window, &attributes))
            continue;
        // The toolkit's hidden leader window and menus are no windows of the user's.
        if (attributes.map_state != IsViewable || attributes.override_redirect)
            continue;
        // An empty optional never equals a number, so a window that does not state its process is
        // skipped too.
        if (cardinalProperty(display.get(), window, "_NET_WM_PID") != static_cast<unsigned long>(pid))
            continue;
        TopLevel top;
        top.id = window;
        top.title = titleOf(display.get(), window);
        top.width = attributes.width;
        top.height = attributes.height;
        XSizeHints hints {};
        long supplied = 0;
        // The minimum counts only when its flag is set; otherwise the fields keep the defaults of
        // TopLevel.
        if (XGetWMNormalHints(display.get(), window, &hints, &supplied) && (hints.flags & PMinSize)) {
            top.minimumWidth = hints.min_width;
            top.minimumHeight = hints.min_height;
        }
        Window transientFor = 0;
        top.transient = XGetTransientForHint(display.get(), window, &transientFor) && transientFor != 0;
        XClassHint classHint {};
        if (XGetClassHint(display.get(), window, &classHint)) {
            top.windowClass = classHint.res_class ? classHint.res_class : "";
            // Xlib allocates both strings for the caller, so they are freed after the class has
            // been copied.
            XFree(classHint.res_name);
            XFree(classHint.res_class);
        }
        found.push_back(top);
    }
    if (children)
        XFree(children);
    return found;
}

// Asks the way a window manager does, by message, so the app runs its own close handling and may
// decline. Returning does not mean the window has gone.
void requestClose(std::string const& name, unsigned long window)
{
    auto display = openDisplay(name);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display.get(), window, False, NoEventMask, &event);
    XSync(display.get(), False);
}

// Both sizes must be at least 1: the server refuses zero, and the error handler keeps that silent.
void resizeWindow(std::string const& name, unsigned long window, int width, int height)
{
    auto display = openDisplay(name);
    XResizeWindow(display.get(), window, unsigned(width), unsigned(height));
    XSync(display.get(), False);
}

// True only when the window's state list holds both the horizontal and the vertical atom, in
// either order; one alone gives false, as does a window without the property.
bool asksToBeMaximized(std::string const& name, unsigned long window)
{
    auto display = openDisplay(name);
    Atom state = XInternAtom(display.get(), "_NET_WM_STATE", False);
    Atom horizontal = XInternAtom(display.get(), "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    Atom vertical = XInternAtom(display.get(), "_NET_WM_STATE_MAXIMIZED_VERT", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display.get(), window, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) != Success || !data)
        return false;
    bool both[2] = { false, false };
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long index = 0; index < count; ++index) {
        both[0] = both[0] || atoms[index] == horizontal;
        both[1] = both[1] || atoms[index] == vertical;
    }
    XFree(data);
    return both[0] && both[1];
}

namespace {

// Simulated keys go to whichever window has the focus, so the focus is set first. Control goes
// down before the key and up after it; left down, it would alter every later key on the display.
void typeKey(std::string const& name, unsigned long window, char const* keyName, bool control)
{
    auto display = openDisplay(name);
    XSetInputFocus(display.get(), window, RevertToParent, CurrentTime);
    KeyCode controlKey = XKeysymToKeycode(display.get(), XK_Control_L);
    // The key code names a physical key, without Shift: "A" and "a" press the same one.
    KeyCode key = XKeysymToKeycode(display.get(), XStringToKeysym(keyName));
    if (control)
        XTestFakeKeyEvent(display.get(), controlKey, True, CurrentTime);
    XTestFakeKeyEvent(display.get(), key, True, CurrentTime);
    XTestFakeKeyEvent(display.get(), key, False, CurrentTime);
    if (control)
        XTestFakeKeyEvent(display.get(), controlKey, False, CurrentTime);
    XSync(display.get(), False);
}

} // namespace

void pressKey(std::string const& name, unsigned long window, char const* keyName)
{
    typeKey(name, window, keyName, false);
}

void pressControlKey(std::string const& name, unsigned long window, char const* keyName)
{
    typeKey(name, window, keyName, true);
}

// Reads the root window, so the picture holds the whole display. Gives false when the screen
// cannot be read or the file cannot be written.
bool saveScreen(std::string const& name, std::filesystem::path const& file)
{
    auto display = openDisplay(name);
    Window root = DefaultRootWindow(display.get());
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(display.get(), root, &attributes))
        return false;
    XImage* image = XGetImage(display.get(), root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return false;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, attributes.width, attributes.height);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < attributes.height; ++y) {
        // Rows are found through the stride, which cairo chooses and which may be longer than the
        // visible pixels.
        auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
        // Pixels are taken as 0xRRGGBB, and the mask clears what lies above: 0xFF102030 becomes
        // 0x102030.
        for (int x = 0; x < attributes.width; ++x)
            row[x] = static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
    }
    // Cairo has to be told that the pixels were written behind its back before it uses the surface
    // again.
    cairo_surface_mark_dirty(surface);
    bool saved = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    XDestroyImage(image);
    return saved;
}

std::optional<Color> pixelOf(std::string const& name, unsigned long window, int x, int y)
{
    auto display = openDisplay(name);
    XImage* image = XGetImage(display.get(), window, x, y, 1, 1, AllPlanes, ZPixmap);
    // No image comes back when the point lies outside the window or the window is not on screen.
    if (!image)
        return std::nullopt;
    unsigned long pixel = XGetPixel(image, 0, 0);
    // Each mask picks out one channel, and its count of trailing zero bits shifts the value down.
    // With a red mask of 0xFF0000, the pixel 0x336699 gives 0x330000, shifted by 16 to 0x33, which
    // is 51.
    Color color {
        static_cast<int>((pixel & image->red_mask) >> __builtin_ctzl(image->red_mask)),
        static_cast<int>((pixel & image->green_mask) >> __builtin_ctzl(image->green_mask)),
        static_cast<int>((pixel & image->blue_mask) >> __builtin_ctzl(image->blue_mask)),
    };
    XDestroyImage(image);
    return color;
}

} // namespace vantrel::testing
