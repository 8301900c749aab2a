/*
 * Gathers what the About pane shows and turns it into labelled rows. currentAboutFacts() reads the
 * bundle, the disk and the kernel once and leaves a fact it cannot find as an empty optional.
 * aboutRows() does no lookups of its own: it formats the facts it is given and puts a placeholder
 * where one is missing.
 */
#include "core/settings/AboutFacts.h"

#include "core/app/BundleInfo.h"
#include "core/runtime/Text.h"
#include "core/web/WebRoot.h"

#include <glib.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>

namespace vantrel {

std::vector<AboutRow> aboutRows(AboutFacts const& facts)
{
    std::string engine;
    // A version from the last health answer wins over the bundled flag, so an engine that has
    // answered shows its version even when the resources folder holds none.
    if (facts.lastHealth && facts.lastHealth->version)
        engine = *facts.lastHealth->version;
    else
        engine = facts.engineBundled ? "bundled (not running)" : "not bundled";
    return {
        { "App", facts.version.value_or("?") + " (" + facts.buildNumber.value_or("?") + ")" },
        { "Engine", engine },
        { "Web app", facts.webBuildDate ? "built " + *facts.webBuildDate : "—" },
        { "System", facts.system },
    };
}

AboutFacts currentAboutFacts(std::optional<EngineManager::Health> lastHealth)
{
    AboutFacts facts;
    facts.version = BundleInfo::string("CFBundleShortVersionString");
    facts.buildNumber = BundleInfo::string("CFBundleVersion");
    facts.lastHealth = std::move(lastHealth);
    facts.engineBundled = engineIsBundled(BundleInfo::resourcesDirectory());
    if (auto time = webBuildTime(webRoot()))
        facts.webBuildDate = formattedBuildDate(*time);
    facts.system = systemDescription();
    return facts;
}

bool engineIsBundled(std::filesystem::path const& resources)
{
    auto program = resources / "engine" / "vantrel-studio-api";
    std::error_code error;
    // The error_code overload returns false for a missing file instead of throwing. The
    // regular-file test is needed too, because access() with X_OK also succeeds on a directory
    // that may be entered.
    return std::filesystem::is_regular_file(program, error) && access(program.c_str(), X_OK) == 0;
}

std::optional<std::chrono::system_clock::time_point> webBuildTime(std::optional<std::filesystem::path> const& webFolder)
{
    if (!webFolder)
        return std::nullopt;
    struct stat status {};
    if (stat((*webFolder / "index.html").c_str(), &status) != 0)
        return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::seconds(status.st_mtim.tv_sec));
}

std::string formattedBuildDate(std::chrono::system_clock::time_point time)
{
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    g_autoptr(GDateTime) local = g_date_time_new_from_unix_local(seconds);
    // GLib returns null for a time outside the range GDateTime can hold.
    if (!local)
        return "—";
    // The locale's own date, and the time to the minute.
    g_autofree char* text = g_date_time_format(local, "%x %H:%M");
    return text ? text : "—";
}

std::string systemDescription(std::filesystem::path const& osRelease, std::string const& kernelRelease)
{
    std::string name = "Linux";
    std::ifstream file(osRelease);
    for (std::string line; std::getline(file, line);) {
        if (!line.starts_with("PRETTY_NAME="))
            continue;
        std::string_view value = trimmed(std::string_view(line).substr(12));
        // PRETTY_NAME="Some Linux 4" gives Some Linux 4. The size check keeps a lone quote mark
        // from counting as both the opening and the closing one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // An empty value keeps the name found so far, and the loop reads on, so the last non-empty
        // entry wins. A file that cannot be opened yields no lines and leaves "Linux".
        if (!value.empty())
            name = std::string(value);
    }
    return kernelRelease.empty() ? name : name + ", kernel " + kernelRelease;
}

std::string systemDescription()
{
    struct utsname system {};
    // When uname() fails the release stays empty, and the two-argument overload then leaves out
    // the kernel part.
    std::string release = uname(&system) == 0 ? system.release : "";
    return systemDescription("/etc/os-release", release);
}

} // namespace vantrel
