#pragma once

#include "ui/theme/Theme.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::testing {

struct Pixel {
    int r = 0;
    int g = 0;
    int b = 0;
    int a = 0;
};

std::string describe(Pixel pixel);

// Whether an opaque pixel has the colour 0xRRGGBB, give or take `tolerance` per channel.
bool hasColor(Pixel pixel, std::uint32_t rgb, int tolerance = 2);
std::uint32_t rgbOf(ThemeColor color, Appearance appearance);

// A widget drawn into an image, in logical pixels, colours not premultiplied.
class Rendering {
public:
    Rendering(int width, int height, std::vector<std::uint8_t> bgra, int stride);
    int width() const { return m_width; }
    int height() const { return m_height; }
    Pixel at(int x, int y) const;
    // How many pixels have the colour, give or take the tolerance.
    int count(std::uint32_t rgb, int tolerance = 2) const;

private:
    int m_width;
    int m_height;
    int m_stride;
    std::vector<std::uint8_t> m_bgra;
};

// Shows `content` as the only child of a new window and waits until it is mapped and laid out.
// The window is destroyed by the caller with gtk_window_destroy.
GtkWindow* showInWindow(GtkWidget* content, int width = -1, int height = -1);

// Lets pending style changes, layout and drawing run.
void settle();

// The widget's border box (its outline included, its margins not) in the coordinates of `in`, or
// of its own top-left corner when `in` is null. GTK's own widget sizes count the content only.
graphene_rect_t borderBox(GtkWidget* widget, GtkWidget* in = nullptr);

// Draws `widget`'s border box as it is on screen now and saves the image as
// <artifacts>/theme/<name>.png for people to look at.
Rendering render(GtkWidget* widget, std::string const& name);

// The contrast ratio of two opaque colours, from 1 to 21.
double contrast(Pixel one, Pixel other);

// Gives `takesFocus` the keyboard focus in `window` (as after a key press) and checks, on images of
// `page` drawn before and after, the ring that appears around `ringed`: from the middle of each
// side outwards, the pixel that focus changed most stands out at least 3:1 from what was there
// before and from what lies on either side of it now; and focus does not move `ringed`.
void expectFocusRing(GtkWindow* window, GtkWidget* page, GtkWidget* ringed, GtkWidget* takesFocus, std::string const& name);

// Forces the style manager to light or dark and waits until the theme follows.
void setAppearance(Appearance appearance);
char const* appearanceName(Appearance appearance);

// The Geist and Geist Mono .woff2 files of the web app's build, or none when no web build with
// fonts is present.
std::vector<std::filesystem::path> webFontFiles();

} // namespace vantrel::testing
