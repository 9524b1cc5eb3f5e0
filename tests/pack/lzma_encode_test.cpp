// --smallest's encoders: the branch filters against liblzma's, the stream of
// stored chunks with copies coded as matches, and the payload made in
// pieces on several threads. Whatever they make must decode, with the
// extractor's decoder and with liblzma, to the bytes they took; be the same
// bytes however many threads made it and however the input came; and be
// about as small as one encoder makes it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pack/encode/lzma_copies.h"
#include "pack/encode/lzma_payload.h"
#include "pack/encode/lzma_pieces.h"
#include "support/lzma_streams.h"

namespace {

using namespace lzma_streams;
using tinysfx::LzmaCopiesEncoder;
using tinysfx::LzmaPayload;
using tinysfx::LzmaRun;
using tinysfx::Packing;

// Both decoders give `expected` from `payload`, in `streams` streams.
void ExpectDecodes(const std::string& payload, const std::string& expected, int streams) {
    Decoded ours = DecodeAll(payload, kCaller);
    EXPECT_EQ(ours.fault, "");
    EXPECT_FALSE(ours.damaged);
    EXPECT_TRUE(ours.complete);
    EXPECT_EQ(ours.streams, streams);
    EXPECT_TRUE(ours.data == expected) << ours.data.size() << " bytes of " << expected.size();
    Oracle theirs = LiblzmaDecode(payload);
    EXPECT_TRUE(theirs.ok);
    EXPECT_TRUE(theirs.data == expected) << theirs.data.size() << " bytes of " << expected.size();
}

// liblzma's branch filter alone: its raw encoder with the filter, read
// back by its decoder without it.
std::string LiblzmaFiltered(const std::string& data, unsigned branch) {
    Settings s;
    s.branch = branch;
    s.preset = 0;
    s.dictionary = 1 << 20;
    const Oracle o = LiblzmaDecode(Header(LZMA_BRANCH_NONE, s.dictionary) + RawLzma2(data, s));
    EXPECT_TRUE(o.ok);
    return o.data;
}

TEST(BranchEncoder, FiltersAsLiblzmaDoesInAnyPieces) {
    const struct {
        const char* what;
        unsigned branch;
        std::string data;
    } rows[] = {
        {"x86", LZMA_BRANCH_X86, X86Code(200000, 1)},
        {"x86, shorter than an instruction", LZMA_BRANCH_X86, X86Code(4, 2)},
        {"x86, E8 4 bytes before the end", LZMA_BRANCH_X86, std::string("\x01\x02\xE8\x00\x00", 5)},
        {"ARM64", LZMA_BRANCH_ARM64, Arm64Code(50000, 3)},
        {"ARM64, one word and a byte", LZMA_BRANCH_ARM64, Arm64Code(1, 4)},
        {"ARM-Thumb", LZMA_BRANCH_ARM_THUMB, ThumbCode(40000, 5)},
        {"ARM-Thumb, a pair and a byte", LZMA_BRANCH_ARM_THUMB, ThumbCode(2, 7)},
        {"ARM-Thumb, a pair cut short", LZMA_BRANCH_ARM_THUMB, ThumbCode(3, 9).substr(0, 3)},
    };
    for (const auto& row : rows) {
        const std::string expected = LiblzmaFiltered(row.data, row.branch);
        ASSERT_EQ(expected.size(), row.data.size()) << row.what;
        for (size_t piece : {size_t{1}, size_t{3}, size_t{4097}, row.data.size()}) {
            SCOPED_TRACE(std::string(row.what) + ", pieces of " + std::to_string(piece));
            tinysfx::BranchEncoder filter(row.branch);
            std::vector<unsigned char> out;
            const unsigned char* p = reinterpret_cast<const unsigned char*>(row.data.data());
            for (size_t at = 0; at < row.data.size(); at += piece)
                filter.Write(p + at, std::min(piece, row.data.size() - at), &out);
            filter.Finish(&out);
            EXPECT_TRUE(std::string(out.begin(), out.end()) == expected);
        }
    }
}

// What the encoder of data that does not compress makes of `parts`, each
// written in pieces of `piece` bytes, copies looked for in each or not.
struct Part {
    std::string data;
    bool find_copies = true;
};
std::string Copies(const std::vector<Part>& parts, uint32_t dictionary, size_t piece) {
    std::vector<unsigned char> out;
    LzmaCopiesEncoder encoder(dictionary, &out);
    for (const Part& part : parts) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(part.data.data());
        for (size_t at = 0; at < part.data.size(); at += piece)
            encoder.Write(p + at, std::min(piece, part.data.size() - at), part.find_copies);
    }
    encoder.Finish();
    return std::string(out.begin(), out.end());
}

