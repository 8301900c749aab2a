#pragma once

#include "core/app/AppHost.h"

#include <string>
#include <vector>

namespace vantrel::testing {

// A page that keeps every script the shell runs in it.
struct RecordingPage : Page {
    std::vector<std::string> scripts;
    void evaluate(std::string const& script) override { scripts.push_back(script); }
    void setZoom(double) override { }
    void reload() override { }
};

} // namespace vantrel::testing
