/*
 * Keeps the user's preferences as one JSON object in memory, read from the file on first use and
 * written back whole on a change. The public reads and changes take the mutex and then go through
 * loaded, which also moves a damaged file aside. Setters pass a small edit to mutate, which
 * applies it to a copy, compares, writes and then replaces the values in memory. After a reload
 * the next access reads the file again.
 */
#include "core/app/Preferences.h"

#include "core/runtime/Files.h"
#include "core/runtime/Log.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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

// Defined here because the header only declares the JSON type, and the unique_ptr member needs the
// complete type to delete it.
Preferences::~Preferences() = default;

// The caller must hold m_mutex: though const, this fills the cached values and may record a
// damaged copy.
json const& Preferences::loaded() const
{
    if (m_values)
        return *m_values;
    // The empty object goes in first, so that the early returns below have valid values to hand
    // out. A file that cannot be read simply means defaults.
    m_values = std::make_unique<json>(json::object());
    auto text = readWholeFile(m_file);
    if (!text)
        return *m_values;
    auto parsed = json::parse(*text, nullptr, false);
    if (parsed.is_object()) {
        *m_values = std::move(parsed);
        return *m_values;
    }
    // A damaged file reads as empty and goes aside at once, beside the earlier copies, so that the
    // next write loses nothing the user had and the user can be told where it is.
    for (int number = 1; number < 10000; ++number) {
        auto copy = m_file;
        copy += ".bad." + std::to_string(number);
        // The kernel checks for the name and moves the file in one step, so an existing copy is
        // not overwritten. If .bad.1 is taken, the call fails with EEXIST and .bad.2 is next;
        // another error ends the search, as a new number would not help.
        if (renameat2(AT_FDCWD, m_file.c_str(), AT_FDCWD, copy.c_str(), RENAME_NOREPLACE) == 0) {
            m_damagedCopy = copy;
            log::warning("The preferences file " + m_file.string() + " is damaged; it was kept as " + copy.string()
                + " and the defaults apply");
            return *m_values;
        }
        if (errno != EEXIST)
            break;
    }
    log::warning("The preferences file " + m_file.string() + " is damaged and could not be kept aside; using defaults");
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
    // Integers count as numbers too: a stored 1 reads as 1.0.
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
    // The edit works on a copy so that the old values remain for the comparison. The call to
    // loaded also makes sure that m_values is set before it is dereferenced below.
    json updated = loaded();
    mutation(updated);
    // A value set to what it already is changes nothing on disk: no write, no fsync.
    if (updated == *m_values)
        return;
    // A failed write is only logged, and the new values still take effect in memory for this run.
    write(updated);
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

// Loads first, so that a damaged file is found even when no preference has been read yet; the
// exchange then empties the field, which makes the path a one-time answer.
std::optional<std::filesystem::path> Preferences::takeDamagedCopy()
{
    std::lock_guard lock(m_mutex);
    (void)loaded();
    return std::exchange(m_damagedCopy, std::nullopt);
}

void Preferences::write(json const& updated)
{
    // Text that is not UTF-8 is stored with replacement characters rather than refused.
    auto written = writeFileAtomically(m_file, updated.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
    if (!written)
        log::warning("Could not save the preferences: " + written.error());
}

} // namespace vantrel
