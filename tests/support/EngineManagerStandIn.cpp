// Stands in for the engine supervisor in programs that need the application model but never run
// an engine, while the supervisor itself is not part of the build. The build adds it only then.
#include "core/engine/EngineManager.h"

namespace vantrel {

EngineManager::EngineManager() = default;
EngineManager::~EngineManager() = default;

Task<> EngineManager::start()
{
    co_return;
}

void EngineManager::stop()
{
    state.set(Stopped {});
}

Task<> EngineManager::refreshHealth()
{
    co_return;
}

std::string EngineManager::logTail(int) const
{
    return {};
}

} // namespace vantrel
