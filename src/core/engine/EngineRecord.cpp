/*
 * Converts the launch record between Info and JSON text, keeps it in the data folder, and writes a
 * second file with the variables another starter can reuse. Reading goes from readRecord to
 * decodeRecord, and failure at either step gives an empty optional. Writing goes through an atomic
 * file replacement with mode 0600; a failure is logged and not reported to the caller. Nothing is
 * cached, so each read goes to the file again.
 */
#include "core/engine/EngineRecord.h"

#include "core/engine/LaunchPlan.h"

#include "core/runtime/Files.h"
#include "core/runtime/Log.h"

#include <nlohmann/json.hpp>

#include <array>
#include <limits>

namespace vantrel::engine {

using nlohmann::json;

namespace {

// A key that is missing or null is absent; one of another type makes the whole record unreadable.
template<typename Value>
bool readOptional(json const& object, char const* key, std::optional<Value>& into)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return true;
    if constexpr (std::is_same_v<Value, std::string>) {
        if (!found->is_string())
            return false;
        into = found->template get<std::string>();
    } else {
        // JSON integers may be unsigned 64-bit, so a value too large for the signed type is
        // refused instead of turning negative: 9223372036854775807 is accepted,
        // 9223372036854775808 is not.
        if (!found->is_number_integer() || (found->is_number_unsigned() && found->template get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
            return false;
        into = found->template get<std::int64_t>();
    }
    return true;
}

} // namespace

std::filesystem::path recordFile()
{
    return dataDirectory() / "engine.json";
}

std::filesystem::path launchFile()
{
    return dataDirectory() / "engine-launch.json";
}

std::optional<Info> decodeRecord(std::string_view text)
{
    // With exceptions off, malformed text gives a discarded value. That is not an object either,
    // so one test covers both bad JSON and a valid array or number.
    auto parsed = json::parse(text, nullptr, false);
    if (!parsed.is_object())
        return std::nullopt;

    Info info;
    std::optional<std::int64_t> port;
    std::optional<std::string> token;
    // readOptional also succeeds for an absent key, so the two required fields need their own
    // presence test.
    if (!readOptional(parsed, "port", port) || !readOptional(parsed, "token", token) || !port || !token)
        return std::nullopt;
    // This only guards the narrowing to int, not the range of TCP ports: 70000 passes here, and
    // loopbackGet turns it away.
    if (*port < std::numeric_limits<int>::min() || *port > std::numeric_limits<int>::max())
        return std::nullopt;
    info.port = static_cast<int>(*port);
    info.token = std::move(*token);
    if (!readOptional(parsed, "pid", info.pid) || !readOptional(parsed, "version", info.version)
        || !readOptional(parsed, "storageMode", info.storageMode) || !readOptional(parsed, "startedBy", info.startedBy))
        return std::nullopt;
    return info;
}

std::string encodeRecord(Info const& info)
{
    // The ordered type writes keys in the order they are added. An unset field is left out instead
    // of written as null; decodeRecord reads both the same way.
    nlohmann::ordered_json record;
    record["port"] = info.port;
    record["token"] = info.token;
    if (info.pid)
        record["pid"] = *info.pid;
    if (info.version)
        record["version"] = *info.version;
    if (info.storageMode)
        record["storageMode"] = *info.storageMode;
    if (info.startedBy)
        record["startedBy"] = *info.startedBy;
    // Invalid UTF-8 in a string is written as the replacement character; the default handler would
    // throw.
    return record.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<Info> readRecord()
{
    auto text = readWholeFile(recordFile());
    if (!text)
        return std::nullopt;
    return decodeRecord(*text);
}

void writeRecord(Info const& info)
{
    // Without the record the engine still runs; only other programs of the user cannot find it.
    if (auto written = writeFileAtomically(recordFile(), encodeRecord(info), 0600); !written)
        log::warning("Could not write the launch record: " + written.error());
}

void deleteRecord()
{
    // With an error code the removal does not throw, and a record that is already gone is no
    // error.
    std::error_code error;
    std::filesystem::remove(recordFile(), error);
}

void writeLaunchFile(Environment const& environment)
{
    // What another starter needs to start the engine as the app does; never the port, the token
    // or a key.
    static constexpr std::array shared = {
        "VANTREL_LLM_BACKEND", "VANTREL_LLM_CLI", "VANTREL_LLM_PROVIDER", "VANTREL_STUDIO_ALLOWED_ORIGINS",
        "VANTREL_STUDIO_SHELL", "PATH", "VANTREL_CLAUDE_CLI_PATH", "VANTREL_CODEX_CLI_PATH", "VANTREL_GEMINI_CLI_PATH",
    };
    json variables = json::object();
    for (char const* name : shared) {
        if (auto found = environment.find(name); found != environment.end() && !found->second.empty())
            variables[name] = found->second;
    }
    // With none of the variables set, the file still holds an object with an empty "env".
    json launch { { "env", std::move(variables) } };
    // Without it another starter starts the engine with its own environment instead.
    if (auto written = writeFileAtomically(launchFile(), launch.dump(-1, ' ', false, json::error_handler_t::replace), 0600); !written)
        log::warning("Could not write the launch file: " + written.error());
}

} // namespace vantrel::engine
