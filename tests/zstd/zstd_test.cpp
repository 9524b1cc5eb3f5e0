// The extractor's Zstandard decoder against libzstd: libzstd's frames of
// many kinds decode to the bytes it compressed, fed in awkward pieces into a
// small window that wraps many times; frames it does not make on demand are
// built here by hand; damaged and refused frames are DAMAGED, never a crash.
// Built with ZSTD_COVERAGE, so that the decoder counts what it did.
#include "zstd/zstd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/zstd_frames.h"

using namespace zstd_frames;

namespace {

// Windows of 512 KiB (window log 19) at most: inputs several times that
// size wrap it many times, with matches reaching back across the wrap.
const unsigned kSmallLog = 19;

// The extractor's own cap on 64-bit systems: 128 MiB.
const unsigned kLargeLog = 27;

Decoded DecodeSmall(const std::string& input, Feed feed = Feed::kBuffer) {
    return DecodeAll(input, kSmallLog, feed);
}

void ExpectDecodes(const std::string& frames, const std::string& expected, Feed feed,
                   int frame_count = 1) {
    Decoded d = DecodeSmall(frames, feed);
    EXPECT_EQ(d.fault, "");
    EXPECT_FALSE(d.damaged);
    EXPECT_TRUE(d.complete);
    EXPECT_EQ(d.frames, frame_count);
    ASSERT_EQ(d.data.size(), expected.size());
    EXPECT_TRUE(d.data == expected);
}

const Feed kAllFeeds[] = {Feed::kBuffer, Feed::kExact, Feed::kByteMore};

std::string Mixed(size_t size, uint64_t seed) {
    return Text(size / 3, seed) + Records(size / 3, seed + 1) + Runs(size - 2 * (size / 3), seed);
}

// ---- frames built by hand ----

std::string Le(uint64_t value, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>(value >> (8 * i));
    return s;
}

// Magic, a descriptor with no content size and no checksum, a 512 KiB window.
std::string FrameStart() { return Le(0xFD2FB528u, 4) + '\x00' + '\x48'; }

std::string Block(int type, bool last, const std::string& content, size_t size) {
    return Le(last | type << 1 | size << 3, 3) + content;
}
std::string RawBlock(const std::string& data, bool last = false) {
    return Block(0, last, data, data.size());
}
std::string CompressedBlock(const std::string& content, bool last = false) {
    return Block(2, last, content, content.size());
}

// A backward bit stream: fields given in the order the decoder reads them.
struct BackwardBits {
    std::vector<std::pair<uint64_t, int>> fields;
    BackwardBits& Add(uint64_t value, int bits) {
        fields.push_back({value, bits});
        return *this;
    }
    std::string Bytes() const {
        // The first field read sits just under the end mark.
        std::vector<int> bits;
        for (auto it = fields.rbegin(); it != fields.rend(); ++it)
            for (int i = 0; i < it->second; ++i) bits.push_back((it->first >> i) & 1);
        bits.push_back(1);
        std::string s((bits.size() + 7) / 8, '\0');
        for (size_t i = 0; i < bits.size(); ++i) s[i / 8] |= static_cast<char>(bits[i] << (i % 8));
        return s;
    }
};

// A literals section of Huffman-coded "a"/"b" (1 bit each), one stream:
// with its tree in the direct four-bit form, or treeless.
std::string HuffmanAb(const std::string& literals, bool with_tree) {
    BackwardBits bits;
    for (char c : literals) bits.Add(c == 'b', 1);
    std::string stream = bits.Bytes();
    std::string tree;
    if (with_tree) {
        // Weights of symbols 0..97: all zero but 'a' (97), 1; 'b' is implied.
        tree = std::string(1, static_cast<char>(127 + 98)) + std::string(48, '\0') + '\x01';
    }
    size_t compressed = tree.size() + stream.size();
    uint32_t header = (with_tree ? 2 : 3) | literals.size() << 4 | compressed << 14;
    return Le(header, 3) + tree + stream;
}

// Sequences whose three tables are RLE (one code each): only extra bits in
// the stream, read offset's, then match length's, then literal length's.
std::string RleSequences(int count, int ll_code, int of_code, int ml_code,
                         const BackwardBits& extra) {
    return std::string(1, static_cast<char>(count)) + '\x54' + static_cast<char>(ll_code) +
           static_cast<char>(of_code) + static_cast<char>(ml_code) + extra.Bytes();
}

struct HandBuilt {
    const char* name;
    std::string frame;
    std::string expected;
};

std::vector<HandBuilt> HandBuiltFrames() {
    std::vector<HandBuilt> v;
    // An RLE literals section (5 times 'x') and no sequences.
    v.push_back({"rle literals, no sequences",
                 FrameStart() + CompressedBlock(std::string("\x29x\x00", 3), true), "xxxxx"});
    // A Huffman tree in four-bit weights, then a block that reuses it.
    v.push_back({"direct weights, then treeless",
                 FrameStart() + CompressedBlock(HuffmanAb("abba", true) + '\x00') +
                     CompressedBlock(HuffmanAb("bab", false) + '\x00', true),
                 "abbabab"});
    // After 8 raw bytes, matches of 3 with no literals before them: offset
    // value 2 then means the third repeat (8), 3 the first less one (8 - 1);
    // the RLE tables come back in Repeat mode for one more, offset value 2
    // now the third repeat of (7, 8, 1).
    v.push_back({"rle tables, shifted repeats, repeat mode",
                 FrameStart() + RawBlock("abcdefgh") +
                     CompressedBlock('\x00' +
                                     RleSequences(2, 0, 1, 0, BackwardBits().Add(0, 1).Add(1, 1))) +
                     CompressedBlock(
                         std::string("\x00\x01\xFC", 3) + BackwardBits().Add(0, 1).Bytes(), true),
                 "abcdefgh"
                 "abc"
                 "efg"
                 "ggg"});
    // A compressed block may hold exactly 0 literals and 0 sequences.
    v.push_back({"empty compressed block",
                 FrameStart() + CompressedBlock(std::string("\x00\x00", 2), true), ""});
    // A count of no sequences in two bytes is followed by the modes (and
    // whatever else the block holds is not read).
    v.push_back({"no sequences counted in two bytes",
                 FrameStart() + CompressedBlock(std::string("\x00\x80\x00\x00", 4)) +
                     CompressedBlock(std::string("\x08z\x80\x00\x00\x55", 6), true),
                 "z"});
    // An RLE block of a whole 128 KiB, then one byte.
    v.push_back({"rle blocks",
                 FrameStart() + Block(1, false, "z", 128 << 10) + Block(1, true, "y", 1),
                 std::string(128 << 10, 'z') + "y"});
    return v;
}

// ---- libzstd's frames ----

TEST(ZstdDecode, MatchesLibzstdAtEveryLevel) {
    // Several times the window, so that it wraps and matches cross the wrap.
    const std::string inputs[] = {Mixed(1 << 21, 1), FarRepeats(1500000, 300000, 2)};
    for (int level = 1; level <= 19; ++level) {
        for (const std::string& input : inputs) {
            SCOPED_TRACE("level " + std::to_string(level));
            Params p;
            p.level = level;
            p.window_log = kSmallLog;
            ExpectDecodes(Compress(input, p), input, Feed::kBuffer);
        }
    }
}

TEST(ZstdDecode, MatchesLibzstdWithEachFrameOption) {
    struct Case {
        const char* name;
        std::string data;
        Params params;
    };
    auto params = [](int level, int window_log, bool long_matching, bool checksum,
                     bool known_size) {
        Params p;
        p.level = level;
        p.window_log = window_log;
        p.long_matching = long_matching;
        p.checksum = checksum;
        p.known_size = known_size;
        return p;
    };
    const Case cases[] = {
        {"text, 1 KiB window", Text(200000, 3), params(9, 10, false, true, true)},
        {"records, 32 KiB window, size unknown", Records(300000, 4),
         params(19, 15, false, false, false)},
        {"runs, size unknown, checksum", Runs(400000, 5), params(5, kSmallLog, false, true, false)},
        {"random: raw blocks", RandomBytes(300000, 6), params(3, kSmallLog, false, true, true)},
        {"zeros: RLE blocks", std::string(700000, '\0'), params(3, kSmallLog, false, false, true)},
        {"long-distance matching", FarRepeats(1200000, 450000, 7),
         params(19, kSmallLog, true, true, true)},
        {"long-distance matching, level 1, size unknown", FarRepeats(1200000, 450000, 8),
         params(1, kSmallLog, true, false, false)},
        {"text and binary, size unknown", Mixed(900000, 9),
         params(12, kSmallLog, false, true, false)},
    };
    for (const Case& c : cases) {
        std::string frame = Compress(c.data, c.params);
        for (Feed feed : kAllFeeds) {
            SCOPED_TRACE(std::string(c.name) + ", feed " + std::to_string(static_cast<int>(feed)));
            ExpectDecodes(frame, c.data, feed);
        }
    }
}

TEST(ZstdDecode, TinyAndEmptyContent) {
    for (const std::string& data :
         {std::string(), std::string("a"), std::string("ab"), Text(31, 1), Text(300, 2)}) {
        for (bool known_size : {true, false}) {
            for (bool checksum : {false, true}) {
                Params p;
                p.known_size = known_size;
                p.checksum = checksum;
                SCOPED_TRACE(std::to_string(data.size()) + " bytes, known size " +
                             std::to_string(known_size) + ", checksum " + std::to_string(checksum));
                for (Feed feed : kAllFeeds) ExpectDecodes(Compress(data, p), data, feed);
            }
        }
    }
}

TEST(ZstdDecode, SeveralFramesWithSkippableFramesBetween) {
    Params with_checksum, size_unknown;
    with_checksum.checksum = true;
    size_unknown.known_size = false;
    std::string a = Text(150000, 10), b = Records(70000, 11);
    std::string frames = Compress(a, with_checksum) + Skippable("") + Compress(b, size_unknown) +
                         Skippable(RandomBytes(300000, 12), 15) + Compress("", with_checksum) +
                         Skippable("note", 3) + Compress(a, Params());
    for (Feed feed : kAllFeeds) {
        SCOPED_TRACE(static_cast<int>(feed));
        ExpectDecodes(frames, a + b + a, feed, 7);
    }
}

TEST(ZstdDecode, ProductionWindowWithLongDistanceMatching) {
    // Repeats 3 MB apart: only a window over 3 MB finds them.
    std::string data = FarRepeats(7 << 20, 3 << 20, 13);
    Params p;
    p.level = 19;
    p.window_log = 27;
    p.long_matching = true;
    p.checksum = true;
    std::string frame = Compress(data, p);
    ASSERT_LT(frame.size(), data.size() / 2);
    Decoded d = DecodeAll(frame, kLargeLog, Feed::kBuffer);
    EXPECT_TRUE(d.complete && !d.damaged && d.fault.empty());
    EXPECT_TRUE(d.data == data);
    // Repeats 40 MB apart: offsets of 26 bits, more than a 32-bit bit
    // container holds after a refill.
    data = FarRepeats(48 << 20, 40 << 20, 14);
    p.level = 1;
    frame = Compress(data, p);
    ASSERT_LT(frame.size(), data.size() - (4 << 20));
    d = DecodeAll(frame, kLargeLog, Feed::kBuffer);
    EXPECT_TRUE(d.complete && !d.damaged && d.fault.empty());
    EXPECT_TRUE(d.data == data);
}

TEST(ZstdDecode, HandBuiltFramesOfWhatLibzstdDoesNotMake) {
    for (const HandBuilt& h : HandBuiltFrames()) {
        SCOPED_TRACE(h.name);
        // libzstd agrees on each.
        Oracle o = LibzstdDecode(h.frame, kSmallLog, 1 << 20);
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(o.data, h.expected);
        for (Feed feed : kAllFeeds) ExpectDecodes(h.frame, h.expected, feed);
    }
}

// Every part of the format that a frame within the window can use, shown by
// the decoder's own counts over the frames of the tests above.
TEST(ZstdDecode, EveryFeatureIsExercised) {
    for (unsigned long& count : ZstdEvents) count = 0;
    std::vector<std::string> frames;
    for (const HandBuilt& h : HandBuiltFrames()) frames.push_back(h.frame);
    Params p;
    p.window_log = kSmallLog;
    p.checksum = true;
    for (int level : {1, 19}) {
        p.level = level;
        frames.push_back(Compress(Mixed(1 << 21, 14), p));
        frames.push_back(Compress(FarRepeats(1500000, 300000, 15), p));
        frames.push_back(Compress(Text(2000, 16) + Records(3000, 16), p));
        frames.push_back(Compress(RandomBytes(10000, 17), p) + Skippable("x"));
        frames.push_back(Compress(std::string(400000, 'q'), p));
    }
    for (const std::string& f : frames) EXPECT_FALSE(DecodeSmall(f).damaged);
    const char* const names[] = {"raw block",
                                 "RLE block",
                                 "compressed block",
                                 "raw literals",
                                 "RLE literals",
                                 "Huffman, 1 stream",
                                 "Huffman, 4 streams",
                                 "treeless, 1 stream",
                                 "treeless, 4 streams",
                                 "direct weights",
                                 "FSE weights",
                                 "no sequences",
                                 "predefined table",
                                 "RLE table",
                                 "FSE table",
                                 "repeated table",
                                 "new offset",
                                 "repeat 1",
                                 "repeat 2",
                                 "repeat 3",
                                 "repeat after no literals",
                                 "repeat 1 less one",
                                 "match across the wrap",
                                 "window wrap",
                                 "skippable frame",
                                 "checksum",
                                 "single segment"};
    static_assert(sizeof names / sizeof names[0] == ZSTD_EV_REFUSED_DICTIONARY);
    for (int e = 0; e < ZSTD_EV_REFUSED_DICTIONARY; ++e) EXPECT_GT(ZstdEvents[e], 0u) << names[e];
}

// ---- refusals and damage ----

TEST(ZstdDecode, RefusesDictionariesAndWindowsOverTheCap) {
    Params p;
    p.window_log = kSmallLog + 1;
    std::string large_window = Compress(Text(1500000, 18), p);
    // Content size within one window: a single segment frame, its window
    // the content size.
    p.window_log = kSmallLog + 2;
    std::string large_segment = Compress(Text((1 << kSmallLog) + 1, 19), p);
    std::string small_segment = Compress(Text(1 << kSmallLog, 19), p);
    // A frame header with a dictionary ID, and one whose ID field says 0.
    std::string body = CompressedBlock(std::string("\x29x\x00", 3), true);
    std::string with_id = Le(0xFD2FB528u, 4) + '\x01' + '\x48' + '\x07' + body;
    std::string zero_id = Le(0xFD2FB528u, 4) + '\x02' + '\x48' + Le(0, 2) + body;
    struct Case {
        const char* name;
        std::string frame;
        int refusal;  // -1: not refused
    } cases[] = {{"window over the cap", large_window, ZSTD_EV_REFUSED_WINDOW},
                 {"single segment over the cap", large_segment, ZSTD_EV_REFUSED_WINDOW},
                 {"single segment at the cap", small_segment, -1},
                 {"dictionary", with_id, ZSTD_EV_REFUSED_DICTIONARY},
                 {"dictionary ID 0", zero_id, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (unsigned long& count : ZstdEvents) count = 0;
        Decoded d = DecodeSmall(c.frame);
        EXPECT_EQ(d.damaged, c.refusal >= 0);
        if (c.refusal >= 0) {
            EXPECT_EQ(ZstdEvents[c.refusal], 1u);
            // A refused frame never asks for a window.
            EXPECT_TRUE(d.windows.empty());
        } else {
            EXPECT_EQ(d.windows.size(), 1u);
        }
    }
}

// The bytes of a frame garbled one at a time, or cut short anywhere: the
// decoder says DAMAGED, waits for more, or gives libzstd's bytes; it never
// reads outside what it was given (the exact feed hands over buffers of just
// that size, and the sanitizers watch).
TEST(ZstdDecode, DamagedFramesAreDamagedOrDecodeAsLibzstdDoes) {
    std::vector<std::string> frames;
    Params p;
    p.window_log = 12;
    for (int level : {1, 19}) {
        p.level = level;
        p.checksum = level == 19;
        frames.push_back(Compress(Text(9000, 20) + Records(3000, 21) + Runs(3000, 22), p));
    }
    frames.push_back(HandBuiltFrames()[2].frame);
    for (const std::string& frame : frames) {
        Oracle whole = LibzstdDecode(frame, kSmallLog, 1 << 20);
        ASSERT_TRUE(whole.ok);
        for (size_t cut = 0; cut < frame.size(); ++cut) {
            Decoded d = DecodeSmall(frame.substr(0, cut), Feed::kExact);
            ASSERT_FALSE(d.complete) << cut;
            ASSERT_EQ(d.fault, "");
            ASSERT_EQ(d.data, whole.data.substr(0, d.data.size()));
        }
        for (size_t at = 0; at < frame.size(); ++at) {
            for (int flip : {0x01, 0x10, 0x80, 0xFF}) {
                std::string bad = frame;
                bad[at] = static_cast<char>(bad[at] ^ flip);
                Oracle o = LibzstdDecode(bad, kSmallLog, 1 << 20);
                Decoded d = DecodeSmall(bad, Feed::kExact);
                ASSERT_EQ(d.fault, "");
                if (d.complete) {
                    ASSERT_TRUE(o.ok) << "byte " << at << " ^ " << flip;
                    ASSERT_TRUE(d.data == o.data) << "byte " << at << " ^ " << flip;
                }
            }
        }
    }
}

// Blocks the format does not allow: a count of no sequences in two bytes
// without the modes after it (libzstd refuses it too), and a compressed
// block of no bytes at all, without even its literals section (libzstd
// decodes it to nothing).
TEST(ZstdDecode, RefusesBlocksTheFormatDoesNotAllow) {
    const std::string no_modes =
        FrameStart() + CompressedBlock(std::string("\x08z\x80\x00", 4), true);
    EXPECT_FALSE(LibzstdDecode(no_modes, kSmallLog, 1 << 20).ok);
    const std::string empty = FrameStart() + CompressedBlock("", true);
    for (const std::string& frame : {no_modes, empty}) {
        Decoded d = DecodeSmall(frame, Feed::kExact);
        EXPECT_FALSE(d.complete);
        EXPECT_TRUE(d.damaged);
        EXPECT_EQ(d.fault, "");
    }
}

// No block holds more than its frame's window (here 1 KiB): a raw or RLE
// block one byte larger, or a compressed one whose sequences make one byte
// more, is refused, as the format says, where libzstd 1.5.4 decodes it when
// the frame says its content size and its output has room for all of it
// (found by fuzz_zstd); one of the window's size decodes.
TEST(ZstdDecode, RefusesBlocksLargerThanTheWindow) {
    // A 2-byte content size (less 256), a 1 KiB window.
    auto start = [](size_t content) {
        return Le(0xFD2FB528u, 4) + '\x40' + '\x00' + Le(content - 256, 2);
    };
    struct Case {
        const char* name;
        std::string frame;
        std::string expected;  // empty: refused
    } cases[] = {
        {"rle block over the window", start(1025) + Block(1, true, "z", 1025), ""},
        // 10 RLE literals, then a match of 1015 at offset 1 (offset value
        // 4: code 2, extra bits 0; length code 45: 515 and 9 extra bits).
        {"compressed block over the window",
         start(1025) +
             CompressedBlock(std::string("\x51"
                                         "a",
                                         2) +
                                 RleSequences(1, 10, 2, 45, BackwardBits().Add(0, 2).Add(500, 9)),
                             true),
         ""},
        {"raw block over the window", start(1025) + RawBlock(std::string(1025, 'r'), true), ""},
        {"rle block of the window", start(1024) + Block(1, true, "z", 1024),
         std::string(1024, 'z')},
        {"raw block of the window", start(1024) + RawBlock(std::string(1024, 'r'), true),
         std::string(1024, 'r')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(LibzstdDecode(c.frame, kSmallLog, 1 << 20).ok);
        for (unsigned long& count : ZstdEvents) count = 0;
        Decoded d = DecodeSmall(c.frame, Feed::kExact);
        EXPECT_EQ(d.fault, "");
        if (c.expected.empty()) {
            EXPECT_TRUE(d.damaged);
            EXPECT_EQ(ZstdEvents[ZSTD_EV_REFUSED_BLOCK_SIZE], 1u);
        } else {
            EXPECT_TRUE(d.complete);
            EXPECT_TRUE(d.data == c.expected);
        }
    }
}

TEST(ZstdDecode, ChecksumAndContentSizeAreChecked) {
    Params p;
    p.checksum = true;
    std::string data = Text(5000, 23), frame = Compress(data, p);
    ASSERT_EQ(static_cast<unsigned char>(frame[4]) >> 6, 1);  // a 2-byte content size
    std::string bad_checksum = frame, small_size = frame, large_size = frame;
    bad_checksum.back() ^= 1;
    small_size[5] = static_cast<char>(small_size[5] - 1);
    large_size[5] = static_cast<char>(large_size[5] + 1);
    for (const std::string& bad : {bad_checksum, small_size, large_size}) {
        Decoded d = DecodeSmall(bad);
        EXPECT_TRUE(d.damaged);
        EXPECT_FALSE(LibzstdDecode(bad, kSmallLog, 1 << 20).ok);
    }
}

TEST(ZstdDecode, StaysDamagedUntilStartedAgain) {
    ZstdInit(kSmallLog);
    const unsigned char junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    size_t used, need;
    ZstdSpan out;
    EXPECT_EQ(ZstdDecode(junk, 8, &used, &need, &out), ZSTD_DAMAGED);
    std::string good = Compress("hello", Params());
    const unsigned char* g = reinterpret_cast<const unsigned char*>(good.data());
    EXPECT_EQ(ZstdDecode(g, good.size(), &used, &need, &out), ZSTD_DAMAGED);
    ZstdInit(kSmallLog);
    ASSERT_EQ(ZstdDecode(g, good.size(), &used, &need, &out), ZSTD_NEED_WINDOW);
    EXPECT_EQ(used, 0u);
    std::vector<unsigned char> window(need);
    ZstdSetWindow(window.data(), window.size());
    EXPECT_EQ(ZstdDecode(g, good.size(), &used, &need, &out), ZSTD_PRODUCED);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data), out.size), "hello");
}

