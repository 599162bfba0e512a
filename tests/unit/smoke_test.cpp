#include <gtest/gtest.h>

#include "linked.h"

TEST(Frame, AllocatesAndFreesARecord) {
    host::Plugin p = support::LinkedPlugin();
    FilterProc *proc = p.AllocProc();
    ASSERT_NE(proc, nullptr);
    EXPECT_NE(proc->selfHandle, nullptr);
    p.FreeProc(proc);
}
