#pragma once

#include <optional>
#include <string>

// The support report of `vantrel-studio --doctor [--json]`: where the app looks for things, what
// it would launch, which AI tools and keyring items it finds and what the preferences hold. It
// never shows a secret, only whether one is stored. Headless: it needs no display.
namespace vantrel::Doctor {

enum class Format { text, json };

// Builds the report. Blocks for as long as finding the tools takes (seconds, more when a tool hangs).
std::string report(Format format);

} // namespace vantrel::Doctor

namespace vantrel {

// When the arguments ask for the report, prints it and returns the exit status; otherwise nothing,
// and the app starts as usual. Call it first thing in main, before the toolkit sees the arguments.
std::optional<int> runDoctorIfAsked(int argc, char** argv);

} // namespace vantrel
