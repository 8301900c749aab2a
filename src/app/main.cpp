#include "app/VantrelStudioApp.h"
#include "core/app/Doctor.h"
#include "core/runtime/Async.h"
#include "core/runtime/Http.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    // Before any thread exists: the HTTP library's global set-up is not safe to race.
    vantrel::initialiseHttp();
    int status;
    if (auto doctor = vantrel::runDoctorIfAsked(argc, argv)) {
        status = *doctor;
    } else {
        vantrel::VantrelStudioApp app;
        // The quit signals are handled from here on; tests wait for this line before sending them.
        if (std::getenv("VANTREL_TEST_READY"))
            std::fputs("vantrel-studio: ready for signals\n", stderr);
        status = app.run(argc, argv);
    }
    // No thread of the app runs past main: exit's clean-up must not meet one.
    vantrel::background::drain();
    return status;
}
