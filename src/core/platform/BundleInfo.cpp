/*
 * Works out the resources folder on first use and answers string lookups from its info.json, which
 * is parsed once and then kept with the folder in one mutex-guarded state.
 */
#include "core/platform/BundleInfo.h"

#include "core/runtime/Files.h"

#include <nlohmann/json.hpp>

#include <mutex>

namespace vantrel::BundleInfo {

namespace {

struct State {
    std::mutex mutex;
    std::optional<std::filesystem::path> resources;
    std::optional<nlohmann::json> info;
};

State& state()
{
    static State shared;
    return shared;
}

std::filesystem::path executableResources()
{
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return "lib/vantrel-studio";
    // Two steps up from the binary: /opt/x/bin/app gives /opt/x/lib/vantrel-studio.
    return executable.parent_path().parent_path() / "lib" / "vantrel-studio";
}

} // namespace

std::filesystem::path resourcesDirectory()
{
    auto& shared = state();
    std::lock_guard lock(shared.mutex);
    if (!shared.resources)
        shared.resources = executableResources();
    return *shared.resources;
}

void setResourcesDirectory(std::filesystem::path folder)
{
    auto& shared = state();
    std::lock_guard lock(shared.mutex);
    shared.resources = std::move(folder);
    // Drops the parsed entries, so the next lookup reads info.json from the new folder.
    shared.info.reset();
}

std::optional<std::string> string(std::string_view key)
{
    // Must come before the lock: resourcesDirectory takes the same mutex, which is not recursive.
    auto folder = resourcesDirectory();
    auto& shared = state();
    std::lock_guard lock(shared.mutex);
    if (!shared.info) {
        auto text = readWholeFile(folder / "info.json");
        auto parsed = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
        // A missing or malformed file is kept as an empty object, so it is not read again until
        // the folder is set anew.
        shared.info = parsed.is_object() ? std::move(parsed) : nlohmann::json::object();
    }
    auto found = shared.info->find(key);
    if (found == shared.info->end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::string version()
{
    return string("CFBundleShortVersionString").value_or("");
}

std::string buildNumber()
{
    return string("CFBundleVersion").value_or("");
}

} // namespace vantrel::BundleInfo
