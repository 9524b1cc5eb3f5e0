// What the container asks of a decoder, whichever codec it is. Each codec's
// glue (archive/decoder_zstd.h, archive/decoder_lzma.h) is a type with the
// four calls below; a program's build writes the list of those it links
// (archive/linked_decoders.h.in), so that a stub carries only the decoder
// its archives use and the container names none of them. Every call
// through the list is a direct one.
#ifndef TINYSFX_ARCHIVE_DECODER_H
#define TINYSFX_ARCHIVE_DECODER_H

#include <stddef.h>

#include "archive/container.h"

// What one step of a decoder made.
enum DecoderStep {
    DECODER_NEED_INPUT,   // more input, at least `*need` bytes of it
    DECODER_NEED_WINDOW,  // a window of `*need` bytes first
    DECODER_PRODUCED,     // bytes at `*data`, `*size` of them
    DECODER_FRAME_END,    // a frame or stream has ended whole
    DECODER_DAMAGED,
};

// The decoders `Decoders...` (each a glue type: its CODEC, and Start,
// WindowNeed, SetWindow and Step), looked up by codec.
template <typename... Decoders>
struct DecoderList {
    // Starts a stream of `codec` whose windows may be up to
    // 2^window_log_max bytes; false when no decoder of it is linked.
    static bool Start(ContainerCodec, unsigned) { return false; }
    // The memory asked for a frame or stream whose header says `window`
    // bytes of window (or dictionary).
    static size_t WindowNeed(ContainerCodec, size_t window) { return window; }
    // The window asked for, of `capacity` bytes.
    static void SetWindow(ContainerCodec, unsigned char*, size_t) {}
    // Decodes from the `available` bytes at `in`; `*used` says how many
    // it took.
    static DecoderStep Step(ContainerCodec, const unsigned char*, size_t, size_t*, size_t*,
                            const unsigned char**, size_t*) {
        return DECODER_DAMAGED;
    }
};

template <typename First, typename... Rest>
struct DecoderList<First, Rest...> {
    typedef DecoderList<Rest...> Others;
    static bool Start(ContainerCodec codec, unsigned window_log_max) {
        if (codec != First::CODEC) return Others::Start(codec, window_log_max);
        First::Start(window_log_max);
        return true;
    }
    static size_t WindowNeed(ContainerCodec codec, size_t window) {
        return codec == First::CODEC ? First::WindowNeed(window)
                                     : Others::WindowNeed(codec, window);
    }
    static void SetWindow(ContainerCodec codec, unsigned char* window, size_t capacity) {
        if (codec == First::CODEC) return First::SetWindow(window, capacity);
        Others::SetWindow(codec, window, capacity);
    }
    static DecoderStep Step(ContainerCodec codec, const unsigned char* in, size_t available,
                            size_t* used, size_t* need, const unsigned char** data, size_t* size) {
        if (codec == First::CODEC) return First::Step(in, available, used, need, data, size);
        return Others::Step(codec, in, available, used, need, data, size);
    }
};

#endif
