#include "app/StudioApplication.h"
#include "app/VantrelStudioApp.h"
#include "core/app/Doctor.h"
#include "core/app/updates/UpdateInstaller.h"
#include "core/runtime/Async.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    vantrel::takeActivationToken();
    // The program's path as it is now: an update replaces the file, and a restart must start the new one.
    std::error_code error;
    std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
    bool restart = false;
    int status;
    if (auto doctor = vantrel::runDoctorIfAsked(argc, argv)) {
        status = *doctor;
    } else if (auto installation = vantrel::runUpdateInstallationIfAsked(argc, argv)) {
        status = *installation;
    } else {
        vantrel::VantrelStudioApp app;
        // The quit signals are handled from here on; tests wait for this line before sending them.
        if (std::getenv("VANTREL_TEST_READY"))
            std::fputs("vantrel-studio: ready for signals\n", stderr);
        status = app.run(argc, argv);
        restart = app.restartRequested();
    }
    // No thread of the app runs past main: exit's clean-up must not meet one.
    vantrel::background::drain();
    // The application has given up its name on the session bus by now, so the new process becomes
    // the one instance.
    if (restart && !program.empty())
        execv(program.c_str(), argv);
    return status;
}
