#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// The keys of every preference the system reads or writes.
namespace PreferenceKey {
inline constexpr std::string_view mode = "mode";
inline constexpr std::string_view cloudBase = "cloud.base";
inline constexpr std::string_view webZoom = "web.zoom";
inline constexpr std::string_view webTheme = "web.theme";
inline constexpr std::string_view engineBinaryPath = "engine.binaryPath";
inline constexpr std::string_view engineDevCommand = "engine.devCommand";
inline constexpr std::string_view engineDevDirectory = "engine.devDirectory";
inline constexpr std::string_view llmBackend = "llm.backend";
inline constexpr std::string_view llmCli = "llm.cli";
inline constexpr std::string_view llmProvider = "llm.provider";
inline constexpr std::string_view updateFeedURL = "UpdateFeedURL";
inline constexpr std::string_view updatesAutomaticChecks = "updates.automaticChecks";
inline constexpr std::string_view updatesSkippedVersion = "updates.skippedVersion";
inline constexpr std::string_view updatesChannel = "updates.channel";
// The main window's size when not maximised, and whether it was maximised, as it was closed.
inline constexpr std::string_view windowWidth = "window.width";
inline constexpr std::string_view windowHeight = "window.height";
inline constexpr std::string_view windowMaximized = "window.maximized";
} // namespace PreferenceKey

// Why the stored preferences did not apply in this run, for the one notice the user gets.
struct PreferencesProblem {
    enum class Kind {
        // Not a JSON object (or past the size limit): it was moved aside to `file`.
        damaged,
        // There but not readable (no permission, not a regular file): `file` is left as it is.
        unreadable,
    };
    Kind kind = Kind::damaged;
    std::filesystem::path file;
    // The system's words for an unreadable file.
    std::string reason;

    std::string message() const;
};

// The user's preferences: one JSON object in $XDG_CONFIG_HOME/vantrel-studio/preferences.json.
// Typed reads say "absent" when a key is missing or holds another type, so the caller's default
// applies. Every change goes to disk at once, atomically: the file is read again first and only
// the changed key is changed, so edits made by hand in the meantime stay; setting a value that is
// already stored writes nothing. A file that is a symbolic link is written through the link, in
// its target's folder. Safe to use from any thread.
class Preferences {
public:
    static constexpr std::array<std::string_view, 17> masterList = {
        PreferenceKey::mode,
        PreferenceKey::cloudBase,
        PreferenceKey::webZoom,
        PreferenceKey::webTheme,
        PreferenceKey::engineBinaryPath,
        PreferenceKey::engineDevCommand,
        PreferenceKey::engineDevDirectory,
        PreferenceKey::llmBackend,
        PreferenceKey::llmCli,
        PreferenceKey::llmProvider,
        PreferenceKey::updateFeedURL,
        PreferenceKey::updatesAutomaticChecks,
        PreferenceKey::updatesSkippedVersion,
        PreferenceKey::updatesChannel,
        PreferenceKey::windowWidth,
        PreferenceKey::windowHeight,
        PreferenceKey::windowMaximized,
    };

    // The preferences of this user, at the standard place.
    static Preferences& shared();
    static std::filesystem::path defaultFile();

    explicit Preferences(std::filesystem::path file);
    ~Preferences();

    std::filesystem::path const& file() const { return m_file; }

    std::optional<std::string> string(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    // The stored value as JSON text, whatever its type; for diagnostics.
    std::optional<std::string> jsonText(std::string_view key) const;

    void setString(std::string_view key, std::string const& value);
    void setNumber(std::string_view key, double value);
    void setBoolean(std::string_view key, bool value);
    void remove(std::string_view key);

    // Forgets what was read, so the next read sees the file as it is now.
    void reload();

    // A file that is not a JSON object reads as empty and is moved aside when it is read, to the
    // first free name of preferences.json.bad.1, .bad.2 and so on, so that no damaged copy
    // replaces an earlier one. A file that is there but cannot be read also reads as empty, and is
    // never written over: it stays as it is until a value changes, and then goes aside the same
    // way before the change is written. The last such problem, once: later calls return nothing
    // until another one is found.
    std::optional<PreferencesProblem> takeProblem();

    // The largest file that is read; a larger one counts as damaged.
    static constexpr std::size_t largestFile = 1 << 20;

private:
    nlohmann::json const& loaded() const;
    void write(std::filesystem::path const& target, nlohmann::json const& updated);
    std::optional<std::filesystem::path> keepAside(std::filesystem::path const& target) const;
    template<typename Mutation>
    void mutate(Mutation&& mutation);

    std::filesystem::path m_file;
    mutable std::mutex m_mutex;
    mutable std::unique_ptr<nlohmann::json> m_values;
    mutable std::optional<PreferencesProblem> m_problem;
};

} // namespace vantrel
