// The LZMA decoder behind the container (archive/decoder.h).
#ifndef TINYSFX_ARCHIVE_DECODER_LZMA_H
#define TINYSFX_ARCHIVE_DECODER_LZMA_H

#include "archive/decoder.h"
#include "lzma/lzma.h"

struct LzmaDecoder {
    static const ContainerCodec CODEC = CODEC_LZMA;
    static void Start(unsigned window_log_max) { LzmaInit(window_log_max); }
    static size_t WindowNeed(size_t window) { return window + LZMA_WINDOW_SLACK; }
    static void SetWindow(unsigned char* window, size_t capacity) {
        LzmaSetWindow(window, capacity);
    }
    static DecoderStep Step(const unsigned char* in, size_t available, size_t* used, size_t* need,
                            const unsigned char** data, size_t* size) {
        LzmaSpan out;
        switch (LzmaDecode(in, available, used, need, &out)) {
            case LZMA_NEED_INPUT:
                return DECODER_NEED_INPUT;
            case LZMA_NEED_WINDOW:
                return DECODER_NEED_WINDOW;
            case LZMA_PRODUCED:
                *data = out.data;
                *size = out.size;
                return DECODER_PRODUCED;
            case LZMA_FRAME_END:
                return DECODER_FRAME_END;
            case LZMA_DAMAGED:
                break;
        }
        return DECODER_DAMAGED;
    }
};

#endif
