#pragma once

#include "core/platform/AppHost.h"

#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace vantrel {

// The palette of the native screens, the same colours the web app uses. Each has a light and a
// dark value.
enum class ThemeColor {
    background,
    surface,
    raised,
    fillMuted,
    fillPressed,
    border,
    borderStrong,
    textPrimary,
    textSecondary,
    textFaint,
    accent,
    accentPressed,
    accentTint,
    accentInk,
    onAccent,
    success,
    warning,
    danger,
};

struct Theme {
    static constexpr std::array<ThemeColor, 18> allColors {
        ThemeColor::background, ThemeColor::surface, ThemeColor::raised, ThemeColor::fillMuted,
        ThemeColor::fillPressed, ThemeColor::border, ThemeColor::borderStrong,
        ThemeColor::textPrimary, ThemeColor::textSecondary, ThemeColor::textFaint,
        ThemeColor::accent, ThemeColor::accentPressed, ThemeColor::accentTint,
        ThemeColor::accentInk, ThemeColor::onAccent, ThemeColor::success, ThemeColor::warning,
        ThemeColor::danger,
    };

    // The colour's name as the style sheet knows it: `@vantrel_<name>` is the value for the
    // current appearance, `.vantrel-color-<name>` and `.vantrel-fill-<name>` colour a widget's
    // text or background with it.
    static std::string_view name(ThemeColor color);

    // 0xRRGGBB as the style sheet defines it.
    static std::uint32_t rgb(ThemeColor color, Appearance appearance);
    static GdkRGBA color(ThemeColor color, Appearance appearance);
    // The value for the style manager's current appearance, for code that draws by itself.
    static GdkRGBA color(ThemeColor color);

    // Dark exactly when the style manager resolves to dark (forced, or following a dark system).
    static Appearance appearance();

    // Loads the style sheet for the default display and keeps the palette following the style
    // manager. Safe to call more than once; every control calls it before it is built. Needs a
    // display and an initialised libadwaita.
    static void install();

    // Queues a redraw of `widget` whenever the appearance changes, for widgets that draw palette
    // colours themselves rather than through CSS. The connection ends with the widget.
    static void redrawOnAppearanceChange(GtkWidget* widget);

    // Colours a widget's text or fills its background with a palette colour, following the
    // appearance.
    static void useTextColor(GtkWidget* widget, ThemeColor color);
    static void useFill(GtkWidget* widget, ThemeColor color);
};

} // namespace vantrel
