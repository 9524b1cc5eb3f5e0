// The extractor's LZMA decoder against liblzma: liblzma's LZMA2 data of many
// kinds, in our streams, decodes to the bytes it compressed, fed whole and in
// awkward pieces into windows mapped exactly as asked (so the dictionary
// wraps); streams liblzma does not make on its own are put together from its
// chunks by hand; damaged and refused streams are DAMAGED where liblzma
// refuses them, never a crash. Built with LZMA_COVERAGE, so that the decoder
// counts what it did.
#include "lzma/lzma.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lzma/internal.h"
#include "support/lzma_streams.h"

using namespace lzma_streams;

namespace {

std::string Mixed(size_t size, uint64_t seed) {
    return Text(size / 3, seed) + Records(size / 3, seed + 1) + Runs(size - 2 * (size / 3), seed);
}

void ResetEvents() {
    for (unsigned long& count : LzmaEvents) count = 0;
}

void ExpectDecodes(const std::string& stream, const std::string& expected, size_t feed = kWhole,
                   int streams = 1) {
    Decoded d = DecodeAll(stream, feed);
    EXPECT_EQ(d.fault, "");
    EXPECT_FALSE(d.damaged);
    EXPECT_TRUE(d.complete);
    EXPECT_EQ(d.streams, streams);
    ASSERT_EQ(d.data.size(), expected.size());
    EXPECT_TRUE(d.data == expected);
}

// The decoder refuses the stream, for the reason given, and so does liblzma
// (or the format's rule for the header, which liblzma does not read).
void ExpectRefused(const std::string& stream, LzmaEvent why, unsigned log_max = 27) {
    ResetEvents();
    Decoded d = DecodeAll(stream, kExact, log_max);
    EXPECT_EQ(d.fault, "");
    EXPECT_TRUE(d.damaged);
    EXPECT_EQ(LzmaEvents[why], 1u);
    EXPECT_TRUE(LiblzmaDecode(stream, log_max).refused);
}

const size_t kFeeds[] = {kWhole, kCaller, kExact, 1, 7, 13};

// ---- liblzma's streams decode to what it compressed ----

TEST(LzmaDecode, MatchesLiblzmaForEachPropertyAndFeed) {
    const std::string data = Mixed(300000, 1);
    struct Props {
        unsigned lc, lp, pb;
    } const props[] = {{3, 0, 2}, {0, 0, 0}, {4, 0, 4}, {0, 4, 0}, {1, 3, 1}, {2, 2, 3}};
    for (const Props& p : props) {
        Settings s;
        s.lc = p.lc;
        s.lp = p.lp;
        s.pb = p.pb;
        // A small and an odd dictionary: the window, mapped as asked, wraps
        // many times, with matches across its end.
        s.dictionary = p.lc == 3 ? 4096 : 4096 * 5 + 13;
        const std::string stream = Stream(data, s);
        ASSERT_TRUE(LiblzmaDecode(stream).ok);
        for (size_t feed : kFeeds) {
            SCOPED_TRACE("lc " + std::to_string(p.lc) + " lp " + std::to_string(p.lp) + " pb " +
                         std::to_string(p.pb) + " feed " + std::to_string(feed));
            ExpectDecodes(stream, data, feed);
        }
    }
}

TEST(LzmaDecode, MatchesLiblzmaAtEachPreset) {
    const std::string data = Mixed(200000, 2) + FarRepeats(300000, 70000, 3);
    for (uint32_t preset : {0u, 1u, 6u, 9u | LZMA_PRESET_EXTREME}) {
        SCOPED_TRACE(preset);
        Settings s;
        s.preset = preset;
        s.dictionary = 1 << 17;
        ExpectDecodes(Stream(data, s), data);
    }
}

// A window larger than asked is used as it is, the ring past the dictionary.
TEST(LzmaDecode, WindowLargerThanAskedFor) {
    const std::string data = Mixed(200000, 4);
    Settings s;
    s.dictionary = 8192;
    Decoded d = DecodeAll(Stream(data, s), kWhole, 27, 12345);
    EXPECT_TRUE(d.complete);
    EXPECT_TRUE(d.data == data);
}

TEST(LzmaDecode, TinyAndEmptyContent) {
    for (const std::string& data : {std::string(), std::string("x"), std::string(5, '\0')}) {
        const std::string stream = Stream(data, Settings());
        ASSERT_TRUE(LiblzmaDecode(stream).ok);
        for (size_t feed : kFeeds) ExpectDecodes(stream, data, feed);
    }
    // The end chunk alone: a stream of nothing.
    ExpectDecodes(Header(LZMA_BRANCH_NONE, 4096) + '\x00', "");
}

// ---- dictionaries ----

TEST(LzmaDecode, AsksForTheDictionaryAndRefusesOneOverTheCap) {
    const std::string data = Mixed(50000, 5);
    struct Case {
        uint32_t dictionary;
        unsigned log_max;
    } const fits[] = {{4096, 27}, {4096 * 3 + 7, 27}, {1u << 26, 26}, {1u << 27, 27}};
    for (const Case& c : fits) {
        SCOPED_TRACE(c.dictionary);
        // (Made with a dictionary of at most 64 KiB: liblzma's encoder would
        // take gigabytes for the large ones.)
        Settings s;
        s.dictionary = std::min(c.dictionary, 1u << 16);
        Decoded d = DecodeAll(Header(LZMA_BRANCH_NONE, c.dictionary) + RawLzma2(data, s), kCaller,
                              c.log_max);
        EXPECT_TRUE(d.complete);
        EXPECT_TRUE(d.data == data);
        EXPECT_EQ(d.windows, 1);
        EXPECT_EQ(d.window_size, c.dictionary + LZMA_WINDOW_SLACK);
    }
    const std::string raw = RawLzma2(data, Settings());
    ExpectRefused(Header(LZMA_BRANCH_NONE, (1u << 27) + 1) + raw, LZMA_EV_OVER_CAP);
    ExpectRefused(Header(LZMA_BRANCH_NONE, (1u << 26) + 16) + raw, LZMA_EV_OVER_CAP, 26);
    ExpectRefused(Header(LZMA_BRANCH_NONE, 0xFFFFFFFFu) + raw, LZMA_EV_OVER_CAP);
    ExpectRefused(Header(LZMA_BRANCH_NONE, 4095) + raw, LZMA_EV_BAD_HEADER);
    ExpectRefused(Header(LZMA_BRANCH_LAST + 1, 1 << 16) + raw, LZMA_EV_BAD_HEADER);
}

// A window smaller than asked for is asked for again; one large enough
// stays for the streams after it whose dictionaries it holds.
TEST(LzmaDecode, WindowsAreAskedForOnlyWhenTooSmall) {
    Settings small, large;
    small.dictionary = 8192;
    large.dictionary = 1 << 17;
    const std::string a = Text(20000, 6), b = Records(30000, 7);
    Decoded d =
        DecodeAll(Stream(a, small) + Stream(b, large) + Stream(a, small) + Stream(b, large));
    EXPECT_TRUE(d.complete);
    EXPECT_EQ(d.streams, 4);
    EXPECT_EQ(d.windows, 2);
    EXPECT_TRUE(d.data == a + b + a + b);

    static unsigned char window[8192 + LZMA_WINDOW_SLACK];
    LzmaInit(27);
    LzmaSetWindow(window, sizeof window - 1);
    const std::string stream = Stream(a, small);
    size_t used, need;
    LzmaSpan out;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(stream.data());
    EXPECT_EQ(LzmaDecode(in, stream.size(), &used, &need, &out), LZMA_NEED_WINDOW);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(need, sizeof window);
    LzmaSetWindow(window, sizeof window);
    EXPECT_EQ(LzmaDecode(in, stream.size(), &used, &need, &out), LZMA_PRODUCED);
}

// ---- chunks: stored, resets, properties, the end ----

TEST(LzmaDecode, StoredChunksAndTheResetAfterThem) {
    // Random data is stored; text after it starts the LZMA state afresh
    // (liblzma sets the properties again).
    const std::string data =
        RandomBytes(150000, 8) + Text(80000, 9) + RandomBytes(70000, 10) + Text(5000, 11);
    Settings s;
    s.dictionary = 1 << 16;
    const std::string stream = Stream(data, s);
    std::string controls;
    for (const std::string& chunk : Chunks(stream.substr(LZMA_HEADER_SIZE)))
        controls += static_cast<char>(chunk[0] & 0xE0 ? chunk[0] & 0xE0 : chunk[0]);
    EXPECT_NE(controls.find('\x01'), std::string::npos);
    EXPECT_NE(controls.find('\x02'), std::string::npos);
    EXPECT_NE(controls.find("\x02\xC0"), std::string::npos);
    for (size_t feed : kFeeds) ExpectDecodes(stream, data, feed);
}

// Chunks liblzma writes only at a stream's start, put in the middle: a
// dictionary reset with new properties; new properties, or a state reset,
// keeping the dictionary (liblzma's encoder given the bytes before as a
// preset dictionary); stored bytes that reset the dictionary, then an LZMA
// chunk that must set properties.
TEST(LzmaDecode, ResetsInTheMiddleOfAStream) {
    const std::string a = Text(40000, 12), b = Text(30000, 13) + a.substr(1000, 20000);
    Settings first;
    first.dictionary = 1 << 17;
    const std::vector<std::string> head = Chunks(RawLzma2(a, first));
    auto stream = [&](const std::vector<std::string>& more) {
        std::string s = Header(LZMA_BRANCH_NONE, first.dictionary);
        for (const std::string& c : head) s += c;
        for (const std::string& c : more) s += c;
        return s + '\x00';
    };
    Settings other = first;
    other.lc = 0;
    other.lp = 2;
    other.pb = 1;
    Settings keeping = other;
    keeping.preset_dictionary = a;
    Settings same = first;
    same.preset_dictionary = a;
    std::vector<std::string> state_reset = Chunks(RawLzma2(b, same));
    ASSERT_EQ(static_cast<unsigned char>(state_reset[0][0]) & 0xE0, 0xC0);
    // The same properties again: only the state starts afresh.
    state_reset[0] = static_cast<char>(state_reset[0][0] - 0x20) + state_reset[0].substr(1, 4) +
                     state_reset[0].substr(6);
    const std::string c = RandomBytes(3000, 14);
    Settings after_stored = other;
    after_stored.preset_dictionary = c;
    std::vector<std::string> stored_then = {StoredChunk(c, true)};
    for (const std::string& chunk : Chunks(RawLzma2(b, after_stored))) stored_then.push_back(chunk);

    struct Case {
        const char* name;
        std::string stream;
        std::string expected;
        LzmaEvent event;
    } const cases[] = {
        {"dictionary reset, new properties", stream(Chunks(RawLzma2(b, other))), a + b,
         LZMA_EV_DICTIONARY_RESET},
        {"new properties, same dictionary", stream(Chunks(RawLzma2(b, keeping))), a + b,
         LZMA_EV_NEW_PROPERTIES},
        {"state reset, same dictionary", stream(state_reset), a + b, LZMA_EV_STATE_RESET},
        {"stored bytes reset the dictionary", stream(stored_then), a + c + b,
         LZMA_EV_DICTIONARY_RESET},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Oracle o = LiblzmaDecode(k.stream);
        ASSERT_TRUE(o.ok);
        ASSERT_TRUE(o.data == k.expected);
        for (size_t feed : {size_t{kWhole}, size_t{kExact}, size_t{7}}) {
            ResetEvents();
            ExpectDecodes(k.stream, k.expected, feed);
            EXPECT_GE(LzmaEvents[k.event], 2u);
        }
    }
}

TEST(LzmaDecode, RefusesChunksOutOfOrder) {
    const std::string a = Text(20000, 15);
    const std::vector<std::string> chunks = Chunks(RawLzma2(a, Settings()));
    const std::string header = Header(LZMA_BRANCH_NONE, 1 << 16);
    std::string lzma = chunks[0].substr(0, 5) + chunks[0].substr(6);  // without its properties
    auto control = [](std::string chunk, unsigned value) {
        chunk[0] = static_cast<char>(value | (chunk[0] & 0x1F));
        return chunk;
    };
    // The first chunk must reset the dictionary.
    ExpectRefused(header + StoredChunk("abc", false) + '\x00', LZMA_EV_NO_RESET);
    ExpectRefused(header + control(chunks[0], 0xC0) + '\x00', LZMA_EV_NO_RESET);
    ExpectRefused(header + control(lzma, 0xA0) + '\x00', LZMA_EV_NO_RESET);
    // After stored bytes that reset it, the next LZMA chunk sets properties.
    ExpectRefused(header + StoredChunk("abc", true) + control(lzma, 0xA0) + '\x00',
                  LZMA_EV_NO_PROPERTIES);
    ExpectRefused(header + StoredChunk("abc", true) + control(lzma, 0x80) + '\x00',
                  LZMA_EV_NO_PROPERTIES);
    // Control bytes that mean nothing.
    for (unsigned value : {0x03u, 0x40u, 0x7Fu})
        ExpectRefused(header + static_cast<char>(value) + std::string(8, '\0'),
                      LZMA_EV_BAD_CONTROL);
    // Properties out of range: lc + lp over 4 (LZMA2's rule), pb over 4.
    for (unsigned properties : {(0u * 5 + 1) * 9 + 4, (0u * 5 + 4) * 9 + 1, 225u, 0xFFu}) {
        std::string bad = chunks[0];
        bad[5] = static_cast<char>(properties);
        ExpectRefused(header + bad + '\x00', LZMA_EV_BAD_PROPERTIES);
    }
}

TEST(LzmaDecode, SeveralStreamsEachWithItsOwnFilterAndDictionary) {
    const std::string a = X86Code(40000, 16), b = Text(30000, 17), c = Arm64Code(5000, 18);
    const std::string d = ThumbCode(9000, 38);
    Settings x86, none, arm, thumb;
    x86.branch = LZMA_BRANCH_X86;
    x86.dictionary = 1 << 15;
    none.dictionary = 1 << 16;
    arm.branch = LZMA_BRANCH_ARM64;
    arm.dictionary = 4096;
    thumb.branch = LZMA_BRANCH_ARM_THUMB;
    const std::string empty = Header(LZMA_BRANCH_X86, 4096) + '\x00';
    const std::string streams = Stream(a, x86) + empty + Stream(b, none) + Stream(c, arm) +
                                Stream(d, thumb) + Stream(a, x86) + empty;
    ASSERT_TRUE(LiblzmaDecode(streams).ok);
    for (size_t feed : kFeeds) {
        SCOPED_TRACE(feed);
        ExpectDecodes(streams, a + b + c + d + a, feed, 7);
    }
}

// ---- the branch filters ----

TEST(LzmaDecode, BranchFiltersUndoWhatLiblzmaDid) {
    struct Case {
        const char* name;
        unsigned branch;
        std::string data;
    } const cases[] = {
        {"x86", LZMA_BRANCH_X86, X86Code(200000, 19)},
        {"x86, small", LZMA_BRANCH_X86, X86Code(7, 20)},
        {"x86, E8 last", LZMA_BRANCH_X86, std::string("\x01\x02\xE8\x00\x00", 5)},
        {"x86 on text", LZMA_BRANCH_X86, Mixed(50000, 21)},
        {"ARM64", LZMA_BRANCH_ARM64, Arm64Code(50000, 22)},
        {"ARM64, one word and a byte", LZMA_BRANCH_ARM64, Arm64Code(1, 23)},
        {"ARM64 on random bytes", LZMA_BRANCH_ARM64, RandomBytes(60001, 24)},
        {"ARM-Thumb", LZMA_BRANCH_ARM_THUMB, ThumbCode(40000, 25)},
        {"ARM-Thumb, a pair and a byte", LZMA_BRANCH_ARM_THUMB, ThumbCode(2, 27)},
        {"ARM-Thumb, a pair cut short", LZMA_BRANCH_ARM_THUMB, ThumbCode(3, 29).substr(0, 3)},
        {"ARM-Thumb on random bytes", LZMA_BRANCH_ARM_THUMB, RandomBytes(50001, 26)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings s;
        s.branch = c.branch;
        s.dictionary = 1 << 16;
        const std::string stream = Stream(c.data, s);
        ASSERT_TRUE(LiblzmaDecode(stream).ok);
        for (size_t feed : kFeeds) ExpectDecodes(stream, c.data, feed);
    }
}

// The filters count positions modulo 2^32: given liblzma's filtered bytes
// (its LZMA2 data decoded without the filter) from a start offset just
// below 2^32, the filters' own functions turn them back.
TEST(LzmaDecode, BranchFiltersWrapAtFourGibibytes) {
    for (unsigned branch = LZMA_BRANCH_NONE + 1; branch <= LZMA_BRANCH_LAST; ++branch) {
        for (uint32_t start : {0u, 0xFFFFF000u, 0xFFFFFFF8u}) {
            SCOPED_TRACE(std::to_string(branch) + " from " + std::to_string(start));
            const std::string data = branch == LZMA_BRANCH_X86     ? X86Code(20000, start)
                                     : branch == LZMA_BRANCH_ARM64 ? Arm64Code(5000, start)
                                                                   : ThumbCode(9000, start);
            lzma_options_bcj offset = {start};
            lzma_options_lzma options;
            lzma_lzma_preset(&options, 0);
            lzma_filter both[3] = {{BranchFilter(branch), &offset},
                                   {LZMA_FILTER_LZMA2, &options},
                                   {LZMA_VLI_UNKNOWN, nullptr}};
            std::vector<uint8_t> packed(data.size() * 2 + 1024), filtered(data.size());
            size_t packed_size = 0, in_at = 0, out_at = 0;
            ASSERT_EQ(
                lzma_raw_buffer_encode(both, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                                       data.size(), packed.data(), &packed_size, packed.size()),
                LZMA_OK);
            ASSERT_EQ(lzma_raw_buffer_decode(both + 1, nullptr, packed.data(), &in_at, packed_size,
                                             filtered.data(), &out_at, filtered.size()),
                      LZMA_OK);
            LzmaState& s = g_lzma;
            s.x86_last = 0u - 5;
            s.x86_history = 0;
            // In pieces, as the decoder hands them over.
            size_t done = 0;
            for (size_t end = 0; end < filtered.size();) {
                end = std::min(filtered.size(), end + 333);
                unsigned char* const at = filtered.data() + done;
                const uint32_t position = start + static_cast<uint32_t>(done);
                done += branch == LZMA_BRANCH_X86 ? LzmaUnfilterX86(at, end - done, position)
                        : branch == LZMA_BRANCH_ARM64
                            ? LzmaUnfilterArm64(at, end - done, position)
                            : LzmaUnfilterArmThumb(at, end - done, position);
            }
            EXPECT_GE(done + 4, filtered.size());
            EXPECT_TRUE(std::string(filtered.begin(), filtered.end()) == data);
        }
    }
}

// ---- damage ----

// A distance beyond what was decoded since the dictionary's reset, or beyond
// the dictionary: chunks that take bytes before them as their dictionary,
// after too few of them; a header whose dictionary is smaller than the one
// the data was made with.
TEST(LzmaDecode, RefusesDistancesBeyondWhatWasDecoded) {
    const std::string a = Text(40000, 25), b = a.substr(100, 30000);
    Settings keeping;
    keeping.dictionary = 1 << 16;
    keeping.preset_dictionary = a;
    std::string stream = Header(LZMA_BRANCH_NONE, 1 << 16) + StoredChunk(a.substr(0, 5000), true);
    for (const std::string& chunk : Chunks(RawLzma2(b, keeping))) stream += chunk;
    ExpectRefused(stream + '\x00', LZMA_EV_FAR_DISTANCE);

    Settings large;
    large.dictionary = 1 << 20;
    const std::string far = FarRepeats(400000, 100000, 26);
    const std::string raw = RawLzma2(far, large);
    ExpectDecodes(Header(LZMA_BRANCH_NONE, 1 << 17) + raw, far);
    ExpectRefused(Header(LZMA_BRANCH_NONE, 1 << 16) + raw, LZMA_EV_FAR_DISTANCE);
}

// Chunks whose sizes do not fit their data, or whose range coder does not
// start with its zero byte.
TEST(LzmaDecode, RefusesChunksWhoseSizesDoNotFit) {
    const std::string data = Text(30000, 27) + Runs(10000, 27);
    const std::vector<std::string> chunks = Chunks(RawLzma2(data, Settings()));
    ASSERT_EQ(chunks.size(), 1u);
    const std::string chunk = chunks[0];
    const size_t unpacked = data.size(), packed = chunk.size() - 6;
    const std::string header = Header(LZMA_BRANCH_NONE, 1 << 16);
    auto with_sizes = [&](size_t new_unpacked, size_t new_packed, std::string tail) {
        return header + LzmaChunkHeader(0xE0, new_unpacked, new_packed, chunk[5]) +
               chunk.substr(6) + tail + '\x00';
    };
    // Fewer compressed bytes than the data needs: the coder runs into the
    // end chunk's byte and what follows.
    ExpectRefused(with_sizes(unpacked, packed - 1, std::string(64, '\0')), LZMA_EV_INPUT_OVERRUN);
    // More: bytes left at the chunk's end.
    ExpectRefused(with_sizes(unpacked, packed + 1, std::string(1, '\0')), LZMA_EV_INPUT_LEFT);
    // Fewer decoded bytes than the data has: the chunk ends in the middle of
    // a match, or between symbols with its coder unfinished.
    ResetEvents();
    for (size_t cut = 1; cut < 300; ++cut) {
        const std::string stream = with_sizes(unpacked - cut, packed, "");
        EXPECT_TRUE(DecodeAll(stream).damaged) << cut;
        EXPECT_TRUE(LiblzmaDecode(stream).refused) << cut;
    }
    EXPECT_GT(LzmaEvents[LZMA_EV_UNFINISHED] + LzmaEvents[LZMA_EV_INPUT_LEFT], 0u);
    EXPECT_GT(LzmaEvents[LZMA_EV_MATCH_OVERRUN], 0u);
    // A coder's first byte that is not zero.
    std::string bad_start = header + chunk;
    bad_start[LZMA_HEADER_SIZE + 6] = 1;
    ExpectRefused(bad_start + '\x00', LZMA_EV_BAD_FIRST_BYTE);
    // Fewer than the coder's 5 starting bytes.
    ExpectRefused(header + LzmaChunkHeader(0xE0, 10, 4) + std::string(64, '\0'),
                  LZMA_EV_BAD_FIRST_BYTE);
}

// Streams cut short anywhere are never complete, and what came out of them
// is what liblzma made of the same bytes; streams with a byte changed are
// DAMAGED where liblzma refuses them (or they end before the chunk that a
// changed size says is longer), complete with liblzma's bytes where it
// takes them. Fed in exact buffers: a read past one is the sanitizers'.
TEST(LzmaDecode, DamagedStreamsAreDamagedOrDecodeAsLiblzmaDoes) {
    Settings x86;
    x86.branch = LZMA_BRANCH_X86;
    x86.dictionary = 4096;
    const std::string first =
        Stream(X86Code(3000, 28) + Text(3000, 29) + RandomBytes(300, 30) + Runs(2000, 31), x86);
    const std::string streams = first + Stream(Text(800, 32), Settings());
    const Oracle whole = LiblzmaDecode(streams);
    ASSERT_TRUE(whole.ok);
    for (size_t cut = 0; cut < streams.size(); ++cut) {
        Decoded d = DecodeAll(streams.substr(0, cut), kExact);
        ASSERT_EQ(d.fault, "");
        // Cut between the streams, it is the first one, whole.
        ASSERT_EQ(d.complete, cut == first.size()) << cut;
        ASSERT_FALSE(d.damaged) << cut;
        ASSERT_TRUE(d.data == whole.data.substr(0, d.data.size())) << cut;
    }
    for (size_t at = 0; at < streams.size(); ++at) {
        for (int flip : {0x01, 0x10, 0x80, 0xFF}) {
            std::string bad = streams;
            bad[at] = static_cast<char>(bad[at] ^ flip);
            const Oracle o = LiblzmaDecode(bad);
            const Decoded d = DecodeAll(bad, kExact);
            SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(flip));
            ASSERT_EQ(d.fault, "");
            if (o.ok) {
                ASSERT_TRUE(d.complete);
                ASSERT_TRUE(d.data == o.data);
            } else {
                ASSERT_FALSE(d.complete);
            }
            // Where liblzma refuses, the decoder does too, unless a changed
            // size made it wait for a chunk longer than what is left.
            if (o.refused) {
                ASSERT_TRUE(d.damaged || d.asked_past_end);
            }
            if (d.damaged) {
                ASSERT_FALSE(o.ok);
            }
        }
    }
}

TEST(LzmaDecode, StaysDamagedUntilStartedAgain) {
    LzmaInit(27);
    const unsigned char junk[8] = {9, 2, 3, 4, 5, 6, 7, 8};
    size_t used, need;
    LzmaSpan out;
    EXPECT_EQ(LzmaDecode(junk, 8, &used, &need, &out), LZMA_DAMAGED);
    const std::string good = Stream("hello", Settings());
    const unsigned char* g = reinterpret_cast<const unsigned char*>(good.data());
    EXPECT_EQ(LzmaDecode(g, good.size(), &used, &need, &out), LZMA_DAMAGED);
    LzmaInit(27);
    EXPECT_EQ(LzmaDecode(g, good.size(), &used, &need, &out), LZMA_NEED_WINDOW);
    std::vector<unsigned char> window(need);
    LzmaSetWindow(window.data(), window.size());
    EXPECT_EQ(LzmaDecode(g, good.size(), &used, &need, &out), LZMA_PRODUCED);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data), out.size), "hello");
}

