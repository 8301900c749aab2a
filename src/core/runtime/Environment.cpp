/*
 * Turns the process's environment block into a map sorted by name, and such a map back into
 * strings.
 */
#include "core/runtime/Environment.h"

#include <string_view>

extern char** environ;

namespace vantrel {

Environment currentEnvironment()
{
    Environment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        // An entry starting with "=" has no name and is skipped too; "A=b=c" splits at the first
        // sign into "A" and "b=c".
        if (equals != std::string_view::npos && equals > 0)
            environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return environment;
}

std::vector<std::string> environmentEntries(Environment const& environment)
{
    std::vector<std::string> entries;
    entries.reserve(environment.size());
    for (auto const& [name, value] : environment)
        entries.push_back(name + "=" + value);
    return entries;
}

} // namespace vantrel
