// Streams and LZMA2 chunks: a stream's header, then chunks, each a control
// byte and its sizes, of LZMA data or of bytes stored as they are, up to
// the end chunk. The chunks say when the dictionary, the LZMA state and the
// properties start afresh. What they decode goes through the stream's
// branch filter, if it has one.
#include "lzma/internal.h"

#ifdef LZMA_COVERAGE
unsigned long LzmaEvents[LZMA_EV_COUNT];
#endif

LzmaState g_lzma;

enum Phase : unsigned char {
    PHASE_HEADER,   // a stream's header is next
    PHASE_CHUNK,    // a chunk's control byte is next
    PHASE_LZMA,     // inside an LZMA chunk
    PHASE_STORED,   // inside a chunk of stored bytes
    PHASE_END,      // after the end chunk: the filter's last bytes go out, then the end
    PHASE_DAMAGED,  // until LzmaInit
};

// LZMA2's control byte: 0 ends the stream; 1 and 2 are stored bytes, 1
// resetting the dictionary; from 0x80 on, an LZMA chunk, bits 5 and 6
// saying what starts afresh, and bits 0 to 4 the top of its size less one.
static const unsigned CONTROL_END = 0x00;
static const unsigned CONTROL_STORED_RESET = 0x01;
static const unsigned CONTROL_STORED = 0x02;
static const unsigned CONTROL_LZMA = 0x80;
static const unsigned CONTROL_STATE_RESET = 0xA0;
static const unsigned CONTROL_NEW_PROPERTIES = 0xC0;
static const unsigned CONTROL_DICTIONARY_RESET = 0xE0;
static const unsigned STORED_HEADER_SIZE = 3;
static const unsigned LZMA_HEADER_MIN = 5;  // 6 with properties
// The range coder's start: a zero byte, then the code's 4 bytes.
static const unsigned CODER_START_SIZE = 5;

