/*
 * Decodes the web app's bundled .woff2 files to .ttf, adds them to fontconfig for this process,
 * and hands out their families as Pango descriptions or as CSS classes put on widgets.
 * Registration runs once: it lists the files, decodes each or reuses its cached copy, adds it,
 * then has Pango read its fonts again. The Pango functions ask fontconfig at the moment of the
 * call, so a description made before registration keeps the fallback family, while the CSS text
 * names both families and leaves the choice to GTK. The registration flag and the class table are
 * process-wide and have no lock, so calls belong on the GTK thread.
 */
#include "ui/theme/Fonts.h"

#include "core/platform/BundleInfo.h"
#include "core/runtime/Files.h"
#include "core/runtime/GObjectPtr.h"
#include "core/runtime/Log.h"
#include "core/web/WebRoot.h"
#include "ui/theme/Theme.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <woff2/decode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string_view>
#include <system_error>
#include <vector>

namespace vantrel {

namespace {

constexpr char const* sansFamily = "Geist";
constexpr char const* monoFamily = "Geist Mono";

// A web font file is a few hundred kilobytes; anything far larger is not one of ours, and the
// decoder is kept from growing a font past the same kind of bound.
constexpr std::size_t maximumFontFileSize = 16 * 1024 * 1024;
constexpr std::size_t maximumDecodedSize = 64 * 1024 * 1024;

constexpr std::array<std::string_view, 3> bundledFontPrefixes { "geist-latin-", "geist-mono-latin-", "source-serif-4-latin-" };

// g_ascii_formatd writes a decimal point whatever the locale; a decimal comma would make the CSS
// invalid. 13.5 gives "13.5" and 14 gives "14".
std::string formatNumber(double value)
{
    char buffer[32];
    g_ascii_formatd(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

PangoFontDescription* fontDescription(char const* preferred, char const* fallback, double size, std::optional<FontWeight> weight)
{
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, fontFamilyIsKnown(preferred) ? preferred : fallback);
    // An absolute size is in pixels times PANGO_SCALE (1024), so 14 becomes 14336 and the font
    // resolution does not scale it as it would a size in points.
    pango_font_description_set_absolute_size(description, size * PANGO_SCALE);
    // FontWeight's numbers are those of PangoWeight, so a cast is enough; no weight means 400.
    pango_font_description_set_weight(description, PangoWeight(int(weight.value_or(FontWeight::regular))));
    return description;
}

// Font rules are made on demand, one class per size and weight, in one provider for the process.
class FontClasses {
public:
    static FontClasses& shared()
    {
        static FontClasses classes;
        return classes;
    }

    // The CSS text itself is the key, so equal text shares one class. Entries are never removed,
    // which keeps the number taken from the map's size unique: the first class is vantrel-font-1.
    std::string classFor(std::string const& css)
    {
        auto found = m_classes.find(css);
        if (found != m_classes.end())
            return found->second;
        auto name = "vantrel-font-" + std::to_string(m_classes.size() + 1);
        m_classes.emplace(css, name);
        m_sheet += "." + name + " { " + css + " }\n";
        if (!m_provider) {
            GdkDisplay* display = gdk_display_get_default();
            // The rule is already in m_sheet, so it is loaded along with the next new rule made
            // once a display exists.
            if (!display)
                return name;
            m_provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
            gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(m_provider.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        // Loading replaces all the provider held, so the whole sheet is passed; the new rule alone
        // would drop the earlier classes.
        gtk_css_provider_load_from_data(m_provider.get(), m_sheet.data(), gssize(m_sheet.size()));
        return name;
    }

private:
    std::map<std::string, std::string> m_classes;
    std::string m_sheet;
    GObjectPtr<GtkCssProvider> m_provider;
};

} // namespace

std::vector<std::filesystem::path> bundledFontFiles(std::filesystem::path const& webRoot)
{
    auto assets = webRoot / "assets";
    std::vector<std::filesystem::path> files;
    std::error_code error;
    std::filesystem::directory_iterator entries(assets, error);
    // A missing or unreadable assets folder gives an empty list, not an exception.
    if (error)
        return files;
    for (auto const& entry : entries) {
        auto name = entry.path().filename().string();
        if (!name.ends_with(".woff2"))
            continue;
        bool wanted = std::any_of(bundledFontPrefixes.begin(), bundledFontPrefixes.end(),
            [&](std::string_view prefix) { return name.starts_with(prefix); });
        if (wanted && entry.is_regular_file(error))
            files.push_back(entry.path());
    }
    return files;
}

namespace {

// Returns the path of the .ttf for one web font, from the cache when it is there. Any failure
// gives nullopt, so the caller skips that font and goes on with the others.
std::optional<std::filesystem::path> decodedFont(std::filesystem::path const& woff2File)
{
    std::error_code error;
    auto size = std::filesystem::file_size(woff2File, error);
    if (error || size > maximumFontFileSize)
        return std::nullopt;
    auto content = readWholeFile(woff2File);
    if (!content)
        return std::nullopt;

    // The name is the hash of the compressed file, so a changed font gets a new .ttf and never
    // picks up the old one.
    g_autofree char* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
        reinterpret_cast<guchar const*>(content->data()), content->size());
    auto folder = decodedFontsDirectory();
    auto target = folder / (std::string(digest) + ".ttf");
    // On failure file_size returns the largest value, which is also above 0, so the error must be
    // checked too. An empty file counts as absent and is decoded again.
    if (std::filesystem::file_size(target, error) > 0 && !error)
        return target;

    std::string ttf;
    woff2::WOFF2StringOut out(&ttf);
    out.SetMaxSize(maximumDecodedSize);
    if (!woff2::ConvertWOFF2ToTTF(reinterpret_cast<uint8_t const*>(content->data()), content->size(), &out)) {
        log::warning("The web app's font " + woff2File.filename().string() + " could not be decoded.");
        return std::nullopt;
    }
    ttf.resize(out.Size());
    if (auto made = ensureDirectory(folder); !made) {
        log::warning("The font cache folder could not be made: " + made.error());
        return std::nullopt;
    }
    // The check above accepts any file that is not empty, so a half-written one would be reused at
    // every launch.
    if (auto written = writeFileAtomically(target, ttf, 0644); !written) {
        log::warning("A decoded font could not be kept: " + written.error());
        return std::nullopt;
    }
    return target;
}

void registerFontsIn(std::filesystem::path const& webRoot)
{
    bool added = false;
    for (auto const& file : bundledFontFiles(webRoot)) {
        auto ttf = decodedFont(file);
        if (ttf && FcConfigAppFontAddFile(nullptr, reinterpret_cast<FcChar8 const*>(ttf->c_str())))
            added = true;
    }
    if (!added)
        return;
    // Pango keeps the font list it read; a font map that has listed fonts already must read it
    // again to see the new families.
    PangoFontMap* fontMap = pango_cairo_font_map_get_default();
    if (PANGO_IS_FC_FONT_MAP(fontMap))
        pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(fontMap));
}

bool s_registrationDone = false;

// Takes a function, not a path, so that the root is looked up only by the call that registers.
template<typename FindRoot>
void registerOnce(FindRoot findRoot)
{
    if (s_registrationDone)
        return;
    // Set first, so that a failed attempt is not made again.
    s_registrationDone = true;
    if (auto root = findRoot())
        registerFontsIn(*root);
}

} // namespace

// FcFontList returns only fonts that match the pattern, where FcFontMatch would offer the nearest
// substitute, so an empty set means the family is unknown.
bool fontFamilyIsKnown(char const* family)
{
    FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, family, nullptr);
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    bool known = fonts && fonts->nfont > 0;
    if (fonts)
        FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return known;
}

PangoFontDescription* sansFont(double size, FontWeight weight)
{
    return fontDescription(sansFamily, "sans-serif", size, weight);
}

PangoFontDescription* monoFont(double size)
{
    return fontDescription(monoFamily, "monospace", size, std::nullopt);
}

std::string sansFontCss(double size, FontWeight weight)
{
    return "font-family: \"Geist\", sans-serif; font-size: " + formatNumber(size)
        + "px; font-weight: " + std::to_string(int(weight)) + ";";
}

std::string monoFontCss(double size)
{
    return "font-family: \"Geist Mono\", monospace; font-size: " + formatNumber(size) + "px; font-weight: 400;";
}

void useSansFont(GtkWidget* widget, double size, FontWeight weight, double letterSpacing)
{
    Theme::install();
    auto css = sansFontCss(size, weight);
    // The spacing becomes part of the key in FontClasses, so the same size and weight with another
    // spacing gets its own class.
    if (letterSpacing != 0)
        css += " letter-spacing: " + formatNumber(letterSpacing) + "px;";
    gtk_widget_add_css_class(widget, FontClasses::shared().classFor(css).c_str());
}

void useMonoFont(GtkWidget* widget, double size)
{
    Theme::install();
    gtk_widget_add_css_class(widget, FontClasses::shared().classFor(monoFontCss(size)).c_str());
}

std::filesystem::path decodedFontsDirectory()
{
    return userCacheDirectory() / "vantrel-studio" / "fonts";
}

void registerBundledFonts()
{
    registerOnce([] { return webRoot(); });
}

void registerBundledFonts(std::filesystem::path const& webRoot)
{
    registerOnce([&] { return std::optional(webRoot); });
}

} // namespace vantrel
