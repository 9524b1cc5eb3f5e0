// docs/FORMAT.md against what mksfx writes: the commands its examples record
// are run as the document gives them, and what they make must be, byte for
// byte, what its hex dumps show, so that the document fails here when the
// format drifts from it. The compressed examples' data are libzstd's and
// liblzma's own output, which another version may make otherwise from the
// same content: their bytes are compared whole only under the version the
// document names, and what they must hold (the stored example's bytes after
// the signature, in a container whose check matches) under any; the LZMA
// ones are decoded by the extractor's own decoder. The six preambles the
// document lists are the ones the tests' writer makes.
#include <gtest/gtest.h>
#include <lzma.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/archive_bytes.h"
#include "support/lzma_streams.h"
#include "support/process.h"

namespace {

const char kStored[] = "stored.tsfx";
const char kCompressed[] = "compressed.tsfx";
const char kSmallest[] = "smallest.tsfx";
const char kX86Stream[] = "x86 stream";
const char kX86Decoded[] = "x86 decoded";

// The fenced block right after the line "<!-- format_doc_test: WHAT -->".
std::string FencedBlockAfter(const std::string& doc, const std::string& what, std::string* error) {
    const std::string marker = "<!-- format_doc_test: " + what + " -->\n";
    const size_t at = doc.find(marker);
    if (at == std::string::npos) {
        *error = "no line '" + marker.substr(0, marker.size() - 1) + "'";
        return {};
    }
    const size_t fence = at + marker.size();
    const size_t open_end = doc.find('\n', fence);
    if (doc.compare(fence, 3, "```") != 0 || open_end == std::string::npos) {
        *error = "no fenced block right after '" + marker.substr(0, marker.size() - 1) + "'";
        return {};
    }
    const size_t close = doc.find("\n```", open_end);
    if (close == std::string::npos) {
        *error = "the block after '" + what + "' does not end";
        return {};
    }
    return doc.substr(open_end + 1, close + 1 - (open_end + 1));
}

// A hex dump as the document writes one: each line an offset (4 hex digits),
// two spaces, bytes of 2 hex digits with a space between them, and an
// optional note after two spaces or more; a line that begins with a space
// goes on with a note. Offsets must follow on from the bytes before them.
struct Dump {
    std::string bytes;
    std::vector<std::string> line_of_byte;  // the line each byte stands on
};

bool ParseDump(const std::string& block, Dump* dump, std::string* error) {
    static const std::regex kLine("([0-9a-f]{4})  ([0-9a-f]{2}(?: [0-9a-f]{2})*)(?:  +\\S.*)?");
    size_t start = 0;
    for (int number = 1; start < block.size(); ++number) {
        size_t end = block.find('\n', start);
        if (end == std::string::npos) end = block.size();
        const std::string line = block.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line[0] == ' ') continue;
        std::smatch match;
        if (!std::regex_match(line, match, kLine)) {
            *error = "line " + std::to_string(number) + " is not 'OFFSET  BYTES  NOTE': " + line;
            return false;
        }
        const size_t offset = std::stoul(match[1].str(), nullptr, 16);
        if (offset != dump->bytes.size()) {
            *error = "line " + std::to_string(number) + " says offset " + match[1].str() +
                     ", but the bytes before it end at " + std::to_string(dump->bytes.size());
            return false;
        }
        const std::string hex = match[2].str();
        for (size_t i = 0; i < hex.size(); i += 3) {
            dump->bytes += static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16));
            dump->line_of_byte.push_back(line);
        }
    }
    return true;
}

std::string Hex(unsigned char byte) {
    char text[3];
    snprintf(text, sizeof text, "%02x", byte);
    return text;
}