static inline uint32_t Big16(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

void LzmaInit(unsigned dictionary_log_max) {
    LzmaState& s = LzmaGlobal();
    s.ring = nullptr;
    s.capacity = 0;
    s.dictionary_max = dictionary_log_max >= 32 ? 0xFFFFFFFFu : 1u << dictionary_log_max;
    s.phase = PHASE_HEADER;
    s.filter_have = s.filter_given = 0;
    s.branch = LZMA_BRANCH_NONE;
}

void LzmaSetWindow(unsigned char* window, size_t capacity) {
    LzmaState& s = LzmaGlobal();
    s.ring = window;
    s.capacity = capacity;
}

// Takes a stream's header: false when it is damaged.
static bool StartStream(const unsigned char* header) {
    LzmaState& s = LzmaGlobal();
    const uint32_t dictionary =
        static_cast<uint32_t>(header[1]) | static_cast<uint32_t>(header[2]) << 8 |
        static_cast<uint32_t>(header[3]) << 16 | static_cast<uint32_t>(header[4]) << 24;
    if (header[0] > LZMA_BRANCH_LAST || dictionary < LZMA_DICTIONARY_MIN) {
        LZMA_EVENT(LZMA_EV_BAD_HEADER);
        return false;
    }
    if (dictionary > s.dictionary_max) {
        LZMA_EVENT(LZMA_EV_OVER_CAP);
        return false;
    }
    s.dictionary = dictionary;
    s.branch = header[0];
    return true;
}

// Takes the chunk whose header is at `in`, `have` bytes being there:
// `*header` is its size (with an LZMA chunk's range coder start), or 0 when
// more must be there first (`*need` then says how much; an LZMA chunk is
// decoded in place, so its payload too). False when it is damaged.
static bool StartChunk(const unsigned char* in, size_t have, size_t* header, size_t* need) {
    LzmaState& s = LzmaGlobal();
    const unsigned control = in[0];
    const bool reset = control == CONTROL_STORED_RESET || control >= CONTROL_DICTIONARY_RESET;
    if (control > CONTROL_STORED && control < CONTROL_LZMA) {
        LZMA_EVENT(LZMA_EV_BAD_CONTROL);
        return false;
    }
    if (!reset && s.need_reset) {
        LZMA_EVENT(LZMA_EV_NO_RESET);
        return false;
    }
    const bool stored = control < CONTROL_LZMA;
    const bool properties = control >= CONTROL_NEW_PROPERTIES;
    size_t size = stored ? STORED_HEADER_SIZE : LZMA_HEADER_MIN + properties;
    *header = 0;
    if (have >= size && !stored) size += Big16(in + 3) + 1;
    if (have < size) {
        *need = size;
        return true;
    }
    if (stored) {
        // Stored bytes go into the dictionary as they come.
        LZMA_EVENT(LZMA_EV_CHUNK_UNCOMPRESSED);
        s.unpacked_left = Big16(in + 1) + 1;
        s.phase = PHASE_STORED;
        *header = STORED_HEADER_SIZE;
    } else {
        LZMA_EVENT(LZMA_EV_CHUNK_LZMA);
        if (properties) {
            // lc, lp and pb in one byte: (pb * 5 + lp) * 9 + lc.
            unsigned byte = in[5];
            const unsigned lc = byte % 9;
            byte /= 9;
            const unsigned lp = byte % 5;
            if (byte / 5 > 4 || lc + lp > 4) {
                LZMA_EVENT(LZMA_EV_BAD_PROPERTIES);
                return false;
            }
            LZMA_EVENT(LZMA_EV_NEW_PROPERTIES);
            s.lc = lc;
            s.lp = lp;
            s.pb = byte / 5;
            s.need_properties = false;
        } else if (s.need_properties) {
            LZMA_EVENT(LZMA_EV_NO_PROPERTIES);
            return false;
        }
        if (control >= CONTROL_STATE_RESET) {
            LZMA_EVENT(LZMA_EV_STATE_RESET);
            LzmaResetCoder();
        }
        // The range coder starts with a zero byte and the code's 4 bytes.
        const unsigned char* coder = in + LZMA_HEADER_MIN + properties;
        const uint32_t packed = Big16(in + 3) + 1;
        if (packed < CODER_START_SIZE || coder[0] != 0) {
            LZMA_EVENT(LZMA_EV_BAD_FIRST_BYTE);
            return false;
        }
        s.range = 0xFFFFFFFFu;
        s.code = static_cast<uint32_t>(coder[1]) << 24 | static_cast<uint32_t>(coder[2]) << 16 |
                 static_cast<uint32_t>(coder[3]) << 8 | coder[4];
        s.unpacked_left = (static_cast<uint32_t>(control & 0x1F) << 16) + Big16(in + 1) + 1;
        s.packed_left = packed - CODER_START_SIZE;
        s.phase = PHASE_LZMA;
        *header = LZMA_HEADER_MIN + properties + CODER_START_SIZE;
    }
    if (reset) {
        LZMA_EVENT(LZMA_EV_DICTIONARY_RESET);
        s.total = 0;
        s.need_reset = false;
        // The next LZMA chunk sets properties (this one did, if LZMA).
        s.need_properties = stored;
    }
    return true;
}

// Makes the `size` bytes decoded at the ring's `from` ready to hand out:
// as they are, or through the stream's filter. False when the filter holds
// them all back for now.
static bool Emit(size_t from, size_t size, LzmaSpan* out) {
    LzmaState& s = LzmaGlobal();
    out->data = s.ring + from;
    out->size = size;
    if (s.branch == LZMA_BRANCH_NONE) return true;
    unsigned char* area = s.ring + s.ring_size;
    s.filter_have -= s.filter_given;
    for (size_t i = 0; i < s.filter_have; ++i) area[i] = area[s.filter_given + i];
    __builtin_memcpy(area + s.filter_have, s.ring + from, size);
    s.filter_have += size;
    const size_t done =
        s.branch == LZMA_BRANCH_X86     ? LzmaUnfilterX86(area, s.filter_have, s.filter_at)
        : s.branch == LZMA_BRANCH_ARM64 ? LzmaUnfilterArm64(area, s.filter_have, s.filter_at)
                                        : LzmaUnfilterArmThumb(area, s.filter_have, s.filter_at);
    s.filter_given = done;
    s.filter_at += static_cast<uint32_t>(done);
    out->data = area;
    out->size = done;
    return done != 0;
}

LzmaResult LzmaDecode(const unsigned char* in, size_t available, size_t* used, size_t* need,
                      LzmaSpan* out) {
    LzmaState& s = LzmaGlobal();
    const unsigned char* p = in;
    const unsigned char* const end = in + available;
    LzmaResult result = LZMA_NEED_INPUT;
    *need = 0;
    for (;;) {
        const size_t have = static_cast<size_t>(end - p);
        const unsigned phase = s.phase;
        if (phase == PHASE_DAMAGED) {
            result = LZMA_DAMAGED;
            break;
        }
        if (phase == PHASE_HEADER) {
            if (have < LZMA_HEADER_SIZE) {
                *need = LZMA_HEADER_SIZE;
                break;
            }
            if (!StartStream(p)) {
                s.phase = PHASE_DAMAGED;
                continue;
            }
            const size_t wanted = static_cast<size_t>(s.dictionary) + LZMA_WINDOW_SLACK;
            if (s.ring == nullptr || s.capacity < wanted) {
                *need = wanted;
                result = LZMA_NEED_WINDOW;
                break;
            }
            LZMA_EVENT(LZMA_EV_STREAM);
            s.ring_size = s.capacity - LZMA_FILTER_AREA;
            s.pos = 0;
            s.need_reset = s.need_properties = true;
            s.filter_have = s.filter_given = 0;
            s.filter_at = 0;
            s.x86_last = 0u - 5;
            s.x86_history = 0;
            s.phase = PHASE_CHUNK;
            p += LZMA_HEADER_SIZE;
            continue;
        }
        if (phase == PHASE_END) {
            // The last few bytes, which no instruction the filter converts
            // could start in, go out as they are.
            if (s.filter_have != s.filter_given) {
                out->data = s.ring + s.ring_size + s.filter_given;
                out->size = s.filter_have - s.filter_given;
                s.filter_given = s.filter_have;
                result = LZMA_PRODUCED;
                break;
            }
            s.phase = PHASE_HEADER;
            result = LZMA_FRAME_END;
            break;
        }
        if (phase == PHASE_CHUNK) {
            if (have == 0) {
                *need = 1;
                break;
            }
            if (*p == CONTROL_END) {
                ++p;
                s.phase = PHASE_END;
                continue;
            }
            size_t header;
            if (!StartChunk(p, have, &header, need)) {
                s.phase = PHASE_DAMAGED;
                continue;
            }
            if (header == 0) break;
            p += header;
            continue;
        }

        // Inside a chunk: decode up to the ring's end, the chunk's end, or
        // what the filter's area has room for.
        if (s.pos == s.ring_size) {
            LZMA_EVENT(LZMA_EV_WINDOW_WRAP);
            s.pos = 0;
        }
        const size_t from = s.pos;
        size_t limit = s.ring_size - from;
        if (limit > s.unpacked_left) limit = s.unpacked_left;
        const size_t room = LZMA_FILTER_AREA - (s.filter_have - s.filter_given);
        if (s.branch != LZMA_BRANCH_NONE && limit > room) limit = room;
        if (phase == PHASE_STORED) {
            if (have == 0) {
                *need = 1;
                break;
            }
            if (limit > have) limit = have;
            __builtin_memcpy(s.ring + from, p, limit);
            p += limit;
            s.pos += limit;
            s.total += limit;
        } else {
            if (have < s.packed_left) {
                *need = s.packed_left;
                break;
            }
            size_t taken;
            bool ok = LzmaDecodeSymbols(p, s.packed_left, &taken, from + limit);
            p += taken;
            s.packed_left -= static_cast<uint32_t>(taken);
            if (ok && s.unpacked_left == s.pos - from) {
                // The chunk ends with its last symbol, and its coder with
                // its last byte (after normalizing once more), at code 0.
                if (s.range < (1u << 24) && s.packed_left != 0) {
                    s.code = (s.code << 8) | *p++;
                    s.range <<= 8;
                    --s.packed_left;
                }
                ok = s.pending == 0 && s.range >= (1u << 24) && s.packed_left == 0 && s.code == 0;
                if (!ok)
                    LZMA_EVENT(s.pending != 0         ? LZMA_EV_MATCH_OVERRUN
                               : s.range < (1u << 24) ? LZMA_EV_INPUT_OVERRUN
                               : s.packed_left != 0   ? LZMA_EV_INPUT_LEFT
                                                      : LZMA_EV_UNFINISHED);
            }
            if (!ok) {
                s.phase = PHASE_DAMAGED;
                continue;
            }
        }
        const size_t made = s.pos - from;
        s.unpacked_left -= static_cast<uint32_t>(made);
        if (s.unpacked_left == 0) s.phase = PHASE_CHUNK;
        if (Emit(from, made, out)) {
            result = LZMA_PRODUCED;
            break;
        }
    }
    *used = static_cast<size_t>(p - in);
    return result;
}
