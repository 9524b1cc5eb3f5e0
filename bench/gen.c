/* Helpers for bench/run.sh: deterministic workloads, and starting a program
 * under a chosen word 0 without a shell in between (for peak RSS figures).
 *
 *   gen big FILE MIB SEED            MIB MiB of incompressible bytes
 *   gen small DIR FILES DIRS SEED    FILES files of 1..8 KiB in DIRS folders
 *   gen exec-as WORD0 PROGRAM [ARG...]
 *   gen frames FILE OUT              the Zstandard frames of the compressed
 *                                    archive in FILE (a program or a bare
 *                                    archive mksfx made), put together in OUT
 *   gen deep FILE DEPTH FILES        a stored bare archive of two chains of
 *                                    DEPTH folders, one after the other,
 *                                    then FILES files at the
 *                                    bottom of one chain and the other in
 *                                    turns: names as deep as entries go, the
 *                                    work of an extractor that walks each
 *                                    name from its destination
 *   gen deep-one FILE DEPTH FILES    the same chains, and the same files all
 *                                    at the bottom of the first: the names
 *                                    in one folder, against which the turns
 *                                    are measured
 *   gen floor ARCHIVE DEST           the floor of extraction: the files and
 *                                    folders of a stored bare archive made
 *                                    with a bare open/write/futimens/close
 *                                    loop and a 1 MiB buffer, with none of
 *                                    unsfx's checks (no envelope, checksum,
 *                                    name rules or link-safe walk)
 *
 * The bytes come from splitmix64 seeded by SEED: the same on every machine.
 * Built static where the C library allows, so that as the parent of a measured
 * program it adds next to nothing to the peak RSS that wait4 reports. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static uint64_t state;

static uint64_t next_word(void) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

static void fill(unsigned char* buffer, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t w = next_word();
        memcpy(buffer + i, &w, 8);
    }
    if (i < count) {
        uint64_t w = next_word();
        memcpy(buffer + i, &w, count - i);
    }
}

static int write_all(int fd, const unsigned char* data, size_t count) {
    while (count) {
        ssize_t n = write(fd, data, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        data += n;
        count -= (size_t)n;
    }
    return 0;
}

static int make_big(const char* path, unsigned long mib, uint64_t seed) {
    static unsigned char buffer[1 << 20];
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) { perror(path); return 1; }
    state = seed;
    for (unsigned long i = 0; i < mib; ++i) {
        fill(buffer, sizeof buffer);
        if (write_all(fd, buffer, sizeof buffer)) { perror(path); return 1; }
    }
    return close(fd) ? 1 : 0;
}

static int make_small(const char* root, unsigned long files, unsigned long dirs, uint64_t seed) {
    static unsigned char buffer[8192];
    char path[4096];
    state = seed;
    if (mkdir(root, 0755) && errno != EEXIST) { perror(root); return 1; }
    for (unsigned long d = 0; d < dirs; ++d) {
        snprintf(path, sizeof path, "%s/d%03lu", root, d);
        if (mkdir(path, 0755) && errno != EEXIST) { perror(path); return 1; }
    }
    for (unsigned long f = 0; f < files; ++f) {
        size_t size = 1024 + (size_t)(next_word() % (8192 - 1024 + 1));
        fill(buffer, size);
        snprintf(path, sizeof path, "%s/d%03lu/f%05lu.bin", root, f % dirs, f);
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write_all(fd, buffer, size) || close(fd)) { perror(path); return 1; }
    }
    return 0;
}

/* A compressed archive: the compressed signature B7 5A 53 B7, then chunks,
 * each a 3-byte length (7-bit groups, least significant first, top bits
 * set) and that many bytes of frames, up to a length of 0 and a 5-byte
 * check, the CRC-32C of every byte after the signature up to the end header
 * included. The first signature whose chunks end in a matching check is the
 * archive's (an extractor in front may hold those four bytes too). */
