// The Zstandard decoder behind the container (archive/decoder.h).
#ifndef TINYSFX_ARCHIVE_DECODER_ZSTD_H
#define TINYSFX_ARCHIVE_DECODER_ZSTD_H

#include "archive/decoder.h"
#include "zstd/zstd.h"

struct ZstdDecoder {
    static const ContainerCodec CODEC = CODEC_ZSTD;
    static void Start(unsigned window_log_max) { ZstdInit(window_log_max); }
    static size_t WindowNeed(size_t window) { return ZstdWindowNeed(window); }
    static void SetWindow(unsigned char* window, size_t capacity) {
        ZstdSetWindow(window, capacity);
    }
    static DecoderStep Step(const unsigned char* in, size_t available, size_t* used, size_t* need,
                            const unsigned char** data, size_t* size) {
        ZstdSpan out;
        switch (ZstdDecode(in, available, used, need, &out)) {
            case ZSTD_NEED_INPUT:
                return DECODER_NEED_INPUT;
            case ZSTD_NEED_WINDOW:
                return DECODER_NEED_WINDOW;
            case ZSTD_PRODUCED:
                *data = out.data;
                *size = out.size;
                return DECODER_PRODUCED;
            case ZSTD_FRAME_END:
                return DECODER_FRAME_END;
            case ZSTD_DAMAGED:
                break;
        }
        return DECODER_DAMAGED;
    }
};

#endif
