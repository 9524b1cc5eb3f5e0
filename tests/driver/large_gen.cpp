// Writes an archive holding one file "big" of SIZE bytes to standard output,
// without storing it anywhere: byte i of the data is (i * 131 + i / 65536)
// mod 256, so a reader can check any offset.
//   large_gen SIZE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "support/archive_bytes.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    uint64_t size = strtoull(argv[1], nullptr, 10);
    std::string head =
        archive_bytes::Signature() + archive_bytes::Header('F', "big") + archive_bytes::Le(size, 8);
    if (write(1, head.data(), head.size()) != static_cast<ssize_t>(head.size())) return 1;
    static unsigned char block[1 << 20];
    for (uint64_t at = 0; at < size;) {
        size_t n = size - at < sizeof block ? static_cast<size_t>(size - at) : sizeof block;
        for (size_t i = 0; i < n; ++i)
            block[i] = static_cast<unsigned char>((at + i) * 131 + (at + i) / 65536);
        for (size_t done = 0; done < n;) {
            ssize_t w = write(1, block + done, n - done);
            if (w <= 0) return 1;
            done += static_cast<size_t>(w);
        }
        at += n;
    }
    return 0;
}
