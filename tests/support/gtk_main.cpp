#include "support/TestEnvironment.h"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// Tests of the display layers share the harness's Xvfb. The renderer is fixed so that images
// compare the same from run to run.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    setenv("GSK_RENDERER", "cairo", 0);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("GTK_A11Y", "none", 0);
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
