// The engine's health answer as any listener may send it: every body gives an answer, and a field is
// set only from a string.
#include "core/engine/EngineHealth.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view body(reinterpret_cast<char const*>(data), size);
    auto health = vantrel::engine::decodeHealth(body);
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_object() && (health.storageMode || health.version || health.llmBackend || health.llmReason))
        std::abort();
    if (health.storageMode && (!parsed.contains("storage_mode") || !parsed["storage_mode"].is_string()))
        std::abort();
    return 0;
}