// Where two archives first differ, told with the document's line there.
std::string Difference(const Dump& dump, const std::string& written) {
    size_t at = 0;
    while (at < dump.bytes.size() && at < written.size() && dump.bytes[at] == written[at]) ++at;
    char offset[16];
    snprintf(offset, sizeof offset, "%04zx", at);
    std::string text = "mksfx wrote " + std::to_string(written.size()) + " bytes, the dump has " +
                       std::to_string(dump.bytes.size()) + "; first difference at " + offset;
    if (at < dump.bytes.size())
        text +=
            ": the dump has " + Hex(dump.bytes[at]) + " (its line: " + dump.line_of_byte[at] + ")";
    if (at < written.size()) text += ", mksfx wrote " + Hex(written[at]);
    return text;
}

// A compressed archive taken apart: everything up to and including the
// compressed signature, and the chunks' payloads put together.
struct Container {
    std::string head;
    std::string payload;
};

bool OpenContainer(const std::string& archive, Container* out, std::string* error) {
    const size_t signature = archive.find("\xB7ZS\xB7");
    if (signature == std::string::npos) {
        *error = "no compressed signature";
        return false;
    }
    out->head = archive.substr(0, signature + 4);
    auto groups = [&](size_t at, int count, uint64_t* value) {
        *value = 0;
        for (int i = count; i-- > 0;) {
            const unsigned char byte = archive[at + i];
            if (!(byte & 0x80)) return false;
            *value = (*value << 7) | (byte & 0x7F);
        }
        return true;
    };
    size_t at = out->head.size();
    for (;;) {
        uint64_t length;
        if (at + 3 > archive.size() || !groups(at, 3, &length)) {
            *error = "no chunk header at " + std::to_string(at);
            return false;
        }
        at += 3;
        if (length == 0) break;
        if (at + length > archive.size()) {
            *error = "a chunk runs past the end";
            return false;
        }
        out->payload += archive.substr(at, length);
        at += length;
    }
    uint64_t check;
    if (at + 5 != archive.size() || !groups(at, 5, &check)) {
        *error = "the container does not end in a check of 5 bytes";
        return false;
    }
    const uint32_t computed =
        archive_bytes::Crc32c(archive.substr(out->head.size(), at - out->head.size()));
    if (check != computed) {
        *error = "the container's check does not match";
        return false;
    }
    return true;
}

// The frames' content, decoded by libzstd.
bool Decode(const std::string& frames, std::string* content, std::string* error) {
    ZSTD_DStream* stream = ZSTD_createDStream();
    ZSTD_DCtx_setParameter(stream, ZSTD_d_windowLogMax, 27);
    ZSTD_inBuffer in = {frames.data(), frames.size(), 0};
    std::vector<char> buffer(ZSTD_DStreamOutSize());
    size_t left = 1;
    for (;;) {
        ZSTD_outBuffer out = {buffer.data(), buffer.size(), 0};
        left = ZSTD_decompressStream(stream, &out, &in);
        if (ZSTD_isError(left)) {
            *error = std::string("libzstd: ") + ZSTD_getErrorName(left);
            break;
        }
        content->append(buffer.data(), out.pos);
        // All taken, and nothing more held back for want of room.
        if (in.pos == in.size && out.pos < out.size) break;
    }
    ZSTD_freeDStream(stream);
    if (error->empty() && left != 0) *error = "the last frame is cut short";
    return error->empty();
}

