#include "core/app/Preferences.h"

#include "core/runtime/Files.h"
#include "core/runtime/Log.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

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

json const& Preferences::loaded() const
{
    if (m_values)
        return *m_values;
    m_values = std::make_unique<json>(json::object());
    m_damaged = false;
    auto text = readWholeFile(m_file);
    if (!text)
        return *m_values;
    auto parsed = json::parse(*text, nullptr, false);
    if (parsed.is_object()) {
        *m_values = std::move(parsed);
    } else {
        // A damaged file reads as empty. It stays as it is until the next write, which keeps it
        // beside the new file so that nothing the user had is lost.
        m_damaged = true;
        log::warning("The preferences file " + m_file.string() + " is damaged; using defaults");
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
    json updated = loaded();
    mutation(updated);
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

void Preferences::write(json const& updated)
{
    if (m_damaged) {
        std::error_code error;
        std::filesystem::rename(m_file, m_file.string() + ".bad", error);
        m_damaged = false;
    }
    // Text that is not UTF-8 is stored with replacement characters rather than refused.
    auto written = writeFileAtomically(m_file, updated.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
    if (!written)
        log::warning("Could not save the preferences: " + written.error());
}

} // namespace vantrel