static uint32_t crc32c(const unsigned char* p, size_t n) {
    static uint32_t table[256];
    if (!table[1])
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
            table[i] = c;
        }
    uint32_t c = 0xFFFFFFFFu;
    while (n--) c = table[(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

static int groups(const unsigned char* p, int bytes, uint64_t* value) {
    uint64_t v = 0;
    for (int i = bytes; i-- > 0;) {
        if (!(p[i] & 0x80)) return -1;
        v = (v << 7) | (p[i] & 0x7F);
    }
    *value = v;
    return 0;
}

static int extract_frames(const char* path, const char* out_path) {
    int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st)) { perror(path); return 1; }
    size_t size = (size_t)st.st_size;
    const unsigned char* data = size ? mmap(0, size, PROT_READ, MAP_PRIVATE, fd, 0) : 0;
    if (size && data == MAP_FAILED) { perror(path); return 1; }
    for (size_t at = 0; at + 4 <= size; ++at) {
        if (data[at] != 0xB7 || data[at + 1] != 0x5A || data[at + 2] != 0x53 || data[at + 3] != 0xB7)
            continue;
        size_t q = at + 4;
        uint64_t length = 1, check;
        while (q + 3 <= size && groups(data + q, 3, &length) == 0 && length) {
            q += 3 + length;
        }
        if (length || q + 8 > size || groups(data + q + 3, 5, &check) ||
            check != crc32c(data + at + 4, q + 3 - (at + 4)))
            continue;
        int out = open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) { perror(out_path); return 1; }
        for (size_t c = at + 4; c < q;) {
            groups(data + c, 3, &length);
            if (write_all(out, data + c + 3, (size_t)length)) { perror(out_path); return 1; }
            c += 3 + length;
        }
        return close(out) ? 1 : 0;
    }
    fprintf(stderr, "gen: %s: no compressed archive\n", path);
    return 1;
}

/* The floor: what extracting a stored archive costs at least on this
 * machine. Names are used as they stand ('\\' made '/'), below DEST. */
static unsigned char floor_buffer[1 << 20];
static size_t floor_at, floor_end;
static int floor_in;

static int floor_fill(size_t want) { /* at least `want` bytes at floor_at */
    if (floor_end - floor_at >= want) return 1;
    memmove(floor_buffer, floor_buffer + floor_at, floor_end - floor_at);
    floor_end -= floor_at;
    floor_at = 0;
    while (floor_end < want) {
        ssize_t n = read(floor_in, floor_buffer + floor_end, sizeof floor_buffer - floor_end);
        if (n <= 0) return 0;
        floor_end += (size_t)n;
    }
    return 1;
}

