// Writes seeds for fuzz_zstd into a folder: small libzstd frames of each
// kind, several frames with skippable ones between, each behind a byte that
// picks a way of feeding them.
//   make_zstd_seeds DIR
#include <stdio.h>

#include <string>

#include "support/zstd_frames.h"

using namespace zstd_frames;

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
        fprintf(stderr, "usage: make_zstd_seeds DIR\n");
        return 2;
    }
    const std::string inputs[] = {Text(3000, 1),
                                  Records(2000, 2) + Text(1000, 3),
                                  Runs(4000, 4),
                                  RandomBytes(600, 5),
                                  "",
                                  "z"};
    int n = 0;
    for (int level : {1, 3, 9, 19}) {
        for (const std::string& input : inputs) {
            Params p;
            p.level = level;
            p.window_log = 10 + level % 3;
            p.checksum = level & 1;
            p.known_size = level != 9;
            // Some with their windows given one byte short first.
            const int feed = (n % 3 == 0 ? 0 : n % 64) | (n % 4 == 1 ? 64 : 0);
            Write(argv[1], n, static_cast<char>(feed), Compress(input, p));
            ++n;
        }
    }
    Params p;
    Write(argv[1], n++, 0,
          Compress(Text(500, 6), p) + Skippable("meta", 2) + Compress(Records(700, 7), p) +
              Skippable(""));
    // Blocks that reuse the previous block's tables and Huffman tree.
    p.level = 19;
    p.window_log = 10;
    Write(argv[1], n++, 5, Compress(Text(20000, 8), p));
    return 0;
}
