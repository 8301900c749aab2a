#pragma once

#include "core/engine/EngineEnvironment.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::engine {

// The launch record (engine.json): where the running engine listens and how to reach it.
struct Info {
    int port = 0;
    std::string token;
    std::optional<std::int64_t> pid;
    std::optional<std::string> version;
    std::optional<std::string> storageMode;
    std::optional<std::string> startedBy;
    bool operator==(Info const&) const = default;
};

std::filesystem::path recordFile(); // engine.json in the data folder
std::filesystem::path launchFile(); // engine-launch.json in the data folder

// The launch record and the launch file. Failures to write or delete are ignored; a record that
// cannot be read or decoded is no record.
std::optional<Info> decodeRecord(std::string_view text);
std::string encodeRecord(Info const& info);
std::optional<Info> readRecord();
void writeRecord(Info const& info);
void deleteRecord();
void writeLaunchFile(Environment const& environment);

} // namespace vantrel::engine
