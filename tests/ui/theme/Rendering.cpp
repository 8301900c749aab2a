/*
 * Puts widgets on screen, draws them into images and measures the pixels, so that tests can check
 * colours, contrast and focus rings. The usual order is setAppearance, then showInWindow, then
 * render, since render borrows the renderer of the window the widget is in. The Rendering it
 * returns owns its bytes and outlives the widget. GTK draws on its own clock, so the helpers that
 * change something on screen run the main loop before they return. The settings they change belong
 * to the whole process.
 */
#include "Rendering.h"

#include "support/TestEnvironment.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vantrel::testing {

// Written for failure messages: an opaque orange might read "#FF8000 alpha 255".
std::string describe(Pixel pixel)
{
    char text[48];
    snprintf(text, sizeof text, "#%02X%02X%02X alpha %d", pixel.r, pixel.g, pixel.b, pixel.a);
    return text;
}

bool hasColor(Pixel pixel, std::uint32_t rgb, int tolerance)
{
    // Each channel is compared by itself. With a tolerance of 2, an expected 0x66 accepts 0x64 to
    // 0x68.
    auto close = [&](int value, int expected) { return std::abs(value - expected) <= tolerance; };
    // Alpha must be exactly 255, so a pixel that is even slightly see-through does not match,
    // whatever its colour.
    return pixel.a == 255 && close(pixel.r, int(rgb >> 16) & 0xFF) && close(pixel.g, int(rgb >> 8) & 0xFF)
        && close(pixel.b, int(rgb & 0xFF));
}

std::uint32_t rgbOf(ThemeColor color, Appearance appearance)
{
    return Theme::rgb(color, appearance);
}

// The stride is in bytes, and `bgra` must hold at least stride times height of them: at() checks a
// point against width and height only.
Rendering::Rendering(int width, int height, std::vector<std::uint8_t> bgra, int stride)
    : m_width(width)
    , m_height(height)
    , m_stride(stride)
    , m_bgra(std::move(bgra))
{
}

Pixel Rendering::at(int x, int y) const
{
    // A point outside the image reads as fully transparent, so callers may step past an edge
    // without checking.
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return {};
    // Rows lie a stride apart and pixels four bytes apart: with a stride of 400, the pixel at (3,
    // 2) starts at byte 2 * 400 + 3 * 4 = 812.
    auto const* p = &m_bgra[std::size_t(y) * std::size_t(m_stride) + std::size_t(x) * 4];
    int a = p[3];
    // A fully transparent pixel has no colour to recover, and the division below needs an alpha
    // above zero.
    if (a == 0)
        return {};
    // Undoes the premultiplied alpha, and adding half the divisor rounds to the nearest value. A
    // stored 64 at alpha 128 becomes (16320 + 64) / 128 = 128. The bytes are in the order blue,
    // green, red, alpha, hence the reversed indexes.
    auto straight = [a](int value) { return (value * 255 + a / 2) / a; };
    return { straight(p[2]), straight(p[1]), straight(p[0]), a };
}

int Rendering::count(std::uint32_t rgb, int tolerance) const
{
    int found = 0;
    for (int y = 0; y < m_height; ++y) {
        for (int x = 0; x < m_width; ++x)
            found += hasColor(at(x, y), rgb, tolerance) ? 1 : 0;
    }
    return found;
}

