#include "archive/crc32c.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define CRC32C_X86 1
#elif defined(__aarch64__)
#define CRC32C_ARM 1
#endif

// Reflected polynomial 0x1EDC6F41.
static const uint32_t POLYNOMIAL = 0x82F63B78u;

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
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (POLYNOMIAL & (0u - (c & 1)));
        Table[i] = c;
    }
    TableBuilt = true;
}

static uint32_t UpdateTable(uint32_t crc, const unsigned char* p, size_t size) {
    if (!TableBuilt) BuildTable();
    while (size--) crc = (crc >> 8) ^ Table[(crc ^ *p++) & 0xFF];
    return crc;
}

#if CRC32C_X86
__attribute__((target("sse4.2"))) static uint32_t UpdateHardware(uint32_t crc,
                                                                 const unsigned char* p,
                                                                 size_t size) {
#if defined(__x86_64__)
    uint64_t c = crc;
    for (; size >= 8; size -= 8, p += 8) {
        uint64_t word;
        __builtin_memcpy(&word, p, 8);
        c = __builtin_ia32_crc32di(c, word);
    }
    crc = static_cast<uint32_t>(c);
#endif
    for (; size >= 4; size -= 4, p += 4) {
        uint32_t word;
        __builtin_memcpy(&word, p, 4);
        crc = __builtin_ia32_crc32si(crc, word);
    }
    while (size--) crc = __builtin_ia32_crc32qi(crc, *p++);
    return crc;
}

static bool HardwarePresent() {
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSE4_2);
}
#elif CRC32C_ARM
__attribute__((target("+crc"))) static uint32_t UpdateHardware(uint32_t crc, const unsigned char* p,
                                                               size_t size) {
    for (; size >= 8; size -= 8, p += 8) {
        uint64_t word;
        __builtin_memcpy(&word, p, 8);
        crc = __builtin_aarch64_crc32cx(crc, word);
    }
    while (size--) crc = __builtin_aarch64_crc32cb(crc, *p++);
    return crc;
}

// HWCAP_CRC32 in the system's hardware capability bits.
static bool HardwarePresent() { return (ArmCaps & (1ul << 7)) != 0; }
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
