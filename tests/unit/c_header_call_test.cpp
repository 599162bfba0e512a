// Runs the checks of c_header_test.c, the public header compiled as C.
#include <gtest/gtest.h>

extern "C" int tarflt_c_header_check(void);
extern "C" int tarflt_c_memory_check(void);

TEST(CHeader, CHostBuildsAndDrivesTheEntryPoints) {
    EXPECT_EQ(tarflt_c_header_check(), 0) << "number of the failed check in c_header_test.c";
}

TEST(CHeader, CHostMakesAndReleasesMemoryBlocks) {
    EXPECT_EQ(tarflt_c_memory_check(), 0) << "number of the failed check in c_header_test.c";
}
