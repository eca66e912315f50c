#include "pack/stream_decoders.h"

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_createDCtx_advanced: our own wiping allocator
#include <zstd.h>

#include <lzma.h>

#include <algorithm>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>

#include "pack/decoder_memory.h"

namespace zempa {

namespace {

bool StartsWith(const uint8_t* data, size_t size, std::initializer_list<uint8_t> prefix) {
    return size >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data);
}

class ZstdDecoder final : public StreamDecoder {
public:
    ZstdDecoder()
        : context_(ZSTD_createDCtx_advanced(ZSTD_customMem{ZstdDecoderAlloc, ZstdDecoderFree, nullptr})) {
        if (context_ == nullptr) {
            throw std::bad_alloc();
        }
        Check(ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, ZstdWindowLogMax));
    }
    ~ZstdDecoder() override { ZSTD_freeDCtx(context_); }
    ZstdDecoder(const ZstdDecoder&) = delete;
    ZstdDecoder& operator=(const ZstdDecoder&) = delete;

    // The window limit is a parameter and survives a session reset.
    void Reset() override { Check(ZSTD_DCtx_reset(context_, ZSTD_reset_session_only)); }

    Step Run(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, bool) override {
        ZSTD_inBuffer input{in, inSize, 0};
        ZSTD_outBuffer output{out, outSize, 0};
        // Stops at the end of a frame and reports 0 once it is flushed. With
        // the whole frame given and room for its stated size, zstd decodes
        // straight into `out` without a window of its own.
        const size_t result = Check(ZSTD_decompressStream(context_, &output, &input));
        return {input.pos, output.pos, result == 0};
    }

private:
    static size_t Check(size_t result) {
        if (ZSTD_isError(result)) {
            throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(result));
        }
        return result;
    }

    ZSTD_DCtx* context_;
};

class XzDecoder final : public StreamDecoder {
public:
    XzDecoder() {
        stream_.allocator = &LzmaDecoderAllocator;
        Reset();
    }
    ~XzDecoder() override { lzma_end(&stream_); }
    XzDecoder(const XzDecoder&) = delete;
    XzDecoder& operator=(const XzDecoder&) = delete;

    // Initialising the same stream again keeps its dictionary when the next
    // stream asks for the same size. Without LZMA_CONCATENATED the decoder
    // stops at the end of one stream.
    void Reset() override { Check(lzma_stream_decoder(&stream_, XzMemoryLimit, 0)); }

    Step Run(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, bool inputFinished) override {
        stream_.next_in = in;
        stream_.avail_in = inSize;
        stream_.next_out = out;
        stream_.avail_out = outSize;
        const lzma_ret result = lzma_code(&stream_, inputFinished ? LZMA_FINISH : LZMA_RUN);
        Step step{inSize - stream_.avail_in, outSize - stream_.avail_out, result == LZMA_STREAM_END};
        // LZMA_BUF_ERROR only says that no progress was possible; the caller
        // tells a truncated stream from one that waits for input.
        if (result != LZMA_OK && result != LZMA_STREAM_END && result != LZMA_BUF_ERROR) {
            Check(result);
        }
        return step;
    }

private:
    static void Check(lzma_ret result) {
        switch (result) {
        case LZMA_OK:
        case LZMA_STREAM_END:
            return;
        case LZMA_MEM_ERROR:
            throw std::bad_alloc();
        case LZMA_MEMLIMIT_ERROR:
            throw std::runtime_error("xz: the stream needs more memory than the decoder allows");
        case LZMA_FORMAT_ERROR:
            throw std::runtime_error("xz: not an xz stream");
        case LZMA_OPTIONS_ERROR:
            throw std::runtime_error("xz: unsupported stream options");
        case LZMA_DATA_ERROR:
            throw std::runtime_error("xz: compressed data is corrupt");
        default:
            throw std::runtime_error("xz: decoder error " + std::to_string(static_cast<int>(result)));
        }
    }

    lzma_stream stream_ = LZMA_STREAM_INIT;
};

} // namespace

CompressionFormat DetectCompression(const uint8_t* head, size_t size) {
    if (StartsWith(head, size, {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00})) {
        return CompressionFormat::Xz;
    }
    if (StartsWith(head, size, {0x28, 0xB5, 0x2F, 0xFD})) {
        return CompressionFormat::Zstd;
    }
    if (StartsWith(head, size, {0x78, 0x01}) || StartsWith(head, size, {0x78, 0x9C}) ||
        StartsWith(head, size, {0x78, 0xDA}) || StartsWith(head, size, {0x1F, 0x8B}) ||
        StartsWith(head, size, {'B', 'Z', 'h'})) {
        throw std::runtime_error("Unrecognized compression type.");
    }
    return CompressionFormat::PlainPassThrough;
}

size_t SkipXzPadding(const uint8_t* data, size_t size, size_t position) {
    const size_t start = position;
    while (position < size && data[position] == 0) {
        ++position;
    }
    if ((position - start) % 4 != 0) {
        throw std::runtime_error("xz: corrupt stream padding");
    }
    return position;
}

std::unique_ptr<StreamDecoder> MakeStreamDecoder(CompressionFormat format) {
    if (format == CompressionFormat::Xz) {
        return std::make_unique<XzDecoder>();
    }
    if (format == CompressionFormat::Zstd) {
        return std::make_unique<ZstdDecoder>();
    }
    throw std::invalid_argument("no decoder for uncompressed data");
}

} // namespace zempa
