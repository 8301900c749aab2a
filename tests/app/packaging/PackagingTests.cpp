/*
 * Checks what gets shipped: the desktop files and metadata, the icons, and a Debian package built
 * on the spot. The work is mostly done by running the system's own tools through one helper, which
 * returns an exit status and the collected text for the failure messages. The package test is a
 * chain in which each stage needs the one before: build, read the control fields, unpack, then run
 * the unpacked program.
 */
#include "support/ChildProcess.h"
#include "support/TestEnvironment.h"
#include "ui/UiTesting.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace vantrel::testing {
namespace {

// A status of -1 means that no exit status was obtained, for instance because the time limit
// passed.
struct Run {
    int status = -1;
    std::string output;
};

// Waits for the exit and then up to ten seconds for the output to close, so text written near the
// end is not lost. The result holds standard output followed by standard error, not interleaved as
// written.
Run run(std::string const& program, std::vector<std::string> const& arguments, std::chrono::milliseconds limit = std::chrono::minutes(4))
{
    ChildProcess child({ program, std::filesystem::path(program).filename().string(), arguments, inheritedEnvironment() });
    auto status = child.wait(limit);
    child.waitForClose(std::chrono::seconds(10));
    return { status.value_or(-1), child.output() + child.errors() };
}

std::filesystem::path const source = VANTREL_SOURCE_DIR;
std::filesystem::path const stage = VANTREL_STAGE_DIR;

TEST(Packaging, TheDesktopFilesPassTheirValidators)
{
    for (auto const& entry : { source / "data/app.vantrel.Studio.desktop", stage / "share/applications/app.vantrel.Studio.desktop" }) {
        auto validated = run("/usr/bin/desktop-file-validate", { entry.string() });
        EXPECT_EQ(validated.status, 0) << validated.output;
        EXPECT_EQ(validated.output, "") << "no warnings either";
        auto text = readFile(entry);
        // The newlines on both sides demand the complete line, so a longer value such as
        // app.vantrel.Studio-symbolic would not pass for the icon.
        EXPECT_NE(text.find("\nStartupWMClass=app.vantrel.Studio\n"), std::string::npos) << "the window's class is the app id";
        EXPECT_NE(text.find("\nIcon=app.vantrel.Studio\n"), std::string::npos);
    }
    auto metainfo = stage / "share/metainfo/app.vantrel.Studio.metainfo.xml";
    auto validated = run("/usr/bin/appstreamcli", { "validate", "--no-net", metainfo.string() });
    EXPECT_EQ(validated.status, 0) << validated.output;
    auto text = readFile(metainfo);
    // CMake's placeholders have the form @NAME@, so a leftover one shows as an at sign. The
    // metadata therefore cannot use that character for anything else.
    EXPECT_EQ(text.find('@'), std::string::npos) << "every build setting was filled in";
    EXPECT_NE(text.find("<launchable type=\"desktop-id\">app.vantrel.Studio.desktop</launchable>"), std::string::npos);
}

TEST(Packaging, TheIconsAreFoundByNameAndDraw)
{
    GtkIconTheme* theme = gtk_icon_theme_new();
    // The theme's search path is replaced with the staged folder, so icons installed on the
    // machine cannot stand in for a missing one. The path check below confirms where the file came
    // from.
    gtk_icon_theme_set_theme_name(theme, "hicolor");
    std::string icons = (stage / "share/icons").string();
    char const* paths[] = { icons.c_str(), nullptr };
    gtk_icon_theme_set_search_path(theme, paths);
    for (auto const& [name, size] : std::vector<std::pair<char const*, int>> { { "app.vantrel.Studio", 128 }, { "app.vantrel.Studio-symbolic", 16 } }) {
        // GTK's lookup returns a substitute image for an unknown name instead of null, so the name
        // has to be checked beforehand.
        ASSERT_TRUE(gtk_icon_theme_has_icon(theme, name)) << name;
        g_autoptr(GtkIconPaintable) icon = gtk_icon_theme_lookup_icon(theme, name, nullptr, size, 1, GTK_TEXT_DIR_LTR, GtkIconLookupFlags(0));
        g_autoptr(GFile) file = gtk_icon_paintable_get_file(icon);
        ASSERT_TRUE(file);
        g_autofree char* path = g_file_get_path(file);
        EXPECT_TRUE(std::string(path).starts_with(stage.string())) << path;
        g_autoptr(GError) error = nullptr;
        g_autoptr(GdkTexture) texture = gdk_texture_new_from_filename(path, &error);
        ASSERT_TRUE(texture) << (error ? error->message : "");
        // The texture is loaded from the file directly, without the requested size, so this checks
        // the icon's own width: 128 for the full one and 16 for the symbolic one.
        EXPECT_EQ(gdk_texture_get_width(texture), size);
        gdk_texture_save_to_png(texture, (screenArtifactsDirectory() / (std::string("icon-") + name + ".png")).c_str());
    }
    g_object_unref(theme);
}

TEST(Packaging, TheDebianPackageInstallsTheTreeUnderUsrAndRuns)
{
    auto output = makeTemporaryDirectory("package");
    // The -B option sends the package to a temporary folder, so the search below cannot pick up
    // one from an earlier build.
    auto built = run("/usr/bin/cpack", { "--config", std::string(VANTREL_BUILD_DIR) + "/CPackConfig.cmake", "-G", "DEB", "-B", output.string() });
    ASSERT_EQ(built.status, 0) << built.output;
    std::filesystem::path package;
    for (auto const& entry : std::filesystem::directory_iterator(output)) {
        if (entry.path().extension() == ".deb")
            package = entry.path();
    }
    ASSERT_FALSE(package.empty()) << built.output;

    // Libraries as dpkg-shlibdeps found them, the programs the app runs as declared.
    auto control = run("/usr/bin/dpkg-deb", { "--field", package.string(), "Package", "Depends", "Recommends" });
    ASSERT_EQ(control.status, 0) << control.output;
    // The names are searched as substrings, so a distribution's suffixed name such as libcurl4t64
    // satisfies libcurl4.
    for (char const* needed : { "Package: vantrel-studio", "pkexec", "xdg-utils", "libgtk-4-1", "libadwaita-1-0", "libwebkitgtk-6.0-4",
             "libsodium23", "libxml2", "libcurl4", "libsecret-1-0", "gnome-keyring" })
        EXPECT_NE(control.output.find(needed), std::string::npos) << needed << " in\n" << control.output;

    auto root = makeTemporaryDirectory("unpacked");
    // Extracting with -x unpacks the files without installing: no maintainer scripts run and the
    // system's package database stays untouched.
    auto unpacked = run("/usr/bin/dpkg-deb", { "-x", package.string(), root.string() });
    ASSERT_EQ(unpacked.status, 0) << unpacked.output;
    for (char const* file : { "usr/bin/vantrel-studio", "usr/lib/vantrel-studio/info.json", "usr/lib/vantrel-studio/web/index.html",
             "usr/lib/vantrel-studio/engine/vantrel-studio-api", "usr/share/applications/app.vantrel.Studio.desktop",
             "usr/share/metainfo/app.vantrel.Studio.metainfo.xml", "usr/share/icons/hicolor/scalable/apps/app.vantrel.Studio.svg",
             "usr/share/icons/hicolor/symbolic/apps/app.vantrel.Studio-symbolic.svg" })
        EXPECT_TRUE(std::filesystem::exists(root / file)) << file;

    auto program = (root / "usr/bin/vantrel-studio").string();
    auto version = run(program, { "--version" }, std::chrono::seconds(60));
    EXPECT_EQ(version.status, 0) << version.output;
    EXPECT_TRUE(version.output.starts_with("Vantrel Studio ")) << version.output;

    auto doctor = run(program, { "--doctor", "--json" }, std::chrono::seconds(60));
    ASSERT_EQ(doctor.status, 0) << doctor.output;
    // Parsing with exceptions off yields a discarded value for bad input, which then fails the
    // object check with the text shown. As the helper joins both streams, the command must print
    // nothing besides the JSON.
    auto report = nlohmann::json::parse(doctor.output, nullptr, false);
    ASSERT_TRUE(report.is_object()) << doctor.output;
    // The expected paths lie under the unpacked root, so the program has to locate its resources
    // from where it sits rather than from a fixed /usr or the stage.
    EXPECT_EQ(report["resourcesDirectory"], (root / "usr/lib/vantrel-studio").string());
    EXPECT_EQ(report["webRoot"], (root / "usr/lib/vantrel-studio/web").string());
    EXPECT_EQ(report["launch"]["value"], (root / "usr/lib/vantrel-studio/engine/vantrel-studio-api").string());
}

} // namespace
} // namespace vantrel::testing
