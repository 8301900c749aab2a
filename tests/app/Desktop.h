#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::testing {

// The app's windows as the X server sees them, which is also how a window manager sees them.
struct TopLevel {
    unsigned long id = 0;
    std::string title;
    int width = 0;
    int height = 0;
    int minimumWidth = 0;
    int minimumHeight = 0;
    bool transient = false;
    // WM_CLASS, which the desktop matches against the launcher entry's StartupWMClass.
    std::string windowClass;
};

// The mapped top-level windows of the process `pid` on `display`, in stacking order (bottom first).
std::vector<TopLevel> windowsOf(std::string const& display, pid_t pid);

// Asks the window to close, as a window manager does when its close button is clicked.
void requestClose(std::string const& display, unsigned long window);

// Gives the window a new size, as a window manager does when the person drags its edge.
void resizeWindow(std::string const& display, unsigned long window, int width, int height);

// Whether the window asks the window manager to keep it maximised.
bool asksToBeMaximized(std::string const& display, unsigned long window);

// Gives the window the keyboard focus and types the key (with Control held), through the X
// server's test extension, as a keyboard would.
void pressKey(std::string const& display, unsigned long window, char const* keyName);
void pressControlKey(std::string const& display, unsigned long window, char const* keyName);

struct Color {
    int red = 0;
    int green = 0;
    int blue = 0;
    double luminance() const { return 0.2126 * red + 0.7152 * green + 0.0722 * blue; }
};

// The whole screen of the display, as a PNG file for a person to look at.
bool saveScreen(std::string const& display, std::filesystem::path const& file);

// The colour of one pixel of a mapped window.
std::optional<Color> pixelOf(std::string const& display, unsigned long window, int x, int y);

} // namespace vantrel::testing
