// Little-endian numbers of 1 to 8 bytes, byte by byte, on a machine of
// either order: the archive's fields and the codecs' alike.
#ifndef TINYSFX_BASE_LITTLE_ENDIAN_H
#define TINYSFX_BASE_LITTLE_ENDIAN_H

#include <stdint.h>

static inline void EncodeLe(uint64_t value, unsigned char* out, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

static inline uint64_t DecodeLe(const unsigned char* in, unsigned bytes) {
    uint64_t value = 0;
    for (unsigned i = bytes; i-- > 0;) value = (value << 8) | in[i];
    return value;
}

#endif