// ---- the window ----

// Each frame asks for its window as it starts, unless the one the decoder
// holds is large enough: as much as its Window_Size (a single segment's:
// its content size) and the slack, less the slack's blocks where the
// frame's blocks are smaller. DecodeAll gives it exactly that much on the
// heap, where a byte written beyond is the sanitizer's fault.
TEST(ZstdWindow, EachFrameAsksForWhatItNeeds) {
    const auto unknown_size = [](int window_log) {
        Params p;
        p.window_log = window_log;
        p.known_size = false;
        return p;
    };
    const std::string text = Text(30000, 30), records = Records(300000, 31);
    const std::string small = Compress(text, unknown_size(12));     // Window_Size 4 KiB
    const std::string large = Compress(records, unknown_size(17));  // 128 KiB
    const std::string hello = Compress("hello", Params());          // a single segment of 5
    ASSERT_TRUE(static_cast<unsigned char>(hello[4]) & 0x20);
    struct Case {
        const char* name;
        std::string frames;
        std::string data;
        std::vector<size_t> window_sizes;  // of the frames that ask, in turn
    } cases[] = {
        {"a small window", small, text, {4096}},
        {"a single segment of 5 bytes", hello, "hello", {5}},
        {"a larger second frame asks again, smaller ones do not",
         hello + small + large + small,
         "hello" + text + records + text,
         {5, 4096, 128 << 10}},
        {"skippable frames ask for nothing",
         Skippable("abc") + Skippable("") + small,
         text,
         {4096}},
    };
    for (const Case& c : cases) {
        for (Feed feed : kAllFeeds) {
            SCOPED_TRACE(std::string(c.name) + ", feed " + std::to_string(static_cast<int>(feed)));
            Decoded d = DecodeAll(c.frames, kSmallLog, feed);
            EXPECT_EQ(d.fault, "");
            EXPECT_TRUE(d.complete);
            EXPECT_TRUE(d.data == c.data);
            ASSERT_EQ(d.windows.size(), c.window_sizes.size());
            for (size_t i = 0; i < d.windows.size(); ++i) {
                EXPECT_GT(d.windows[i], c.window_sizes[i]);
                EXPECT_LE(d.windows[i], c.window_sizes[i] + ZSTD_WINDOW_SLACK);
                // Blocks of a whole 128 KiB take the whole slack; a frame
                // of 5 bytes, a few hundred bytes.
                if (c.window_sizes[i] >= ZSTD_BLOCK_MAX) {
                    EXPECT_EQ(d.windows[i], c.window_sizes[i] + ZSTD_WINDOW_SLACK);
                }
                if (c.window_sizes[i] < 1024) {
                    EXPECT_LT(d.windows[i], 1024u);
                }
            }
        }
    }
}

