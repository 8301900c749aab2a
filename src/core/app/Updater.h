#pragma once

#include "core/app/UpdateConfiguration.h"

namespace vantrel {

// The software updater. Whether this build can update itself is decided once per run, when the
// shared instance is created at the end of launching; a changed preference counts at the next launch.
class Updater {
public:
    static Updater& shared();

    Updater(Updater const&) = delete;
    Updater& operator=(Updater const&) = delete;

    bool updatesConfigured() const { return m_configuration.configured; }
    UpdateConfiguration const& configuration() const { return m_configuration; }

private:
    Updater();

    UpdateConfiguration m_configuration;
};

} // namespace vantrel
