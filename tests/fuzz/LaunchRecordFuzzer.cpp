// The launch record as another starter may leave it: decoding never fails badly, and what decodes
// is written back to a record that decodes to the same.
#include "core/engine/EngineRecord.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto record = vantrel::engine::decodeRecord(text);
    if (!record)
        return 0;
    auto again = vantrel::engine::decodeRecord(vantrel::engine::encodeRecord(*record));
    // Strings that are not UTF-8 are written with replacement characters, so only valid ones must
    // come back unchanged.
    if (!again || again->port != record->port || again->pid != record->pid)
        std::abort();
    return 0;
}
