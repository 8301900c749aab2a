#pragma once

#include "core/platform/AppHost.h"
#include "core/web/Bridge.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::testing {

// A page that keeps every script the shell runs in it.
struct RecordingPage : Page {
    std::vector<std::string> scripts;
    void evaluate(std::string const& script) override { scripts.push_back(script); }
    void setZoom(double) override { }
    void reload() override { }
};

// The [id, payload, error] array a reply script hands the page, or nothing for any other script.
inline std::optional<nlohmann::json> replyValues(std::string_view script)
{
    std::string_view const start = BridgeScripts::replyStart, end = BridgeScripts::replyEnd;
    if (script.size() < start.size() + end.size() || !script.starts_with(start) || !script.ends_with(end))
        return std::nullopt;
    auto text = nlohmann::json::parse(script.substr(start.size(), script.size() - start.size() - end.size()), nullptr, false);
    if (!text.is_string())
        return std::nullopt;
    auto values = nlohmann::json::parse(text.get<std::string>(), nullptr, false);
    if (!values.is_array() || values.size() != 3)
        return std::nullopt;
    return values;
}

} // namespace vantrel::testing
