// Regression: listing or extracting on a record with no open stream (after a
// refused open or after the close) read through a null I/O buffer.
#include <gtest/gtest.h>

#include <vector>

#include "linked.h"
#include "plugin.h"
#include "recorder.h"
#include "streams.h"
#include "tar_writer.h"

namespace {

// The two ways to a record without a stream: an open refused at its header, which got no buffers,
// and a close after a successful listing, which gave them back.
enum class NoStream { RefusedHeader, Closed };

class NoStreamTest : public ::testing::TestWithParam<NoStream> {};

TEST_P(NoStreamTest, ListingAndExtractionReportAFailureAndReadNothing) {
    host::Plugin p = support::LinkedPlugin();
    FilterProc *proc = p.AllocProc();
    ASSERT_NE(proc, nullptr);
    host::Recorder recorder;
    recorder.Install(p, proc);

    support::TarMember member;
    member.name = "a.txt";
    member.data = std::vector<uint8_t>(100, 'a');
    host::MemoryStream tar(support::MakeTar({member}));
    // Starts with the gzip magic 1F 8B, where a compress file has 1F 9D, so the open is refused by
    // its header.
    host::MemoryStream gzip(std::vector<uint8_t>{0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0});
    OpenFileInfo info{};
    if (GetParam() == NoStream::RefusedHeader) {
        ASSERT_EQ(p.StreamOpen(gzip.stream(), FLT_TYPE_COMPRESS, "x.gz", &info, proc),
                  FLT_OPEN_REFUSED);
    } else {
        ASSERT_EQ(p.StreamOpen(tar.stream(), FLT_TYPE_TAR, "a.tar", &info, proc), FLT_OPEN_OK);
        ASSERT_EQ(p.StreamRead(tar.stream(), proc), 0);
        p.StreamClose(tar.stream(), proc);
    }
    HostStream *input = GetParam() == NoStream::Closed ? tar.stream() : gzip.stream();
    // Each case opens just one of the two streams, so the sum covers both cases without asking
    // which one is in use.
    const uint32_t readsBefore = tar.counts.reads + gzip.counts.reads;

    // Drops what the successful listing recorded, so that the failures below count from zero: one
    // for the listing, a second for the extraction.
    recorder.Clear();
    EXPECT_EQ(p.StreamRead(input, proc), 1);
    EXPECT_EQ(recorder.failures, 1u);

    host::MemoryStream out;
    FltMemHandle request = host::NewExtractRequest(out.stream(), 0);
    // A marker that is neither 0 nor 1, so that any write to the flag shows.
    uint16_t outFailed = 7;
    p.DoSpecial(input, request, nullptr, 0, &outFailed, 0, proc);
    host::FreeExtractRequest(request);
    EXPECT_EQ(recorder.failures, 2u);
    EXPECT_EQ(outFailed, 7) << "a request that cannot start leaves the flag alone";
    EXPECT_EQ(out.counts.writes, 0u);
    EXPECT_EQ(tar.counts.reads + gzip.counts.reads, readsBefore);
    p.FreeProc(proc);
}

INSTANTIATE_TEST_SUITE_P(Record, NoStreamTest,
                         ::testing::Values(NoStream::RefusedHeader, NoStream::Closed));

}  // namespace
