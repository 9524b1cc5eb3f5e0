// The envelope's shared pieces: CRC-32C in both of its forms and the
// preamble.
#include "archive/envelope.h"

#include <gtest/gtest.h>

#include <string>

#include "base/crc32c.h"
#include "support/archive_bytes.h"

namespace {

TEST(Crc32c, CheckValueAndEveryLengthAndAlignmentInBothForms) {
    const std::string data = archive_bytes::Pattern(300, 11);
    for (bool table_only : {false, true}) {
        Crc32cUseTableOnly(table_only);
        SCOPED_TRACE(Crc32cUsesHardware() ? "processor instructions" : "table");
        EXPECT_EQ(Crc32c("123456789", 9), 0xE3069283u);
        EXPECT_EQ(Crc32c("", 0), 0u);
        for (size_t start = 0; start < 9; ++start) {
            for (size_t length = 0; start + length <= 80; ++length) {
                std::string piece = data.substr(start, length);
                ASSERT_EQ(Crc32c(data.data() + start, length), archive_bytes::Crc32c(piece))
                    << start << "+" << length;
            }
        }
        // Fed in pieces, the same as whole.
        uint32_t running = CRC32C_START;
        for (size_t at = 0; at < data.size(); at += 7)
            running =
                Crc32cUpdate(running, data.data() + at, std::min<size_t>(7, data.size() - at));
        EXPECT_EQ(Crc32cFinish(running), archive_bytes::Crc32c(data));
    }
    Crc32cUseTableOnly(false);
}

// Long runs are checked in three lanes side by side and joined: around the
// size of one block of lanes (just under 64 KiB), one byte either way, at
// odd starts, and several blocks with a tail.
TEST(Crc32c, LongRunsTheSameInLanes) {
    const std::string data = archive_bytes::Pattern(200000, 5);
    for (size_t length : {65519u, 65520u, 65521u, 65536u, 131047u, 196560u, 199990u}) {
        for (size_t start : {0u, 3u}) {
            std::string piece = data.substr(start, length);
            EXPECT_EQ(Crc32c(data.data() + start, length), archive_bytes::Crc32c(piece))
                << start << "+" << length;
        }
    }
}

TEST(Preamble, MatchesTheFormatAndIsKnownOnlyWhole) {
    for (unsigned flags = 0; flags < PREAMBLE_FLAG_COMBINATIONS; ++flags) {
        unsigned char bytes[PREAMBLE_SIZE];
        EncodePreamble(flags, bytes);
        const std::string encoded(reinterpret_cast<char*>(bytes), sizeof bytes);
        EXPECT_EQ(encoded, archive_bytes::Preamble(flags));
        // LZMA streams are a kind of compressed archive: the flag alone is
        // no preamble.
        const bool known = (flags & PREAMBLE_FLAG_LZMA) == 0 || (flags & PREAMBLE_FLAG_COMPRESSED);
        EXPECT_EQ(PreambleFlagsAt(bytes), known ? static_cast<int>(flags) : -1) << flags;
        for (size_t i = 0; i < PREAMBLE_SIZE; ++i) {
            unsigned char changed[PREAMBLE_SIZE];
            for (size_t k = 0; k < PREAMBLE_SIZE; ++k) changed[k] = bytes[k];
            changed[i] ^= 0x01;
            EXPECT_FALSE(IsPreamble(changed)) << "byte " << i;
        }
    }
}

// Every reader stops at the first signature: none may start before the
// real one, whatever stands in front of the preamble.
TEST(Preamble, SpellsNoSignatureWithWhatSurroundsIt) {
    const std::string letters = "ShArRiZe";
    const std::string tail = archive_bytes::Preamble() + archive_bytes::Signature();
    for (char a : letters)
        for (char b : letters)
            for (char c : letters) {
                std::string bytes = std::string{a, b, c} + tail;
                size_t real = 3 + PREAMBLE_SIZE;
                EXPECT_EQ(bytes.find(archive_bytes::Signature()), real) << bytes.substr(0, 3);
                EXPECT_EQ(bytes.find(archive_bytes::LabelSignature()), std::string::npos);
            }
}

}  // namespace