// The WCAG contrast ratio: each channel is made linear, the three are weighted into a luminance,
// and the lighter is divided by the darker. White on black gives 1.05 / 0.05 = 21, and equal
// colours give 1. Alpha is ignored, so a transparent pixel counts as black.
double contrast(Pixel one, Pixel other)
{
    auto luminance = [](Pixel pixel) {
        auto channel = [](int value) {
            double c = value / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(pixel.r) + 0.7152 * channel(pixel.g) + 0.0722 * channel(pixel.b);
    };
    double a = luminance(one);
    double b = luminance(other);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

void expectFocusRing(GtkWindow* window, GtkWidget* page, GtkWidget* ringed, GtkWidget* takesFocus, std::string const& name)
{
    struct Side {
        char const* name;
        int dx;
        int dy;
    };
    static constexpr Side sides[] = { { "left", -1, 0 }, { "right", 1, 0 }, { "top", 0, -1 }, { "bottom", 0, 1 } };

    // The ring's final look, not its fade: on a busy machine a frame drawn while the ring's colour
    // still changes shows it half way.
    GtkSettings* settings = gtk_settings_get_default();
    gboolean animations = TRUE;
    g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
    g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
    // The destructor puts the animation setting back on every way out, including the early return
    // of the ASSERT below.
    struct Restore {
        GtkSettings* settings;
        gboolean animations;
        ~Restore() { g_object_set(settings, "gtk-enable-animations", animations, nullptr); }
    } restore { settings, animations };

    // Focus is cleared first, so that a ring left from earlier does not appear in the resting
    // picture.
    gtk_window_set_focus(window, nullptr);
    settle();
    auto before = borderBox(ringed, page);
    auto resting = render(page, name + "-resting");
    // As after a key press: the window shows the focus for a while after each one.
    gtk_window_set_focus_visible(window, TRUE);
    ASSERT_TRUE(gtk_widget_grab_focus(takesFocus));
    settle();
    auto after = borderBox(ringed, page);
    auto focused = render(page, name);

    EXPECT_EQ(after.origin.x, before.origin.x);
    EXPECT_EQ(after.origin.y, before.origin.y);
    EXPECT_EQ(after.size.width, before.size.width);
    EXPECT_EQ(after.size.height, before.size.height);

    for (auto const& side : sides) {
        SCOPED_TRACE(side.name);
        // Finds the outermost pixel in the middle of the side. For a box at x 10 that is 100 wide,
        // the left edge is 10, the right edge 109, and top and bottom are measured at x 60.
        int edgeX = int(side.dx < 0 ? before.origin.x : side.dx > 0 ? before.origin.x + before.size.width - 1
                                                                    : before.origin.x + before.size.width / 2);
        int edgeY = int(side.dy < 0 ? before.origin.y : side.dy > 0 ? before.origin.y + before.size.height - 1
                                                                    : before.origin.y + before.size.height / 2);
        auto at = [&](Rendering const& image, int step) { return image.at(edgeX + side.dx * step, edgeY + side.dy * step); };
        int ring = 0;
        double change = 0;
        // Walks outwards from the edge pixel and keeps the step that focus changed most. Any ratio
        // is at least 1, so step 0 is taken first; after that only a larger change wins, and a tie
        // stays with the inner step.
        for (int step = 0; step <= 6; ++step) {
            double ratio = contrast(at(focused, step), at(resting, step));
            if (ratio > change) {
                change = ratio;
                ring = step;
            }
        }
        EXPECT_GE(change, 3.0) << "ring " << describe(at(focused, ring)) << " was " << describe(at(resting, ring));
        // Looks two pixels to either side of the step found: for a ring at step 3 these are steps
        // 1 and 5. For a ring at step 0 or 1 the inner point lies inside the widget's own box.
        EXPECT_GE(contrast(at(focused, ring), at(focused, ring - 2)), 3.0)
            << "ring " << describe(at(focused, ring)) << " inside it " << describe(at(focused, ring - 2));
        EXPECT_GE(contrast(at(focused, ring), at(focused, ring + 2)), 3.0)
            << "ring " << describe(at(focused, ring)) << " outside it " << describe(at(focused, ring + 2));
    }
}

void settle()
{
    // A frame or two for restyling, layout and drawing; the clock ticks on its own schedule, so
    // wait on it rather than on a fixed number of iterations.
    runMainLoopFor(std::chrono::milliseconds(120));
}

GtkWindow* showInWindow(GtkWidget* content, int width, int height)
{
    GtkWidget* window = gtk_window_new();
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_set_child(GTK_WINDOW(window), content);
    gtk_window_present(GTK_WINDOW(window));
    // A mapped widget may not have been given its size yet, so the width is awaited as well.
    bool shown = runMainLoopUntil([&] {
        return gtk_widget_get_mapped(content) && gtk_widget_get_width(content) > 0;
    });
    // A timeout is recorded as a failure, but the window is still returned so that the caller can
    // destroy it.
    EXPECT_TRUE(shown) << "the window did not map its content";
    settle();
    return GTK_WINDOW(window);
}

Rendering render(GtkWidget* widget, std::string const& name)
{
    // The paintable covers the widget's border box, outline included, from its top-left corner.
    g_autoptr(GdkPaintable) paintable = gtk_widget_paintable_new(widget);
    int width = gdk_paintable_get_intrinsic_width(paintable);
    int height = gdk_paintable_get_intrinsic_height(paintable);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
    // This call takes over the snapshot and frees it, which is why the snapshot has no automatic
    // cleanup of its own.
    g_autoptr(GskRenderNode) node = gtk_snapshot_free_to_node(snapshot);
    EXPECT_NE(node, nullptr) << name << " drew nothing";
    // An image of size zero lets the test go on: at() then gives a transparent pixel everywhere
    // and count() gives 0.
    if (!node)
        return Rendering(0, 0, {}, 0);
    GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget));
    // The explicit bounds keep the image's corner on the widget's corner. Without them the texture
    // would shrink to what was drawn, and pixel positions would shift.
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
    g_autoptr(GdkTexture) texture = gsk_renderer_render_texture(renderer, node, &bounds);

    auto folder = std::filesystem::path(VANTREL_ARTIFACT_DIR) / "theme";
    std::filesystem::create_directories(folder);
    auto file = folder / (name + ".png");
    EXPECT_TRUE(gdk_texture_save_to_png(texture, file.c_str())) << file;

    // Four bytes per pixel and no padding between rows, so a texture 100 pixels wide has a stride
    // of 400.
    int stride = gdk_texture_get_width(texture) * 4;
    std::vector<std::uint8_t> bgra(std::size_t(stride) * std::size_t(gdk_texture_get_height(texture)));
    gdk_texture_download(texture, bgra.data(), std::size_t(stride));
    return Rendering(gdk_texture_get_width(texture), gdk_texture_get_height(texture), std::move(bgra), stride);
}

