#pragma once

#include <cstddef>
#include <string>

namespace vantrel {

// The HTTP client library itself is loaded on the first request, from whichever thread makes it;
// see Http.cpp.

// A body collector for the HTTP library's write callback, its user data a std::string: anything
// bigger than `largest` is not an answer worth reading, so the transfer stops instead of filling
// memory.
template<std::size_t largest>
std::size_t collectUpTo(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& body = *static_cast<std::string*>(user);
    std::size_t length = size * count;
    if (body.size() + length > largest)
        return 0;
    body.append(data, length);
    return length;
}

} // namespace vantrel