// The document, its dumps, and what its commands made, once for all cases.
class FormatDoc : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        doc_ = ReadFileBytes(TINYSFX_FORMAT_DOC);
        std::string error;
        const std::string commands = FencedBlockAfter(doc_, "commands", &error);
        if (!error.empty()) {
            setup_error_ = error;
            return;
        }
        work_ = MakeTempDir("format-doc");
        WriteFileBytes(work_ + "/commands.sh", commands);
        // mksfx as the commands name it: the one this build made, first on
        // the PATH.
        const std::string mksfx = TINYSFX_MKSFX;
        const char* path = getenv("PATH");
        ProcessOptions options;
        options.cwd = work_;
        options.env = {
            {"PATH", mksfx.substr(0, mksfx.rfind('/')) + ":" + (path ? path : "/usr/bin:/bin")}};
        const ProcessResult run = RunProcess("/bin/sh", {"sh", "-e", "commands.sh"}, options);
        if (run.status != 0) {
            setup_error_ = "the document's commands failed with status " +
                           std::to_string(run.status) + ": " + run.err;
            return;
        }
        for (const char* name : {kStored, kCompressed, kSmallest, kX86Stream, kX86Decoded}) {
            Dump& dump = dumps_[name];
            const std::string block = FencedBlockAfter(doc_, std::string("hex ") + name, &error);
            if (error.empty()) ParseDump(block, &dump, &error);
            if (!error.empty()) {
                setup_error_ = std::string("the dump of ") + name + ": " + error;
                return;
            }
            if (std::string(name).find(".tsfx") != std::string::npos)
                written_[name] = ReadFileBytes(work_ + "/" + name);
        }
    }
    static void TearDownTestSuite() {
        if (!work_.empty()) RemoveTree(work_);
    }
    void SetUp() override { ASSERT_EQ(setup_error_, ""); }

    static std::string doc_, work_, setup_error_;
    static std::map<std::string, Dump> dumps_;
    static std::map<std::string, std::string> written_;
};

std::string FormatDoc::doc_, FormatDoc::work_, FormatDoc::setup_error_;
std::map<std::string, Dump> FormatDoc::dumps_;
std::map<std::string, std::string> FormatDoc::written_;

TEST_F(FormatDoc, StoredExampleIsWhatMksfxWrites) {
    const Dump& dump = dumps_[kStored];
    EXPECT_TRUE(dump.bytes == written_[kStored]) << Difference(dump, written_[kStored]);
}

// Under any libzstd: the bytes up to the container are the dump's, the
// container (the dump's and mksfx's) is whole and its check matches, its
// first frames begin alike (the information frame and the frame header,
// which mksfx's settings make), and both decode to the stored example's
// bytes after its signature, as the document says.
TEST_F(FormatDoc, CompressedExampleHoldsTheStoredOne) {
    const std::string& stored = dumps_[kStored].bytes;
    const size_t signature = stored.find(archive_bytes::Signature());
    ASSERT_NE(signature, std::string::npos);
    const std::string content = stored.substr(signature + 4);
    Container from[2];
    const std::string* archives[2] = {&dumps_[kCompressed].bytes, &written_[kCompressed]};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "the document's dump" : "what mksfx wrote");
        std::string error, decoded;
        ASSERT_TRUE(OpenContainer(*archives[i], &from[i], &error)) << error;
        ASSERT_TRUE(Decode(from[i].payload, &decoded, &error)) << error;
        EXPECT_TRUE(decoded == content) << "it does not decode to the stored example's bytes "
                                           "after its signature";
    }
    EXPECT_TRUE(from[0].head == from[1].head) << "the bytes up to the container differ";
    // The information frame (16 bytes) and the next frame's magic, descriptor
    // and window descriptor.
    EXPECT_EQ(from[0].payload.substr(0, 22), from[1].payload.substr(0, 22));
}

TEST_F(FormatDoc, CompressedExampleIsWhatMksfxWrites) {
    static const std::regex kVersion("libzstd ([0-9]+\\.[0-9]+\\.[0-9]+) made these bytes");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(doc_, match, kVersion))
        << "the document does not say which libzstd made the compressed example";
    if (match[1].str() != ZSTD_versionString())
        GTEST_SKIP() << "libzstd " << match[1].str() << " made the document's compressed "
                     << "example, this is " << ZSTD_versionString()
                     << ": its compressed block is compared only under that version";
    const Dump& dump = dumps_[kCompressed];
    EXPECT_TRUE(dump.bytes == written_[kCompressed]) << Difference(dump, written_[kCompressed]);
}