graphene_rect_t borderBox(GtkWidget* widget, GtkWidget* in)
{
    graphene_rect_t bounds;
    // Bounds can only be worked out between widgets that share an ancestor, so both must be in the
    // same window.
    EXPECT_TRUE(gtk_widget_compute_bounds(widget, in ? in : widget, &bounds));
    return bounds;
}

char const* appearanceName(Appearance appearance)
{
    return appearance == Appearance::dark ? "dark" : "light";
}

// The style manager is shared by the whole process, so the forced appearance stays until something
// sets another one.
void setAppearance(Appearance appearance)
{
    Theme::install();
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(),
        appearance == Appearance::dark ? ADW_COLOR_SCHEME_FORCE_DARK : ADW_COLOR_SCHEME_FORCE_LIGHT);
    EXPECT_TRUE(runMainLoopUntil([&] { return Theme::appearance() == appearance; }));
    settle();
}

std::vector<std::filesystem::path> webFontFiles()
{
    namespace fs = std::filesystem;
    // The order matters: the staged web build comes first, and the two font packages stand in for
    // it only when it has no matching files.
    std::vector<fs::path> folders {
        fs::path(VANTREL_STAGE_DIR) / "lib/vantrel-studio/web/assets",
        fs::path(VANTREL_SOURCE_DIR) / "companions/webapp/node_modules/@fontsource-variable/geist/files",
        fs::path(VANTREL_SOURCE_DIR) / "companions/webapp/node_modules/@fontsource-variable/geist-mono/files",
    };
    std::vector<fs::path> files;
    for (auto const& folder : folders) {
        std::error_code error;
        // With an error code, a folder that does not exist gives an empty iteration, not an
        // exception.
        for (auto const& entry : fs::directory_iterator(folder, error)) {
            auto name = entry.path().filename().string();
            bool geist = name.starts_with("geist-latin-") || name.starts_with("geist-mono-latin-");
            if (geist && name.ends_with(".woff2"))
                files.push_back(entry.path());
        }
        // Stops only after the staged build. The packages hold one family each, so finding files
        // in the first must not end the search before the second.
        if (!files.empty() && folder == folders.front())
            break;
    }
    return files;
}

} // namespace vantrel::testing
