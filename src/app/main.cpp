#include "app/VantrelStudioApp.h"
#include "core/app/Doctor.h"

int main(int argc, char** argv)
{
    if (auto status = vantrel::runDoctorIfAsked(argc, argv))
        return *status;
    return vantrel::VantrelStudioApp().run(argc, argv);
}
