#include "base/crc32c.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define CRC32C_X86 1
#elif defined(__aarch64__)
#define CRC32C_ARM 1
#endif

// Built at first use: the extractor runs no static initialisers, and a
// table in the program's file would cost 1 KiB of every stub.
static uint32_t Table[256];
static bool TableBuilt;

// 0 unknown, 1 hardware, 2 table.
static int Method;
static unsigned long ArmCaps;
static bool TableOnly;

void Crc32cSetHardwareCaps(unsigned long aarch64_hwcap) {
    ArmCaps = aarch64_hwcap;
    Method = 0;
}

void Crc32cUseTableOnly(bool table_only) {
    TableOnly = table_only;
    Method = 0;
}

static void BuildTable() {
    for (uint32_t i = 0; i < 256; ++i) Table[i] = Crc32cByteStep(i);
    TableBuilt = true;
}

static uint32_t UpdateTable(uint32_t crc, const unsigned char* p, size_t size) {
    if (!TableBuilt) BuildTable();
    while (size--) crc = (crc >> 8) ^ Table[(crc ^ *p++) & 0xFF];
    return crc;
}

#if CRC32C_X86
#if defined(__x86_64__)
typedef uint64_t Word;
#define CRC_WORD(c, w) static_cast<uint32_t>(__builtin_ia32_crc32di(c, w))
#else
typedef uint32_t Word;
#define CRC_WORD(c, w) __builtin_ia32_crc32si(c, w)
#endif
#define CRC_BYTE(c, b) __builtin_ia32_crc32qi(c, b)
#define CRC_TARGET __attribute__((target("sse4.2")))

static bool HardwarePresent() {
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSE4_2);
}
#elif CRC32C_ARM
typedef uint64_t Word;
#define CRC_WORD(c, w) __builtin_aarch64_crc32cx(c, w)
#define CRC_BYTE(c, b) __builtin_aarch64_crc32cb(c, b)
#define CRC_TARGET __attribute__((target("+crc")))

// HWCAP_CRC32 in the system's hardware capability bits.
static bool HardwarePresent() { return (ArmCaps & (1ul << 7)) != 0; }
#endif

#ifdef CRC_TARGET
// The product of two polynomials modulo the CRC's, in the reflected form
// (the top bit is x^0): moves a CRC value past that many zero bits.
static uint32_t MultiplyModulo(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
        if (a & bit) product ^= b;
        b = (b >> 1) ^ (CRC32C_POLYNOMIAL & (0u - (b & 1)));
    }
    return product;
}

// The processor's CRC instruction has a latency of several cycles but takes
// a new one every cycle, so long runs are cut into three lanes computed side
// by side and joined: a lane's value is moved past the next lane's bytes (a
// multiplication by x^(8 * LANE)) and added to it. Three lanes fill the
// extractor's 64 KiB buffer, which is checked in one piece, but for 16 bytes.
static const size_t LANE = 21840;
static uint32_t LaneShift;  // x^(8 * LANE) modulo the polynomial; 0 until known

static inline Word LoadWord(const unsigned char* p) {
    Word word;
    __builtin_memcpy(&word, p, sizeof word);
    return word;
}

CRC_TARGET static uint32_t UpdateHardware(uint32_t crc, const unsigned char* p, size_t size) {
    if (size >= 3 * LANE && LaneShift == 0) {
        // LANE zero bytes moved x^0 (the reflected 1) to x^(8 * LANE).
        uint32_t shift = 1u << 31;
        for (size_t i = 0; i < LANE; i += sizeof(Word)) shift = CRC_WORD(shift, 0);
        LaneShift = shift;
    }
    for (; size >= 3 * LANE; size -= 3 * LANE, p += 3 * LANE) {
        uint32_t b = 0, c = 0;
        for (size_t i = 0; i < LANE; i += sizeof(Word)) {
            crc = CRC_WORD(crc, LoadWord(p + i));
            b = CRC_WORD(b, LoadWord(p + LANE + i));
            c = CRC_WORD(c, LoadWord(p + 2 * LANE + i));
        }
        crc = MultiplyModulo(MultiplyModulo(crc, LaneShift) ^ b, LaneShift) ^ c;
    }
    for (; size >= sizeof(Word); size -= sizeof(Word), p += sizeof(Word))
        crc = CRC_WORD(crc, LoadWord(p));
    while (size--) crc = CRC_BYTE(crc, *p++);
    return crc;
}
#else
static uint32_t UpdateHardware(uint32_t crc, const unsigned char* p, size_t size) {
    return UpdateTable(crc, p, size);
}
static bool HardwarePresent() { return false; }
#endif

bool Crc32cUsesHardware() {
    if (Method == 0) Method = !TableOnly && HardwarePresent() ? 1 : 2;
    return Method == 1;
}

uint32_t Crc32cUpdate(uint32_t running, const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    return Crc32cUsesHardware() ? UpdateHardware(running, p, size) : UpdateTable(running, p, size);
}