// Every part of the format, shown by the decoder's own counts over streams
// like the tests' above.
TEST(LzmaDecode, EveryFeatureIsExercised) {
    ResetEvents();
    Settings s;
    s.dictionary = 4096;
    const std::string data = RandomBytes(150000, 33) + Mixed(100000, 34) + Text(3000, 35);
    EXPECT_TRUE(DecodeAll(Stream(data, s)).complete);
    s.branch = LZMA_BRANCH_X86;
    EXPECT_TRUE(DecodeAll(Stream(X86Code(30000, 36), s)).complete);
    s.branch = LZMA_BRANCH_ARM64;
    EXPECT_TRUE(DecodeAll(Stream(Arm64Code(10000, 37), s)).complete);
    s.branch = LZMA_BRANCH_ARM_THUMB;
    EXPECT_TRUE(DecodeAll(Stream(ThumbCode(10000, 39), s)).complete);
    const char* const names[] = {
        "stream",      "stored chunk",   "LZMA chunk",      "dictionary reset",
        "state reset", "new properties", "literal",         "matched literal",
        "match",       "short repeat",   "repeat 0",        "repeat 1",
        "repeat 2",    "repeat 3",       "window wrap",     "match split",
        "x86 filter",  "ARM64 filter",   "ARM-Thumb filter"};
    static_assert(sizeof names / sizeof names[0] == LZMA_EV_BAD_HEADER);
    for (int e = 0; e < LZMA_EV_BAD_HEADER; ++e) EXPECT_GT(LzmaEvents[e], 0u) << names[e];
}

}  // namespace
