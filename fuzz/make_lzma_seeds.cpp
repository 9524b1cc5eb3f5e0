// Writes seeds for fuzz_lzma into a folder: small streams of liblzma's of
// each kind (properties, stored chunks, both filters, tiny dictionaries),
// several streams in a row, and streams with resets in their middle, each
// behind a byte that picks a way of feeding them.
//   make_lzma_seeds DIR
#include <stdio.h>

#include <string>
#include <vector>

#include "support/lzma_streams.h"

using namespace lzma_streams;

static void Write(const std::string& dir, int n, char feed, const std::string& stream) {
    std::string path = dir + "/seed-" + std::to_string(n);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        perror(path.c_str());
        return;
    }
    fputc(feed, f);
    fwrite(stream.data(), 1, stream.size(), f);
    fclose(f);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_lzma_seeds DIR\n");
        return 2;
    }
    const std::string inputs[] = {Text(3000, 1),
                                  Records(2000, 2) + Text(1000, 3),
                                  Runs(4000, 4),
                                  RandomBytes(600, 5) + Text(200, 5),
                                  "",
                                  "z"};
    int n = 0;
    for (unsigned kind = 0; kind < 6; ++kind) {
        for (const std::string& input : inputs) {
            Settings s;
            s.preset = kind % 2 ? 0 : 6;
            s.lc = kind % 5;
            s.lp = kind == 2 ? 0 : kind % 3 == 0 ? 0 : 4 - s.lc;
            s.pb = kind % 4;
            s.dictionary = kind < 3 ? 4096 : 4096 * 3 + 16;
            s.branch = kind % (LZMA_BRANCH_LAST + 1);
            Write(argv[1], n, static_cast<char>(n % 3 == 0 ? 0 : n % 64), Stream(input, s));
            ++n;
        }
    }
    Settings s;
    s.dictionary = 8192;
    Write(argv[1], n++, 0,
          Stream(Text(500, 6), s) + Header(LZMA_BRANCH_X86, 4096) + '\x00' +
              Stream(Records(700, 7), s));
    // Stored bytes that reset the dictionary, then chunks that take them as
    // their dictionary.
    const std::string stored = Text(1500, 8);
    Settings keeping;
    keeping.dictionary = 8192;
    keeping.preset_dictionary = stored;
    std::string resets = Header(LZMA_BRANCH_NONE, 8192) + StoredChunk(stored, true);
    for (const std::string& chunk : Chunks(RawLzma2(Text(2000, 8), keeping))) resets += chunk;
    Write(argv[1], n++, 7, resets + '\x00');
    return 0;
}