// A window smaller than a frame asked for, by one byte or by most of it, is
// never used: the frame asks for the same again, and never writes into the
// short one (on the heap, so that the sanitizer would see it).
TEST(ZstdWindow, AWindowSmallerThanAskedIsNotUsed) {
    Params p;
    p.window_log = 14;
    p.known_size = false;
    // A single segment of 3000 bytes, then a frame whose window is 16 KiB.
    const std::string first = Text(3000, 33), second = Mixed(200000, 32);
    const std::string frames = Compress(first, Params()) + Compress(second, p);
    for (size_t short_by : {size_t{1}, size_t{16}, size_t{40000}}) {
        for (Feed feed : kAllFeeds) {
            SCOPED_TRACE(std::to_string(short_by) + " short, feed " +
                         std::to_string(static_cast<int>(feed)));
            Decoded d = DecodeAll(frames, kSmallLog, feed, short_by);
            EXPECT_EQ(d.fault, "");
            EXPECT_TRUE(d.complete);
            EXPECT_TRUE(d.data == first + second);
            // Each frame asked twice.
            ASSERT_EQ(d.windows.size(), 4u);
            EXPECT_EQ(d.windows[0], d.windows[1]);
            EXPECT_EQ(d.windows[2], d.windows[3]);
            EXPECT_LT(d.windows[0], d.windows[2]);
        }
    }
}

