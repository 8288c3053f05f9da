// Runs in a process of its own: nothing of the library has been called yet.
#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace {

TEST(LoadState, NoBoardIsKnownAndNothingReachesTheBridge) {
    std::int32_t status = talvex_test::kEarlier;
    EXPECT_EQ(TALVEX_Get_Handle(&status, 1), 0);  // the board count, 0 after loading
    EXPECT_EQ(status, talvex_test::kEarlier);
    EXPECT_EQ(talvex_test::total_calls(), 0u);
    EXPECT_EQ(PlxSim_DevicesOpen(), 0u);
}

}  // namespace
