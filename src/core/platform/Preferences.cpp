#include "core/platform/Preferences.h"

#include "core/runtime/Files.h"
#include "core/runtime/Log.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vantrel {

using nlohmann::json;

std::filesystem::path Preferences::defaultFile()
{
    return userConfigDirectory() / "vantrel-studio" / "preferences.json";
}

Preferences& Preferences::shared()
{
    static Preferences preferences(defaultFile());
    return preferences;
}

Preferences::Preferences(std::filesystem::path file)
    : m_file(std::move(file))
{
}

Preferences::~Preferences() = default;

namespace {

// What is at the preferences' place when it is looked at.
struct Reading {
    enum class Kind { absent, read, damaged, unreadable };
    Kind kind = Kind::absent;
    json values = json::object();
    std::string reason;
};

Reading readPreferencesFile(std::filesystem::path const& file)
{
    using Kind = Reading::Kind;
    auto kept = readKeptFile(file, Preferences::largestFile);
    switch (kept.outcome) {
    case KeptFile::Outcome::absent:
        return {};
    case KeptFile::Outcome::unreadable:
        return { Kind::unreadable, json::object(), std::move(kept.reason) };
    case KeptFile::Outcome::tooLarge:
        return { Kind::damaged, json::object(), {} };
    case KeptFile::Outcome::read:
        break;
    }
    auto parsed = json::parse(kept.bytes, nullptr, false);
    if (!parsed.is_object())
        return { Kind::damaged, json::object(), {} };
    return { Kind::read, std::move(parsed), {} };
}

// The file a write goes to: the end of a chain of symbolic links (dotfiles often link the file
// from a folder of their own), so that the link stays a link.
std::filesystem::path linkTarget(std::filesystem::path path)
{
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error)) || error)
            return path;
        auto target = std::filesystem::read_symlink(path, error);
        if (error)
            return path;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

} // namespace

std::string PreferencesProblem::message() const
{
    if (kind == Kind::damaged)
        return "Your settings could not be read and were reset. The unreadable file was kept as " + file.string() + ".";
    return "Your settings could not be read (" + reason + "), so this run uses the defaults. The file is left as it is "
           "until you change a setting; then it is kept aside first.";
}

// Moves the file aside to the first free name of file.bad.1, .bad.2, ..., in its own folder, so
// that no kept copy replaces an earlier one.
std::optional<std::filesystem::path> Preferences::keepAside(std::filesystem::path const& target) const
{
    auto kept = vantrel::keepAside(target, [&](int number) {
        auto copy = target;
        copy += ".bad." + std::to_string(number);
        return copy;
    });
    if (!kept) {
        log::warning("The preferences file " + target.string() + " could not be kept aside: " + kept.error());
        return std::nullopt;
    }
    return *kept;
}

json const& Preferences::loaded() const
{
    if (m_values)
        return *m_values;
    m_values = std::make_unique<json>(json::object());
    auto reading = readPreferencesFile(m_file);
    switch (reading.kind) {
    case Reading::Kind::absent:
        break;
    case Reading::Kind::read:
        *m_values = std::move(reading.values);
        break;
    case Reading::Kind::unreadable:
        // Left where it is: what it holds is unknown, so nothing may be written over it.
        m_problem = PreferencesProblem { PreferencesProblem::Kind::unreadable, m_file, reading.reason };
        log::warning("The preferences file cannot be read (" + reading.reason + "); the defaults apply and the file is left as it is");
        break;
    case Reading::Kind::damaged:
        // A damaged file reads as empty and goes aside at once, beside the earlier copies, so that
        // the next write loses nothing the user had and the user can be told where it is.
        if (auto copy = keepAside(linkTarget(m_file))) {
            m_problem = PreferencesProblem { PreferencesProblem::Kind::damaged, *copy, {} };
            log::warning("The preferences file " + m_file.string() + " is damaged; it was kept as " + copy->string()
                + " and the defaults apply");
        }
        break;
    }
    return *m_values;
}

std::optional<std::string> Preferences::string(std::string_view key) const
{
    std::lock_guard lock(m_mutex);
    auto const& values = loaded();
    auto found = values.find(key);
    if (found == values.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::optional<double> Preferences::number(std::string_view key) const
{
    std::lock_guard lock(m_mutex);
    auto const& values = loaded();
    auto found = values.find(key);
    if (found == values.end() || !found->is_number())
        return std::nullopt;
    return found->get<double>();
}

std::optional<bool> Preferences::boolean(std::string_view key) const
{
    std::lock_guard lock(m_mutex);
    auto const& values = loaded();
    auto found = values.find(key);
    if (found == values.end() || !found->is_boolean())
        return std::nullopt;
    return found->get<bool>();
}

std::optional<std::string> Preferences::jsonText(std::string_view key) const
{
    std::lock_guard lock(m_mutex);
    auto const& values = loaded();
    auto found = values.find(key);
    if (found == values.end())
        return std::nullopt;
    return found->dump();
}

template<typename Mutation>
void Preferences::mutate(Mutation&& mutation)
{
    std::lock_guard lock(m_mutex);
    json const& known = loaded();
    json proposed = known;
    mutation(proposed);
    // A value set to what it already is changes nothing on disk: no write, no fsync.
    if (proposed == known)
        return;

    // The file as it is now, not as it was read: keys edited by hand since then keep their
    // values, and only this change is made.
    auto target = linkTarget(m_file);
    auto reading = readPreferencesFile(target);
    json base = json::object();
    switch (reading.kind) {
    case Reading::Kind::absent:
        break;
    case Reading::Kind::read:
        base = std::move(reading.values);
        break;
    case Reading::Kind::damaged:
    case Reading::Kind::unreadable: {
        // Whatever is there goes aside before anything is written; when it cannot, nothing is
        // written and the change holds for this run only.
        auto copy = keepAside(target);
        if (!copy) {
            *m_values = std::move(proposed);
            return;
        }
        if (reading.kind == Reading::Kind::damaged)
            m_problem = PreferencesProblem { PreferencesProblem::Kind::damaged, *copy, {} };
        log::warning("The preferences file " + target.string() + " could not be read; it was kept as " + copy->string());
        base = known;
        break;
    }
    }
    json updated = base;
    mutation(updated);
    if (reading.kind != Reading::Kind::read || updated != base)
        write(target, updated);
    *m_values = std::move(updated);
}

void Preferences::setString(std::string_view key, std::string const& value)
{
    mutate([&](json& values) { values[std::string(key)] = value; });
}

void Preferences::setNumber(std::string_view key, double value)
{
    mutate([&](json& values) { values[std::string(key)] = value; });
}

void Preferences::setBoolean(std::string_view key, bool value)
{
    mutate([&](json& values) { values[std::string(key)] = value; });
}

void Preferences::remove(std::string_view key)
{
    mutate([&](json& values) { values.erase(std::string(key)); });
}

void Preferences::reload()
{
    std::lock_guard lock(m_mutex);
    m_values.reset();
}

std::optional<PreferencesProblem> Preferences::takeProblem()
{
    std::lock_guard lock(m_mutex);
    loaded();
    return std::exchange(m_problem, std::nullopt);
}

void Preferences::write(std::filesystem::path const& target, json const& updated)
{
    // Text that is not UTF-8 is stored with replacement characters rather than refused.
    auto written = writeFileAtomically(target, updated.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
    if (!written)
        log::warning("Could not save the preferences: " + written.error());
}

} // namespace vantrel