// ---- the checksum's hash ----

TEST(Xxh64, PublishedValuesInAnyPieces) {
    struct Case {
        std::string data;
        uint64_t hash;
    } cases[] = {{"", 0xEF46DB3751D8E999ull},
                 {"a", 0xD24EC4F1A98C6E5Bull},
                 {"abc", 0x44BC2CF5AD770999ull},
                 {"Nobody inspects the spammish repetition", 0xFBCEA83C8A378BF1ull}};
    for (const Case& c : cases) {
        for (size_t piece : {size_t{1}, size_t{3}, size_t{40}}) {
            Xxh64State s;
            Xxh64Reset(&s);
            for (size_t at = 0; at < c.data.size(); at += piece)
                Xxh64Update(&s, reinterpret_cast<const unsigned char*>(c.data.data()) + at,
                            std::min(piece, c.data.size() - at));
            EXPECT_EQ(Xxh64Digest(&s), c.hash) << c.data;
        }
    }
    // Long inputs take the four-lane path; libzstd's checksums prove it on
    // the frames above, and the split points must not matter.
    std::string long_data = RandomBytes(1000, 24);
    Xxh64State whole, split;
    Xxh64Reset(&whole);
    Xxh64Reset(&split);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(long_data.data());
    Xxh64Update(&whole, bytes, 1000);
    const size_t cuts[] = {0, 5, 37, 100, 999, 1000};
    for (int i = 0; i < 5; ++i) Xxh64Update(&split, bytes + cuts[i], cuts[i + 1] - cuts[i]);
    EXPECT_EQ(Xxh64Digest(&whole), Xxh64Digest(&split));
}

}  // namespace
