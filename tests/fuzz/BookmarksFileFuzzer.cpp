// The bookmarks file as anyone may leave it: measured before it is parsed, it never crashes the
// parser, and a file that is damaged keeps no entries.
#include "core/services/Bookmarks.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view bytes(reinterpret_cast<char const*>(data), size);
    auto contents = vantrel::bookmarks::parse(bytes);
    if (contents.damaged && !contents.entries.empty())
        std::abort();
    return 0;
}