TEST(LzmaCopies, StoresWhatDoesNotRepeatAndMatchesCopies) {
    const std::string a = RandomBytes(300000, 1), b = RandomBytes(200000, 2);
    const std::string big = RandomBytes(5 << 20, 3);
    // A repeat that differs from its source half way, and one of a short
    // period (matches that overlap what they copy).
    std::string changed = a.substr(0, 150000) + RandomBytes(150000, 4);
    const std::string period = FarRepeats(100000, 1000, 5);
    const struct {
        const char* what;
        std::vector<Part> parts;
        uint32_t dictionary;
        size_t unique;  // bytes that cannot be had from before
    } rows[] = {
        {"nothing repeats", {{a}, {b}}, 1 << 20, a.size() + b.size()},
        {"a copy", {{a}, {b}, {a}}, 1 << 20, a.size() + b.size()},
        {"a copy that changes half way", {{a}, {changed}}, 1 << 20, a.size() + 150000},
        {"a copy too far back for the dictionary",
         {{a}, {b}, {a}},
         1 << 18,
         2 * a.size() + b.size()},
        {"a short period", {{period}}, 1 << 16, 1000},
        {"a copy longer than a chunk", {{big}, {big}}, 8 << 20, big.size()},
        {"copies not looked for", {{a}, {a, false}}, 1 << 20, 2 * a.size()},
        {"nothing", {}, 4096, 0},
    };
    for (const auto& row : rows) {
        std::string expected;
        for (const Part& part : row.parts) expected += part.data;
        const std::string whole = Copies(row.parts, row.dictionary, ~size_t{0});
        SCOPED_TRACE(row.what);
        ExpectDecodes(whole, expected, 1);
        EXPECT_EQ(whole.substr(0, LZMA_HEADER_SIZE),
                  Header(LZMA_BRANCH_NONE, std::max<uint32_t>(row.dictionary, 4096)));
        // Stored chunks cost 3 bytes in 64 KiB; what repeats, next to
        // nothing.
        EXPECT_LE(whole.size(), row.unique + row.unique / 20000 + 2048) << whole.size();
        EXPECT_GE(whole.size(), row.unique);
        // However the bytes come, the same stream.
        for (size_t piece : {size_t{1} << 16, size_t{4097}, size_t{61}})
            EXPECT_TRUE(Copies(row.parts, row.dictionary, piece) == whole) << piece;
    }
}

// A payload of every kind of run, made with dictionaries of at most 2^16
// bytes: an x86 stream of 5 pieces, one of 8 whose properties change part
// way, a stream of stored chunks with a copy, an ARM-Thumb stream of 2
// pieces, and the trailer's stream.
struct Plan {
    std::vector<LzmaRun> runs;
    std::string data;
    void Add(const std::string& bytes, unsigned branch, unsigned properties, Packing packing) {
        runs.push_back({branch, properties, bytes.size(), packing});
        data += bytes;
    }
};

Plan EveryKind() {
    Plan plan;
    const std::string random = RandomBytes(150000, 9);
    plan.Add(X86Code(300000, 6), LZMA_BRANCH_X86, tinysfx::LzmaProperties(0, 4, 2),
             Packing::kCompressed);
    plan.Add(FarRepeats(250000, 40000, 7) + Text(50000, 7), LZMA_BRANCH_NONE,
             tinysfx::LzmaProperties(4, 0, 0), Packing::kCompressed);
    plan.Add(Records(200000, 8), LZMA_BRANCH_NONE, tinysfx::LzmaProperties(1, 2, 2),
             Packing::kCompressed);
    plan.Add(random + Text(1000, 9) + random, LZMA_BRANCH_NONE, 0, Packing::kFast);
    plan.Add(RandomBytes(100000, 10), LZMA_BRANCH_NONE, 0, Packing::kStored);
    plan.Add(ThumbCode(60000, 14), LZMA_BRANCH_ARM_THUMB, tinysfx::LzmaProperties(3, 0, 2),
             Packing::kCompressed);
    plan.Add(Text(20000, 11), LZMA_BRANCH_NONE, tinysfx::LzmaProperties(4, 0, 0),
             Packing::kCompressed);
    return plan;
}

