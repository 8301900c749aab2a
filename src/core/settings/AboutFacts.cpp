/*
 * Gathers what the app can tell about itself and the machine, then turns it into label and value
 * rows. currentAboutFacts does the reading: bundle keys, the engine program, the time stamp of the
 * web build, the desktop's clock setting and the kernel. aboutRows touches no system state and
 * works from the filled struct alone. A fact that cannot be read stays empty or takes a plain
 * substitute, so one missing source does not cost the other rows.
 */
#include "core/settings/AboutFacts.h"

#include "core/platform/BundleInfo.h"
#include "core/runtime/Text.h"
#include "core/web/WebRoot.h"

#include <gio/gio.h>
#include <glib.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <string_view>

namespace vantrel {

std::vector<AboutRow> aboutRows(AboutFacts const& facts)
{
    std::string engine;
    // A version from the last health answer wins over the bundle check, so an engine that answered
    // shows its version even when engineBundled is false.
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
        facts.webBuildDate = formattedBuildDate(*time, desktopClockFormat());
    facts.system = systemDescription();
    return facts;
}

bool engineIsBundled(std::filesystem::path const& resources)
{
    auto program = resources / "engine" / "vantrel-studio-api";
    std::error_code error;
    // Both tests are needed: a directory can carry the execute bit too, so access alone would
    // accept one. The error_code overload makes a missing file read as false instead of throwing.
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

ClockFormat desktopClockFormat()
{
    // Asking for a schema that is not installed would end the process, so it is looked up first.
    constexpr char schemaId[] = "org.gnome.desktop.interface";
    if (GSettingsSchemaSource* source = g_settings_schema_source_get_default()) {
        g_autoptr(GSettingsSchema) schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
        // Reading a key the schema lacks also ends the process, so the key is checked before the
        // read.
        if (schema && g_settings_schema_has_key(schema, "clock-format")) {
            g_autoptr(GSettings) settings = g_settings_new_full(schema, nullptr, nullptr);
            g_autofree char* format = g_settings_get_string(settings, "clock-format");
            return std::string_view(format) == "12h" ? ClockFormat::twelveHour : ClockFormat::twentyFourHour;
        }
    }
    std::string_view localeTime = nl_langinfo(T_FMT);
    bool twelve = localeTime.find("%I") != std::string_view::npos || localeTime.find("%l") != std::string_view::npos
        || localeTime.find("%r") != std::string_view::npos;
    return twelve ? ClockFormat::twelveHour : ClockFormat::twentyFourHour;
}

std::string formattedBuildDate(std::chrono::system_clock::time_point time, ClockFormat clock)
{
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    g_autoptr(GDateTime) local = g_date_time_new_from_unix_local(seconds);
    if (!local)
        return "—";
    // The locale's own order of day, month and year, with all four digits of the year: a two-digit
    // year reads as a day or a month.
    std::string format = nl_langinfo(D_FMT);
    // "%m/%d/%y" becomes "%m/%d/%Y". The search resumes two characters on, past the field just
    // changed.
    for (auto at = format.find("%y"); at != std::string::npos; at = format.find("%y", at + 2))
        format[at + 1] = 'Y';
    // The "-" drops the padding, so five past nine reads "9:05 AM" and not "09:05 AM".
    format += clock == ClockFormat::twelveHour ? " %-I:%M %p" : " %H:%M";
    g_autofree char* text = g_date_time_format(local, format.c_str());
    return text ? text : "—";
}

std::string systemDescription(std::filesystem::path const& osRelease, std::string const& kernelRelease)
{
    std::string name = "Linux";
    std::ifstream file(osRelease);
    // The loop does not stop at a match, so the last PRETTY_NAME with a value wins.
    for (std::string line; std::getline(file, line);) {
        if (!line.starts_with("PRETTY_NAME="))
            continue;
        std::string_view value = trimmed(std::string_view(line).substr(12));
        // Only a matching pair of quotes is removed. The size check keeps a lone quote from
        // counting as both ends, which would make size() - 2 wrap around.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!value.empty())
            name = std::string(value);
    }
    return kernelRelease.empty() ? name : name + ", kernel " + kernelRelease;
}

std::string systemDescription()
{
    struct utsname system {};
    // When uname fails the release is empty, and the kernel part is left out of the text.
    std::string release = uname(&system) == 0 ? system.release : "";
    return systemDescription("/etc/os-release", release);
}

} // namespace vantrel