static int floor_extract(const char* archive, const char* dest) {
    floor_in = open(archive, O_RDONLY | O_CLOEXEC);
    mkdir(dest, 0755);
    int root = open(dest, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (floor_in < 0 || root < 0) { perror("floor"); return 1; }
    /* The entries begin after the first signature. */
    if (!floor_fill(16)) return 1;
    for (;; ++floor_at) {
        if (!floor_fill(4)) { fprintf(stderr, "floor: no signature\n"); return 1; }
        if (memcmp(floor_buffer + floor_at, "ShAr", 4) == 0) break;
    }
    floor_at += 4;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
    char name[65536];
    while (floor_fill(3)) {
        unsigned char type = floor_buffer[floor_at];
        if (type != 'F' && type != 'D') break;
        size_t length = floor_buffer[floor_at + 1] | (size_t)floor_buffer[floor_at + 2] << 8;
        floor_at += 3;
        if (!floor_fill(length + (type == 'F' ? 8 : 0))) return 1;
        for (size_t i = 0; i < length; ++i) {
            char c = (char)floor_buffer[floor_at + i];
            name[i] = c == '\\' ? '/' : c;
        }
        name[length] = 0;
        floor_at += length;
        if (type == 'D') {
            mkdirat(root, name, 0755);
            continue;
        }
        uint64_t size = 0;
        for (int i = 7; i >= 0; --i) size = size << 8 | floor_buffer[floor_at + i];
        floor_at += 8;
        int fd = openat(root, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) { perror(name); return 1; }
        while (size > 0) {
            if (!floor_fill(1)) return 1;
            size_t n = floor_end - floor_at;
            if (n > size) n = (size_t)size;
            if (write(fd, floor_buffer + floor_at, n) != (ssize_t)n) { perror(name); return 1; }
            floor_at += n;
            size -= n;
        }
        futimens(fd, times);
        close(fd);
    }
    return 0;
}

static void put_entry(FILE* out, char type, const char* name, size_t length, const char* data,
                      uint64_t size) {
    unsigned char header[3] = {(unsigned char)type, (unsigned char)length,
                               (unsigned char)(length >> 8)};
    fwrite(header, 1, 3, out);
    fwrite(name, 1, length, out);
    if (type != 'F') return;
    unsigned char field[8];
    for (int i = 0; i < 8; ++i) field[i] = (unsigned char)(size >> (8 * i));
    fwrite(field, 1, 8, out);
    fwrite(data, 1, size, out);
}

static int make_deep(const char* path, unsigned depth, unsigned files, int turns) {
    if (2 * depth + 16 > 65535) {
        fprintf(stderr, "gen deep: at most %u folders deep\n", (65535 - 16) / 2);
        return 2;
    }
    FILE* out = fopen(path, "wb");
    if (!out) {
        perror(path);
        return 1;
    }
    fwrite("\x53\x68\x41\x72", 1, 4, out);
    static char chains[2][65536];
    for (int c = 0; c < 2; ++c) {
        for (unsigned d = 0; d < depth; ++d) {
            if (d) chains[c][2 * d - 1] = '/';
            chains[c][2 * d] = (char)('a' + c);
            put_entry(out, 'D', chains[c], 2 * d + 1, 0, 0);
        }
    }
    for (unsigned i = 0; i < files; ++i) {
        char* name = chains[turns ? i % 2 : 0];
        size_t length = (size_t)(2 * depth - 1);
        length += (size_t)sprintf(name + length, "/f%u", i);
        put_entry(out, 'F', name, length, "x", 1);
    }
    return fclose(out) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc >= 5 && strcmp(argv[1], "big") == 0)
        return make_big(argv[2], strtoul(argv[3], 0, 10), strtoull(argv[4], 0, 10));
    if (argc >= 6 && strcmp(argv[1], "small") == 0)
        return make_small(argv[2], strtoul(argv[3], 0, 10), strtoul(argv[4], 0, 10),
                          strtoull(argv[5], 0, 10));
    if (argc >= 4 && strcmp(argv[1], "exec-as") == 0) {
        char* program = argv[3];
        argv[3] = argv[2];
        execv(program, argv + 3);
        perror(program);
        return 127;
    }
    if (argc == 4 && strcmp(argv[1], "frames") == 0) return extract_frames(argv[2], argv[3]);
    if (argc == 4 && strcmp(argv[1], "floor") == 0) return floor_extract(argv[2], argv[3]);
    if (argc == 5 && strcmp(argv[1], "deep") == 0)
        return make_deep(argv[2], strtoul(argv[3], 0, 10), strtoul(argv[4], 0, 10), 1);
    if (argc == 5 && strcmp(argv[1], "deep-one") == 0)
        return make_deep(argv[2], strtoul(argv[3], 0, 10), strtoul(argv[4], 0, 10), 0);
    fprintf(stderr,
            "usage: gen big FILE MIB SEED | gen small DIR FILES DIRS SEED |"
            " gen exec-as WORD0 PROGRAM [ARG...] | gen frames FILE OUT |"
            " gen floor ARCHIVE DEST | gen deep[-one] FILE DEPTH FILES\n");
    return 2;
}
