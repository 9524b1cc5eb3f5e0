// The archive writer and the forward reader, over bytes in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/read/archive_reader.h"
#include "pack/write/archive_writer.h"
#include "support/archive_bytes.h"

namespace tinysfx {
namespace {

using archive_bytes::Dir;
using archive_bytes::File;
using archive_bytes::Header;
using archive_bytes::Le;
const std::string kSignature = archive_bytes::Signature();
const std::string kLabelSignature = archive_bytes::LabelSignature();

struct ArchiveEntry {
    unsigned char type;
    std::string name;
    std::string data;  // 'F' only
};

// What the writer makes of `entries`: the signature, the entries, and the
// end mark if asked for.
std::string BuildArchiveBytes(const std::vector<ArchiveEntry>& entries, bool end_mark = true) {
    StringSink sink;
    ArchiveWriter writer(sink);
    writer.WriteSignature();
    for (const ArchiveEntry& entry : entries) writer.WriteEntry(entry.type, entry.name, entry.data);
    if (end_mark) writer.WriteEndMark();
    return sink.bytes;
}

TEST(ArchiveWriter, WritesTheLayoutByteForByte) {
    std::string bytes = BuildArchiveBytes({{'D', "d", ""}, {'F', "d\\f", "xyz"}, {'F', "e", ""}});
    std::string expected =
        kSignature + Dir("d") + File("d\\f", "xyz") + File("e", "") + std::string(1, '\0');
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(BuildArchiveBytes({}, false), kSignature);
}

TEST(ArchiveWriter, TakesNamesUpTo65535BytesAndNoLonger) {
    StringSink sink;
    ArchiveWriter writer(sink);
    ASSERT_TRUE(writer.WriteDirectory(std::string(65535, 'a')));
    EXPECT_EQ(sink.bytes.substr(0, 3), "D\xFF\xFF");
    EXPECT_EQ(sink.bytes.size(), 3u + 65535u);
    sink.bytes.clear();
    EXPECT_FALSE(writer.WriteFile(std::string(65536, 'a'), "x"));
    EXPECT_EQ(sink.bytes, "");
}

TEST(ArchiveWriter, WritesAnyTypeByteAsABareHeader) {
    StringSink sink;
    ArchiveWriter writer(sink);
    ASSERT_TRUE(writer.WriteEntry('f', "x", "data is not written"));
    ASSERT_TRUE(writer.WriteFileHeader("big", 1ull << 40));
    EXPECT_EQ(sink.bytes, Header('f', "x") + Header('F', "big") + Le(1ull << 40, 8));
}

std::string ListingOf(const std::string& bytes, size_t piece, ListResult* result) {
    MemorySource source(bytes, piece);
    std::string listing;
    *result = ReadArchive(source, [&](const ListedEntry& entry) {
        listing += std::string(1, (char)entry.type) + " " + std::to_string(entry.size) + " " +
                   entry.name + ";";
    });
    return listing;
}

struct ReadCase {
    const char* what;
    std::string bytes;
    ListStatus status;
    std::string listing;
    ArchiveEnd end = ArchiveEnd::kEndOfStream;  // when complete
    std::string cut_in = "";                    // when cut short
    uint64_t signature_offset = 0;
};

TEST(ArchiveReader, StopsWhereUnsfxStops) {
    const std::string two = BuildArchiveBytes({{'D', "d", ""}, {'F', "d\\f", "xyz"}}, false);
    const std::string listed = "D 0 d;F 3 d\\f;";
    const std::string prefix =
        "\x7F"
        "ELF program bytes";
    const std::vector<ReadCase> cases = {
        {"prefix, entries, end mark, then a code signature",
         prefix + two + '\0' + "FFF\xFF garbage", ListStatus::kComplete, listed,
         ArchiveEnd::kEndMark, "", prefix.size()},
        {"the label's signature", kLabelSignature + two.substr(4), ListStatus::kComplete, listed},
        {"signature and nothing after it", kSignature, ListStatus::kComplete, ""},
        {"the first of two signatures counts", kSignature + kSignature + two.substr(4),
         ListStatus::kComplete, "", ArchiveEnd::kOtherType},
        {"a lower-case type byte ends it", two + Header('f', "x") + Le(0, 8), ListStatus::kComplete,
         listed, ArchiveEnd::kOtherType},
        {"one stray byte", two + "F", ListStatus::kComplete, listed, ArchiveEnd::kShortHeader},
        {"two stray bytes", two + "D\x05", ListStatus::kComplete, listed, ArchiveEnd::kShortHeader},
        {"a directory followed at once by the next header", kSignature + Dir("") + Dir("ab"),
         ListStatus::kComplete, "D 0 ;D 0 ab;"},
        {"only parts of signatures", "xShAxRiZ", ListStatus::kNoArchive, ""},
        {"empty stream", "", ListStatus::kNoArchive, ""},
        {"signature split by one byte", std::string("ShA\0r", 5), ListStatus::kNoArchive, ""},
        {"cut in a name", two + "F" + Le(10, 2) + "abc", ListStatus::kCutShort, listed,
         ArchiveEnd::kEndOfStream, "name"},
        {"cut in a size field", two + Header('F', "a") + Le(9, 8).substr(0, 5),
         ListStatus::kCutShort, listed, ArchiveEnd::kEndOfStream, "size field"},
        {"cut in the data", two + Header('F', "a") + Le(9, 8) + "12345678", ListStatus::kCutShort,
         listed + "F 9 a;", ArchiveEnd::kEndOfStream, "data"},
    };
    for (const ReadCase& c : cases) {
        // Whole, and in pieces that cut every field at every place.
        for (size_t piece : {SIZE_MAX, size_t{1}, size_t{3}, size_t{13}}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            ListResult result;
            EXPECT_EQ(ListingOf(c.bytes, piece, &result), c.listing);
            EXPECT_EQ(result.status, c.status);
            EXPECT_FALSE(result.read_error);
            if (c.status == ListStatus::kComplete) {
                EXPECT_EQ(result.end, c.end);
                EXPECT_EQ(result.signature_offset, c.signature_offset);
            }
            EXPECT_EQ(result.cut_in, c.cut_in);
        }
    }
}

TEST(ArchiveReader, FindsTheSignatureAcrossBufferEdgesInALongPrefix) {
    // The reader's buffer holds 64 KiB; put the signature across its edge.
    std::string prefix(65536 - 2, 'x');
    std::string bytes = prefix + BuildArchiveBytes({{'F', "f", std::string(200000, 'z')}});
    ListResult result;
    EXPECT_EQ(ListingOf(bytes, SIZE_MAX, &result), "F 200000 f;");
    EXPECT_EQ(result.status, ListStatus::kComplete);
    EXPECT_EQ(result.signature_offset, prefix.size());
    EXPECT_EQ(result.files, 1u);
    EXPECT_EQ(result.data_bytes, 200000u);
}

TEST(FindSignatureBytes, FindsEitherSignatureFirst) {
    EXPECT_EQ(FindSignatureBytes("abc" + kLabelSignature + kSignature), 3u);
    EXPECT_EQ(FindSignatureBytes(kSignature.substr(0, 3)), std::string_view::npos);
    EXPECT_EQ(FindSignatureBytes("\x72\x41\x68\x53"), std::string_view::npos);
}

}  // namespace
}  // namespace tinysfx
