// The buffered reader over in-memory input delivered in pieces of every
// size: the signature scan and the reads that go on after it.
#include "extract/reader.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/linux/linux_syscalls.h"
#include "support/archive_bytes.h"

using namespace archive_bytes;

namespace {

// ReadMemory serves this descriptor from g_stream and forwards every other one to the real system
// call.
const int kMemoryFd = 1000;

// Global because the replacement read function receives no context argument. `piece` caps what one
// read delivers, and `reads` counts calls, including those that return 0 at the end.
struct MemoryStream {
    std::string data;
    size_t position = 0;
    size_t piece = 0;
    int reads = 0;
} g_stream;

long ReadMemory(int fd, void* buffer, size_t count) {
    if (fd != kMemoryFd) return REAL_SYSTEM_CALLS.read_fn(fd, buffer, count);
    ++g_stream.reads;
    // The smallest of the three limits wins. Once position reaches the data's size this gives 0,
    // which read uses to signal end of input.
    size_t n = std::min({count, g_stream.piece, g_stream.data.size() - g_stream.position});
    g_stream.data.copy(static_cast<char*>(buffer), n, g_stream.position);
    g_stream.position += n;
    return static_cast<long>(n);
}

class ReaderTest : public ::testing::Test {
  protected:
    void SetUp() override { SystemCalls.read_fn = ReadMemory; }
    // Puts the whole table back, so that later tests do not read through ReadMemory.
    void TearDown() override { SystemCalls = REAL_SYSTEM_CALLS; }

    // Must come before any scan or read in a test: it rewinds the stream, zeroes the read count
    // and starts the reader afresh.
    void Open(const std::string& data, size_t piece) {
        g_stream = MemoryStream{data, 0, piece, 0};
        ReaderInit(&reader_, kMemoryFd);
    }
    std::string ReadRest() {
        std::string rest;
        char buffer[777];
        while (size_t n = ReadExact(&reader_, buffer, sizeof buffer)) rest.append(buffer, n);
        return rest;
    }
    ArchiveReader reader_;
};

TEST_F(ReaderTest, ScanStopsRightAfterTheSignatureWhereverItFalls) {
    const std::string tail = Pattern(70000, 5);
    // The prefixes move the signature around buffer-sized boundaries: INPUT_BUFFER_SIZE - 2, for
    // example, leaves two of its bytes before the first boundary and the rest after it.
    for (size_t prefix :
         {size_t{0}, size_t{1}, size_t{3}, INPUT_BUFFER_SIZE - 4, INPUT_BUFFER_SIZE - 2,
          INPUT_BUFFER_SIZE, INPUT_BUFFER_SIZE + 1, 2 * INPUT_BUFFER_SIZE - 3}) {
        for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}, INPUT_BUFFER_SIZE}) {
            if (piece == 1 && prefix > 10)
                continue;  // byte-wise delivery of a long prefix adds nothing
            for (const std::string& signature : {Signature(), LabelSignature()}) {
                Open(std::string(prefix, 'S') + signature + tail, piece);
                ASSERT_EQ(FindArchiveStart(&reader_), ARCHIVE_FOUND) << prefix << "/" << piece;
                EXPECT_TRUE(ReadRest() == tail) << prefix << "/" << piece;
            }
        }
    }
}

TEST_F(ReaderTest, NoSignatureMeansNoArchive) {
    for (const std::string& data :
         {std::string(), Signature().substr(0, 3), "abc" + Signature().substr(0, 3),
          std::string("\x72\x41\x68\x53"), Pattern(200000, 2)}) {
        Open(data, 4096);
        EXPECT_EQ(FindArchiveStart(&reader_), NO_ARCHIVE);
        // The failed scan has used up the input, partial signature included.
        EXPECT_EQ(ReadRest(), "");
    }
}

TEST_F(ReaderTest, FirstSignatureWins) {
    Open("x" + LabelSignature() + "ab" + Signature() + "cd", 2);
    ASSERT_EQ(FindArchiveStart(&reader_), ARCHIVE_FOUND);
    EXPECT_EQ(ReadRest(), "ab" + Signature() + "cd");
}

TEST_F(ReaderTest, ReadsWholeBuffersNotBytes) {
    Open(Pattern(10 * INPUT_BUFFER_SIZE, 4) + Signature() + "tail", INPUT_BUFFER_SIZE);
    ASSERT_EQ(FindArchiveStart(&reader_), ARCHIVE_FOUND);
    // Ten full buffers hold the pattern, and one shorter read brings the signature and tail.
    EXPECT_LE(g_stream.reads, 11);
}

TEST_F(ReaderTest, EndedStreamIsNotReadAgain) {
    Open(Signature() + "ab", 1);
    ASSERT_EQ(FindArchiveStart(&reader_), ARCHIVE_FOUND);
    char buffer[8];
    EXPECT_EQ(ReadExact(&reader_, buffer, 8), 2u);
    int reads = g_stream.reads;
    // The short count above already met the end, so this call must return 0 without another system
    // call.
    EXPECT_EQ(ReadExact(&reader_, buffer, 8), 0u);
    EXPECT_EQ(g_stream.reads, reads);
}

}  // namespace
