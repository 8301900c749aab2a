#include "core/app/Updater.h"

namespace vantrel {

Updater& Updater::shared()
{
    static Updater* updater = new Updater();
    return *updater;
}

Updater::Updater()
    : m_configuration(updateConfiguration())
{
}

} // namespace vantrel
