// Writes the seed corpora: OUT/archive (inputs of fuzz_extract and
// fuzz_list: a delivery byte, then an archive stream, see archive_model.h)
// and OUT/names (inputs of fuzz_names: one entry name or destination each).
//   make_corpus OUT
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/archive_bytes.h"
#include "support/compressed_bytes.h"

namespace {

using namespace archive_bytes;

const std::string kSignature = Signature();
const std::string kLabel = LabelSignature();
const std::string kEnd(1, '\0');

// A file entry that declares `size` bytes but carries `data`.
std::string FileClaiming(const std::string& name, uint64_t size, const std::string& data) {
    return Header('F', name) + Le(size, 8) + data;
}

// Delivery bytes: bits 0..5 the read size (0: any), 0x40 EINTR, 0x80 a
// read error at the end.
const unsigned char kWhole = 0x00, kByteWise = 0x01, kThrees = 0x03, kInterrupted = 0x47,
                    kErrorAtEnd = 0x80 | 0x05;

struct Seed {
    const char* name;
    unsigned char delivery;
    std::string stream;
};

const Program kProgram = {.counts = true,
                          .files = 3,
                          .directories = 2,
                          .data_bytes = 306,
                          .destination = "inst",
                          .setup = {"top.bin", "--quiet"}};

std::vector<Seed> ArchiveSeeds() {
    const std::string tree = Dir("docs") + File("docs\\readme.txt", "hello\n") + Dir("docs\\sub") +
                             File("docs\\sub\\empty", "") + File("top.bin", std::string(300, 'x'));
    return {
        {"empty", kWhole, ""},
        {"prefix-only", kWhole,
         "\x7F"
         "ELF not an archive"},
        {"signature-only", kWhole, kSignature},
        {"tree", kWhole, kSignature + tree + kEnd},
        {"tree-bytewise", kByteWise, kSignature + tree + kEnd},
        {"tree-interrupted", kInterrupted, kSignature + tree},
        {"tree-error-at-end", kErrorAtEnd, kSignature + tree + kEnd},
        {"label-prefix-trailer", kThrees,
         "stub bytes" + kLabel + tree + kEnd + "appended signature block"},
        {"other-type-ends", kWhole, kSignature + Dir("a") + "Xjunk" + Dir("b")},
        {"short-header", kWhole, kSignature + Dir("a") + "F\x01"},
        {"unsafe-names", kWhole,
         kSignature + Dir("..") + File("..\\up", "u") + File("\\abs", "a") + File("/abs2", "a") +
             File("c:\\x", "c") + File("a:stream", "s") + File("ctl\x01name", "c") + Dir("a") +
             File("a\\..\\..\\b", "b") + File("a/../b", "b") + File("ok", "k") + kEnd},
        {"normalising-names", kWhole,
         kSignature + Dir("a") + Dir("a\\\\b") + File("a\\.\\b\\f", "1") + Dir("a\\b\\") +
             File("a/b/g", "2") + Dir("") + Dir(".") + File(".\\h", "3") + kEnd},
        {"zero-in-name", kWhole, kSignature + File(std::string("z\0..\\escape", 11), "z") + kEnd},
        {"overwrite", kWhole, kSignature + File("f", "first") + File("f", "2nd") + kEnd},
        {"conflicts", kWhole,
         kSignature + File("a", "x") + Dir("a") + Dir("b") + File("b", "y") + File("c\\d", "z") +
             File("", "root") + kEnd},
        {"cut-in-name", kWhole, kSignature + Dir("a") + "F" + Le(10, 2) + "abc"},
        {"cut-in-size", kWhole, kSignature + File("a", "1") + "F" + Le(1, 2) + "b" + "\x05\x00"},
        {"cut-in-data", kThrees, kSignature + FileClaiming("big", 1000, "only this")},
        {"huge-size", kWhole, kSignature + FileClaiming("huge", UINT64_MAX, "tiny")},
        {"long-name", kWhole, kSignature + File(std::string(300, 'n'), "long") + kEnd},
        // Data beyond 64 KiB, which may move through copy_file_range or
        // splice: with both (read size 4), splice only (6), neither (7).
        {"big-both-moves", 0x04, kSignature + File("big", Pattern(70000)) + Dir("after") + kEnd},
        {"big-splice-only", 0x06, kSignature + File("big", Pattern(70000)) + Dir("after") + kEnd},
        {"big-read-only", 0x07, kSignature + File("big", Pattern(70000)) + Dir("after") + kEnd},
        {"big-cut-short", 0x04, kSignature + FileClaiming("big", 200000, Pattern(70000))},
        // Enveloped: whole (modes, times, a link, a record no reader knows),
        // then damaged in each way a reader must tell.
        {"envelope", kWhole,
         Enveloped(tree + Attributes("docs\\readme.txt", 0100644, 1) +
                   Attributes("top.bin", 0100755, 2) +
                   archive_bytes::Link("docs\\link", "readme.txt") +
                   Attributes("docs\\sub", 040700, 3) + Attributes("docs", 040755, 4))},
        {"envelope-bytewise", kByteWise,
         Enveloped(tree + archive_bytes::Link("up", "docs/sub") + Record('X', "later"))},
        {"envelope-no-trailer", kWhole, archive_bytes::Preamble() + kSignature + tree},
        {"envelope-bad-record", kWhole, Enveloped(tree + Record('A', "short"))},
        {"envelope-unsafe-link", kThrees,
         Enveloped(tree + archive_bytes::Link("docs\\out", "../../x") +
                   archive_bytes::Link("abs", "/etc"))},
        {"envelope-entry-after-record", kWhole,
         Enveloped(tree + Attributes("top.bin", 0100600, 0) + File("late", "x"))},
        {"envelope-flipped", kWhole,
         [&] {
             std::string bytes = Enveloped(tree);
             bytes[bytes.find("hello")] ^= 1;
             return bytes;
         }()},
        // A program block (counts, a default destination, a setup command),
        // and one whose check does not match.
        {"program-block", kWhole, Enveloped(tree + Attributes("top.bin", 0100755, 2), &kProgram)},
        {"program-block-bent", kThrees,
         [&] {
             std::string bytes = Enveloped(tree, &kProgram);
             bytes[14] ^= 1;  // in its content
             return bytes;
         }()},
        // Compressed: whole, in small pieces, with a program block, and with
        // a byte of the compressed data changed.
        {"compressed", kWhole,
         compressed_bytes::Compressed(Enveloped(tree + Attributes("top.bin", 0100600, 5) +
                                                archive_bytes::Link("docs\\l", "readme.txt")))},
        {"compressed-bytewise", kByteWise, compressed_bytes::Compressed(Enveloped(tree))},
        {"compressed-program", kWhole,
         [&] {
             std::string enveloped = Enveloped(tree);
             return archive_bytes::Preamble(3) + ProgramBlock(kProgram) +
                    compressed_bytes::CompressedSignature() +
                    compressed_bytes::Container(compressed_bytes::Frame(enveloped.substr(16), 3));
         }()},
        {"compressed-flipped", kWhole,
         [&] {
             std::string bytes = compressed_bytes::Compressed(Enveloped(tree));
             bytes[bytes.size() / 2] ^= 1;
             return bytes;
         }()},
        {"deep", kWhole,
         kSignature + Dir("1") + Dir("1\\2") + Dir("1\\2\\3") + File("1\\2\\3\\f", "deep") + kEnd},
    };
}

std::vector<Seed> NameSeeds() {
    return {
        {"plain", 0, "a\\b\\c.txt"},
        {"empty", 0, ""},
        {"dotdot", 0, ".."},
        {"dotdot-inner", 0, "a\\..\\b"},
        {"dotdot-slash", 0, "a/../b"},
        {"dots", 0, "...\\..a\\b.."},
        {"lead-back", 0, "\\a"},
        {"lead-slash", 0, "/a"},
        {"drive", 0, "C:\\a"},
        {"stream", 0, "a:b"},
        {"control", 0,
         "a\x1f"
         "b"},
        {"del", 0, "a\x7f"},
        {"utf8", 0, "d\xC3\xA9j\xC3\xA0"},
        {"zero", 0, std::string("a\0..", 4)},
        {"trailing", 0, "a\\b\\"},
        {"doubled", 0, "a\\\\b"},
        // Default destinations of each form.
        {"home", 0, "~/apps/x"},
        {"variable", 0, "${XDG_DATA_HOME}/x"},
        {"windows-variable", 0, "%ProgramFiles(x86)%\\X"},
        {"network", 0, "\\\\server\\share\\x"},
        {"device", 0, "\\\\?\\C:\\x"},
    };
}

bool WriteSeeds(const std::string& dir, const std::vector<Seed>& seeds, bool with_delivery) {
    mkdir(dir.c_str(), 0777);
    for (const Seed& seed : seeds) {
        std::string path = dir + "/" + seed.name;
        FILE* out = std::fopen(path.c_str(), "wb");
        if (!out) return false;
        std::string bytes =
            (with_delivery ? std::string(1, static_cast<char>(seed.delivery)) : "") + seed.stream;
        bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
        if (std::fclose(out) != 0 || !ok) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus OUT\n");
        return 2;
    }
    std::string out = argv[1];
    mkdir(out.c_str(), 0777);
    if (!WriteSeeds(out + "/archive", ArchiveSeeds(), true) ||
        !WriteSeeds(out + "/names", NameSeeds(), false)) {
        std::perror("make_corpus");
        return 1;
    }
    return 0;
}
