/*
 * Runs the program's tests between environment set-up and tear-down.
 */
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    vantrel::testing::setUpTestEnvironment();
    // Held so that tear-down still runs before exit.
    int status = RUN_ALL_TESTS();
    vantrel::testing::tearDownTestEnvironment();
    return status;
}