// The LZMA archive, under any liblzma: as the Zstandard one, the bytes up
// to the container are the dump's, and both containers' streams, decoded by
// the extractor's own decoder, are the stored example's bytes after its
// signature; their stream headers (filter and dictionary) are alike.
TEST_F(FormatDoc, SmallestExampleHoldsTheStoredOne) {
    const std::string& stored = dumps_[kStored].bytes;
    const size_t signature = stored.find(archive_bytes::Signature());
    ASSERT_NE(signature, std::string::npos);
    const std::string content = stored.substr(signature + 4);
    Container from[2];
    const std::string* archives[2] = {&dumps_[kSmallest].bytes, &written_[kSmallest]};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "the document's dump" : "what mksfx wrote");
        std::string error;
        ASSERT_TRUE(OpenContainer(*archives[i], &from[i], &error)) << error;
        const lzma_streams::Decoded decoded = lzma_streams::DecodeAll(from[i].payload);
        EXPECT_TRUE(decoded.complete && !decoded.damaged) << decoded.fault;
        EXPECT_TRUE(decoded.data == content) << "it does not decode to the stored example's "
                                                "bytes after its signature";
    }
    EXPECT_TRUE(from[0].head == from[1].head) << "the bytes up to the container differ";
    EXPECT_EQ(from[0].payload.substr(0, LZMA_HEADER_SIZE),
              from[1].payload.substr(0, LZMA_HEADER_SIZE));
}

TEST_F(FormatDoc, SmallestExampleIsWhatMksfxWrites) {
    static const std::regex kVersion("liblzma ([0-9]+\\.[0-9]+\\.[0-9]+) made these bytes");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(doc_, match, kVersion))
        << "the document does not say which liblzma made the LZMA example";
    if (match[1].str() != lzma_version_string())
        GTEST_SKIP() << "liblzma " << match[1].str() << " made the document's LZMA example, "
                     << "this is " << lzma_version_string()
                     << ": its compressed bytes are compared only under that version";
    const Dump& dump = dumps_[kSmallest];
    EXPECT_TRUE(dump.bytes == written_[kSmallest]) << Difference(dump, written_[kSmallest]);
}

// The x86 filter's example: the extractor's decoder makes of the stream the
// bytes the document says it decodes to.
TEST_F(FormatDoc, X86ExampleDecodesAsItSays) {
    const lzma_streams::Decoded decoded = lzma_streams::DecodeAll(dumps_[kX86Stream].bytes);
    EXPECT_TRUE(decoded.complete && !decoded.damaged) << decoded.fault;
    EXPECT_TRUE(decoded.data == dumps_[kX86Decoded].bytes)
        << Difference(dumps_[kX86Decoded], decoded.data);
}

// The table of the six preambles a reader knows, row by row: its flags
// (named as the table names them) and its 12 bytes.
TEST_F(FormatDoc, PreamblesAreTheSixTheReadersKnow) {
    static const std::regex kRow(
        "\\n\\| ([a-zA-Z, ]+) \\| `((?:[0-9a-f]{2} ){11}[0-9a-f]{2})` \\|");
    const std::map<std::string, unsigned> flags_of = {{"none", 0},
                                                      {"compressed", 1},
                                                      {"program block", 2},
                                                      {"compressed, program block", 3},
                                                      {"compressed with LZMA", 5},
                                                      {"compressed with LZMA, program block", 7}};
    std::set<unsigned> seen;
    for (std::sregex_iterator row(doc_.begin(), doc_.end(), kRow), end; row != end; ++row) {
        const std::string name = (*row)[1].str();
        SCOPED_TRACE(name);
        ASSERT_EQ(flags_of.count(name), 1u) << "a preamble of flags the test does not know";
        Dump dump;
        std::string error;
        ASSERT_TRUE(ParseDump("0000  " + (*row)[2].str() + "\n", &dump, &error)) << error;
        EXPECT_TRUE(dump.bytes == archive_bytes::Preamble(flags_of.at(name)));
        seen.insert(flags_of.at(name));
    }
    EXPECT_EQ(seen.size(), flags_of.size()) << "the table does not list all six";
}

}  // namespace
