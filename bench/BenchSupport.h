#pragma once

// Pieces every benchmark may use, toolkit or not: writing a file, the median, and the page side of
// the bridge's round trip.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vantrel::bench {

inline void writeText(std::filesystem::path const& file, std::string const& text)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A page's `request()`: one `files` request with an action nobody knows, resolved with the error
// the app's reply function is given.
constexpr char bridgeRequestScript[] = R"(
const pending = new Map();
window.__VANTREL_NATIVE_REPLY__ = (id, payload, error) => { const done = pending.get(id); if (done) { pending.delete(id); done(error); } };
let next = 0;
function request() {
  return new Promise(resolve => {
    const id = 'r' + (next++);
    pending.set(id, resolve);
    window.webkit.messageHandlers.vantrel.postMessage({ type: 'files', id, action: 'benchmark' });
  });
}
)";

} // namespace vantrel::bench
