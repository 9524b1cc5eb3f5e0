/* Helpers for bench/run.sh: deterministic workloads, and starting a program
 * under a chosen word 0 without a shell in between (for peak RSS figures).
 *
 *   gen big FILE MIB SEED            MIB MiB of incompressible bytes
 *   gen small DIR FILES DIRS SEED    FILES files of 1..8 KiB in DIRS folders
 *   gen exec-as WORD0 PROGRAM [ARG...]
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
    fprintf(stderr,
            "usage: gen big FILE MIB SEED | gen small DIR FILES DIRS SEED |"
            " gen exec-as WORD0 PROGRAM [ARG...]\n");
    return 2;
}
