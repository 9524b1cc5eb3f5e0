// CRC-32C (Castagnoli), with the processor's own instructions where it has
// them (SSE4.2 on x86, the CRC extension on aarch64), chosen at run time,
// and a table built at first use otherwise. Shared by the extractor and the
// packer; needs no C or C++ library.
#ifndef TINYSFX_BASE_CRC32C_H
#define TINYSFX_BASE_CRC32C_H

#include <stddef.h>
#include <stdint.h>

// The reflected polynomial 0x1EDC6F41.
static const uint32_t CRC32C_POLYNOMIAL = 0x82F63B78u;

// One byte's step of the plain bitwise form, for tables and for the
// compiler's own use.
constexpr uint32_t Crc32cByteStep(uint32_t crc) {
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (CRC32C_POLYNOMIAL & (0u - (crc & 1)));
    return crc;
}

// The whole CRC-32C of `size` bytes, bit by bit: worked out by the compiler
// where the bytes are known (the preamble's check).
constexpr uint32_t Crc32cBitwise(const unsigned char* p, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = Crc32cByteStep(crc ^ p[i]);
    return crc ^ 0xFFFFFFFFu;
}

// Feeds `size` bytes into a running value. Start with CRC32C_START and
// finish with Crc32cFinish:
//   uint32_t c = CRC32C_START; c = Crc32cUpdate(c, p, n); ... Crc32cFinish(c)
static const uint32_t CRC32C_START = 0xFFFFFFFFu;
uint32_t Crc32cUpdate(uint32_t running, const void* data, size_t size);
static inline uint32_t Crc32cFinish(uint32_t running) { return running ^ 0xFFFFFFFFu; }

// The whole CRC-32C of `size` bytes.
static inline uint32_t Crc32c(const void* data, size_t size) {
    return Crc32cFinish(Crc32cUpdate(CRC32C_START, data, size));
}

// Whether the processor's instructions are used; on aarch64 the system
// tells (its hardware capability bits), so the caller passes them once
// before the first update. Forcing the table lets tests compare both.
void Crc32cSetHardwareCaps(unsigned long aarch64_hwcap);
void Crc32cUseTableOnly(bool table_only);
bool Crc32cUsesHardware();

#endif
