#include "support/Engines.h"

#include <gtest/gtest.h>

namespace {

// The panes' tests launch the reference engine; the engine's usual port stays held while they
// run, so their engines, and other programs' engines, go to ports the system hands out.
class EnginePort : public ::testing::Environment {
public:
    void SetUp() override { vantrel::testing::holdPreferredEnginePort(); }
};

auto* const enginePort = ::testing::AddGlobalTestEnvironment(new EnginePort);

} // namespace
