#include "support/TestEnvironment.h"
#include "support/wayland/Compositor.h"

#include <adwaita.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Each test program of the display layers gets an X server of its own: test programs run in
// parallel, and on a shared display one program's window takes the keyboard focus (and the
// pointer) that another one's test is looking at.
pid_t startPrivateDisplay()
{
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return -1;
    pid_t server = fork();
    if (server == 0) {
        // The server ends with the test program, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(pipeEnds[1], 3);
        int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(devNull, 2);
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-noreset", "-nolisten",
            "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeEnds[1]);
    std::string number;
    char character = 0;
    while (server > 0 && read(pipeEnds[0], &character, 1) == 1 && character != '\n')
        number += character;
    close(pipeEnds[0]);
    if (server <= 0 || number.empty())
        return -1;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return server;
}

void stopPrivateDisplay(pid_t server)
{
    if (server <= 0)
        return;
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
}

} // namespace

// The renderer is fixed so that images compare the same from run to run.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    setenv("GSK_RENDERER", "cairo", 0);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("GTK_A11Y", "none", 0);
    // The suite's second lane runs the same programs under a Wayland compositor instead.
    // A child that plays another app of the same desktop (VANTREL_TEST_SHARE_COMPOSITOR) joins its
    // parent's compositor instead.
    if (vantrel::testing::onWayland() && !std::getenv("VANTREL_TEST_SHARE_COMPOSITOR")) {
        if (vantrel::testing::startPrivateCompositor() < 0) {
            fprintf(stderr, "No private Wayland compositor (is mutter installed?).\n");
            return 1;
        }
    }
    static pid_t display = vantrel::testing::onWayland() ? 0 : startPrivateDisplay();
    if (display < 0)
        fprintf(stderr, "No private X server (is Xvfb installed?); using DISPLAY as it is.\n");
    // The server stops after every exit handler registered later has run: WebKit's own talk to the
    // display as the process ends, and lose the connection otherwise.
    atexit([] { stopPrivateDisplay(display); });
    vantrel::testing::setUpTestEnvironment();
    if (!gtk_init_check()) {
        fprintf(stderr, "These tests need a display; run them through scripts/test.\n");
        return 1;
    }
    adw_init();
    int status = RUN_ALL_TESTS();
    vantrel::testing::tearDownTestEnvironment();
    return status;
}