std::string Payload(const Plan& plan, unsigned threads, size_t piece,
                    unsigned dictionary_log_max = 16) {
    LzmaPayload::Settings settings;
    settings.runs = plan.runs;
    settings.dictionary_log_max = dictionary_log_max;
    settings.threads = threads;
    std::string out;
    LzmaPayload payload(settings, [&out](const unsigned char* data, size_t size) {
        out.append(reinterpret_cast<const char*>(data), size);
        return true;
    });
    for (size_t at = 0; at < plan.data.size(); at += piece) {
        const size_t n = std::min(piece, plan.data.size() - at);
        EXPECT_TRUE(
            payload.Write(reinterpret_cast<const unsigned char*>(plan.data.data()) + at, n));
    }
    EXPECT_TRUE(payload.Finish()) << payload.error();
    return out;
}

TEST(LzmaPayload, PiecesMakeTheSameStreamsOnAnyNumberOfThreads) {
    const Plan plan = EveryKind();
    const std::string one = Payload(plan, 1, 1 << 20);
    ExpectDecodes(one, plan.data, 5);
    for (unsigned threads : {2u, 8u}) {
        for (size_t piece : {size_t{1} << 20, size_t{4097}}) {
            EXPECT_TRUE(Payload(plan, threads, piece) == one) << threads << " threads, " << piece;
        }
    }
    // The filtered stream and the next one in pieces: chunks that keep the
    // dictionary (C0) after the first, with no end chunk between them.
    const std::vector<std::string> chunks = Chunks(one.substr(LZMA_HEADER_SIZE));
    size_t continued = 0;
    for (size_t i = 1; i < chunks.size(); ++i)
        continued += static_cast<unsigned char>(chunks[i][0]) >= 0xC0 &&
                     static_cast<unsigned char>(chunks[i][0]) < 0xE0;
    EXPECT_GE(continued, 4u);
}

// The largest dictionary the payload's streams ask for is what the program
// block says (LargestDictionary): here that of the stored stream, whose
// copies reach further back than the other streams are long, within the
// cap or at it.
TEST(LzmaPayload, LargestDictionaryIsTheOneItsStreamsAskFor) {
    Plan plan;
    const std::string random = RandomBytes(150000, 15);
    plan.Add(ThumbCode(10000, 16), LZMA_BRANCH_ARM_THUMB, tinysfx::LzmaProperties(3, 0, 2),
             Packing::kCompressed);
    plan.Add(random + random, LZMA_BRANCH_NONE, 0, Packing::kFast);
    plan.Add(Text(5000, 17), LZMA_BRANCH_NONE, tinysfx::LzmaProperties(3, 0, 2),
             Packing::kCompressed);
    for (const auto& [cap, largest] : {std::pair<unsigned, uint32_t>{20, 300000}, {16, 65536}}) {
        SCOPED_TRACE("a cap of 2^" + std::to_string(cap));
        EXPECT_EQ(LzmaPayload::LargestDictionary(plan.runs, cap), largest);
        const Decoded decoded = DecodeAll(Payload(plan, 2, 1 << 20, cap), kCaller);
        EXPECT_TRUE(decoded.complete && !decoded.damaged) << decoded.fault;
        EXPECT_TRUE(decoded.data == plan.data);
        EXPECT_EQ(decoded.window_size, largest + LZMA_WINDOW_SLACK);
    }
}

// Cut into pieces of a dictionary or less, a stream is as small as one
// encoder makes it, to within a few hundred bytes a piece: each piece's
// encoder has the bytes before it, and finds what repeats across the cuts.
TEST(LzmaPayload, PiecesAreAsSmallAsOneEncoder) {
    Plan plan;
    plan.Add(FarRepeats(600000, 50000, 12) + Text(200000, 13), LZMA_BRANCH_NONE,
             tinysfx::LzmaProperties(3, 0, 2), Packing::kCompressed);
    const std::string pieces = Payload(plan, 4, 1 << 20);
    ASSERT_EQ(LzmaPayload::PieceSize(plan.data.size(), 1 << 16), 61539u);
    Settings one;
    one.dictionary = 1 << 16;
    one.preset = 9 | LZMA_PRESET_EXTREME;
    const std::string whole = Stream(plan.data, one);
    ExpectDecodes(pieces, plan.data, 1);
    EXPECT_LE(pieces.size(), whole.size() + 13 * 400) << whole.size();
}

}  // namespace
