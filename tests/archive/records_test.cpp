// The trailer's records as both programs decode them: what parses, what a
// header asks for, and every field where it is.
#include "archive/records.h"

#include <gtest/gtest.h>

#include <string>

#include "support/archive_bytes.h"

namespace {

using archive_bytes::Le;

struct RecordCase {
    const char* what;
    char type;
    std::string payload;
    bool parses;
};

TEST(Records, OnlyWhatTheFormatAllowsParses) {
    const std::string fixed = Le(0100644, 4) + Le(7, 8) + Le(999999999, 4);
    const RecordCase cases[] = {
        {"a file's attributes", 'A', fixed + "d/f", true},
        {"a directory's", 'A', Le(040755, 4) + Le(7, 8) + Le(0, 4) + "d", true},
        {"no name: the destination, refused when applied", 'A', fixed, true},
        {"too short for the fixed fields", 'A', fixed.substr(0, 15), false},
        {"a whole second of nanoseconds", 'A', Le(0100644, 4) + Le(7, 8) + Le(1000000000, 4),
         false},
        {"a link's own time", 'A', Le(0120000, 4) + Le(7, 8) + Le(0, 4) + "l", true},
        {"a kind that is neither file, directory nor link", 'A',
         Le(0060644, 4) + Le(7, 8) + Le(0, 4), false},
        {"no kind at all", 'A', Le(0644, 4) + Le(7, 8) + Le(0, 4), false},
        {"a name longer than a name may be", 'A', fixed + std::string(65536, 'n'), false},
        {"a link", 'L', Le(1, 2) + "l" + "target", true},
        {"a link without target (refused when made)", 'L', Le(1, 2) + "l", true},
        {"a link's name past its payload", 'L', Le(5, 2) + "l", false},
        {"too short for the name's length", 'L', std::string(1, '\0'), false},
        {"a target longer than a name may be", 'L', Le(1, 2) + "l" + std::string(65536, 't'),
         false},
        {"a target of the longest length", 'L', Le(1, 2) + "l" + std::string(65535, 't'), true},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.what);
        DecodedRecord record;
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.payload.data());
        EXPECT_EQ(DecodeRecord(static_cast<unsigned char>(c.type), bytes,
                               static_cast<uint32_t>(c.payload.size()), &record),
                  c.parses);
    }
    DecodedRecord a;
    const std::string payload = fixed + "d/f";
    ASSERT_TRUE(DecodeRecord('A', reinterpret_cast<const unsigned char*>(payload.data()),
                             static_cast<uint32_t>(payload.size()), &a));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.name), a.name_length), "d/f");
    EXPECT_EQ(a.kind, KIND_FILE);
    EXPECT_EQ(a.permissions, 0644u);
    EXPECT_EQ(a.seconds, 7);
    EXPECT_EQ(a.nanoseconds, 999999999u);
    const std::string link = Le(2, 2) + "ab" + "../t";
    DecodedRecord l;
    ASSERT_TRUE(DecodeRecord('L', reinterpret_cast<const unsigned char*>(link.data()),
                             static_cast<uint32_t>(link.size()), &l));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(l.name), l.name_length), "ab");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(l.target), l.target_length), "../t");
}

TEST(Records, HeadersSayWhatFollows) {
    struct HeaderCase {
        char type;
        uint32_t length;
        RecordRole kind;
    };
    const HeaderCase cases[] = {
        {'F', 9, RECORD_IS_ENTRY},
        {'D', 0, RECORD_IS_ENTRY},
        {'C', 4, RECORD_IS_CHECKSUM},
        {'C', 5, RECORD_IS_BAD},
        {'A', 16 + 65535, RECORD_IS_KNOWN},
        {'A', 16 + 65536, RECORD_IS_BAD},
        {'L', 2 + 2 * 65535, RECORD_IS_KNOWN},
        {'L', 3 + 2 * 65535, RECORD_IS_BAD},
        {'Z', 0xFFFFFFFFu, RECORD_IS_OTHER},
        {0, 3, RECORD_IS_OTHER},
    };
    for (const HeaderCase& c : cases) {
        const std::string header = std::string(1, c.type) + Le(c.length, 4);
        unsigned char type;
        uint32_t length;
        EXPECT_EQ(
            ClassifyRecord(reinterpret_cast<const unsigned char*>(header.data()), &type, &length),
            c.kind)
            << c.type << " " << c.length;
        EXPECT_EQ(type, static_cast<unsigned char>(c.type));
        EXPECT_EQ(length, c.length);
    }
}

}  // namespace

namespace {

// A program block's content: fields, then the check over them.
std::string Content(const std::string& fields) {
    return fields + "C" + Le(4, 2) + Le(archive_bytes::Crc32c(fields), 4);
}
std::string Field(char type, const std::string& value) {
    return std::string(1, type) + Le(value.size(), 2) + value;
}

// The licence field: its text as it stands; one that is empty or holds a
// zero byte makes the block no block, as a destination does.
TEST(ProgramBlock, TakesALicenceOfTextAndRefusesAnEmptyOne) {
    struct Case {
        const char* what;
        std::string content;
        bool parses;
        std::string licence;
    };
    const Case cases[] = {
        {"a licence", Content(Field('L', "Terms\r\nof use\n")), true, "Terms\r\nof use\n"},
        {"with a destination", Content(Field('T', "app") + Field('L', "x")), true, "x"},
        {"none", Content(Field('T', "app")), true, ""},
        {"empty", Content(Field('L', "")), false, ""},
        {"a zero byte", Content(Field('L', std::string("a\0b", 3))), false, ""},
        {"past the end", Field('L', "abc").substr(0, 5), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramInfo info;
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.content.data());
        ASSERT_EQ(DecodeProgramBlock(bytes, c.content.size(), &info), c.parses);
        if (!c.parses) continue;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.licence ? info.licence : bytes),
                              info.licence ? info.licence_length : 0),
                  c.licence);
    }
}

}  // namespace
