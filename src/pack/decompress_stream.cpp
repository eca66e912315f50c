#include "pack/decompress_stream.h"

#define ZSTD_STATIC_LINKING_ONLY // ZSTD_createDCtx_advanced: our own zeroing allocator
#include <zstd.h>

#include <lzma.h>

#include <botan/mem_ops.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <new>
#include <stdexcept>
#include <string>

namespace zempa {

namespace {

// Decoder windows hold decoded content, so their memory is wiped before it
// goes back to the heap. The block size sits in front of each block.
constexpr size_t AllocationHeader = 16;

void* ZeroingAlloc(size_t size) noexcept {
    if (size > SIZE_MAX - AllocationHeader) {
        return nullptr;
    }
    auto* base = static_cast<uint8_t*>(std::malloc(size + AllocationHeader));
    if (base == nullptr) {
        return nullptr;
    }
    std::memcpy(base, &size, sizeof(size));
    return base + AllocationHeader;
}

void ZeroingFree(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    auto* base = static_cast<uint8_t*>(block) - AllocationHeader;
    size_t size = 0;
    std::memcpy(&size, base, sizeof(size));
    Botan::secure_scrub_memory(block, size);
    std::free(base);
}

void* ZstdAlloc(void*, size_t size) { return ZeroingAlloc(size); }
void ZstdFree(void*, void* block) { ZeroingFree(block); }

void* LzmaAlloc(void*, size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        return nullptr;
    }
    return ZeroingAlloc(count * size);
}
void LzmaFree(void*, void* block) { ZeroingFree(block); }

const lzma_allocator LzmaZeroingAllocator{LzmaAlloc, LzmaFree, nullptr};

bool StartsWith(const uint8_t* data, size_t size, std::initializer_list<uint8_t> prefix) {
    return size >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data);
}

} // namespace

namespace detail {

// One decoder of one zstd frame or one xz stream.
class StreamDecoder {
public:
    struct Step {
        size_t Consumed = 0;
        size_t Produced = 0;
        bool Ended = false; // the frame or stream is complete
    };

    virtual ~StreamDecoder() = default;
    // `inputFinished`: no input will follow what is given.
    virtual Step Run(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, bool inputFinished) = 0;
};

} // namespace detail

namespace {

class ZstdDecoder final : public detail::StreamDecoder {
public:
    ZstdDecoder() : context_(ZSTD_createDCtx_advanced(ZSTD_customMem{ZstdAlloc, ZstdFree, nullptr})) {
        if (context_ == nullptr) {
            throw std::bad_alloc();
        }
        Check(ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, ZstdWindowLogMax));
    }
    ~ZstdDecoder() override { ZSTD_freeDCtx(context_); }
    ZstdDecoder(const ZstdDecoder&) = delete;
    ZstdDecoder& operator=(const ZstdDecoder&) = delete;

    Step Run(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, bool) override {
        ZSTD_inBuffer input{in, inSize, 0};
        ZSTD_outBuffer output{out, outSize, 0};
        // Stops at the end of a frame and reports 0 once it is flushed.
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

class XzDecoder final : public detail::StreamDecoder {
public:
    XzDecoder() {
        stream_.allocator = &LzmaZeroingAllocator;
        // Without LZMA_CONCATENATED the decoder stops at the end of one stream.
        Check(lzma_stream_decoder(&stream_, XzMemoryLimit, 0));
    }
    ~XzDecoder() override { lzma_end(&stream_); }
    XzDecoder(const XzDecoder&) = delete;
    XzDecoder& operator=(const XzDecoder&) = delete;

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

// ---------------------------------------------------------------------------

MemorySpanStreamBuf::MemorySpanStreamBuf(const uint8_t* begin, const uint8_t* end) {
    // The get area only ever reads; the cast serves the streambuf interface.
    auto* first = reinterpret_cast<char*>(const_cast<uint8_t*>(begin));
    auto* last = reinterpret_cast<char*>(const_cast<uint8_t*>(end));
    setg(first, first, last);
}

MemorySpanStreamBuf::pos_type MemorySpanStreamBuf::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                           std::ios_base::openmode) {
    const pos_type failure(off_type(-1));
    char* base = nullptr;
    if (direction == std::ios_base::beg) {
        base = eback();
    } else if (direction == std::ios_base::cur) {
        base = gptr();
    } else if (direction == std::ios_base::end) {
        base = egptr();
    } else {
        return failure;
    }
    // Compare as offsets from the span start so no pointer leaves the span.
    const off_type target = (base - eback()) + offset;
    if (target < 0 || target > egptr() - eback()) {
        return failure;
    }
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
}

MemorySpanStreamBuf::pos_type MemorySpanStreamBuf::seekpos(pos_type position, std::ios_base::openmode mode) {
    return seekoff(off_type(position), std::ios_base::beg, mode);
}

// ---------------------------------------------------------------------------

SeekableDecompressStream::SeekableDecompressStream(std::streambuf* source)
    : source_(source), input_(DecompressBufferSize), output_(DecompressBufferSize) {
    auto* out = reinterpret_cast<char*>(output_.data());
    setg(out, out, out);
}

SeekableDecompressStream::~SeekableDecompressStream() = default;

uint64_t SeekableDecompressStream::Position() const {
    return total_ - static_cast<uint64_t>(egptr() - gptr());
}

bool SeekableDecompressStream::RefillInput() {
    if (inputBegin_ == inputEnd_) {
        inputBegin_ = inputEnd_ = 0;
    }
    if (sourceEnded_ || inputEnd_ == input_.size()) {
        return false;
    }
    const std::streamsize got = source_->sgetn(reinterpret_cast<char*>(input_.data() + inputEnd_),
                                               static_cast<std::streamsize>(input_.size() - inputEnd_));
    if (got <= 0) {
        sourceEnded_ = true;
        return false;
    }
    inputEnd_ += static_cast<size_t>(got);
    return true;
}

void SeekableDecompressStream::DetectFormat() {
    RefillInput();
    const uint8_t* head = input_.data() + inputBegin_;
    const size_t size = inputEnd_ - inputBegin_;
    if (StartsWith(head, size, {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00})) {
        format_ = Format::Xz;
    } else if (StartsWith(head, size, {0x28, 0xB5, 0x2F, 0xFD})) {
        format_ = Format::Zstd;
    } else if (StartsWith(head, size, {0x78, 0x01}) || StartsWith(head, size, {0x78, 0x9C}) ||
               StartsWith(head, size, {0x78, 0xDA}) || StartsWith(head, size, {0x1F, 0x8B}) ||
               StartsWith(head, size, {'B', 'Z', 'h'})) {
        // zlib, gzip and bzip2 are known but not built in.
        throw std::runtime_error("Unrecognized compression type.");
    } else {
        format_ = Format::PlainPassThrough;
    }
}

size_t SeekableDecompressStream::ProducePlain(uint8_t* out, size_t capacity) {
    if (inputBegin_ < inputEnd_) {
        const size_t n = std::min(capacity, inputEnd_ - inputBegin_);
        std::memcpy(out, input_.data() + inputBegin_, n);
        inputBegin_ += n;
        return n;
    }
    if (sourceEnded_) {
        return 0;
    }
    const std::streamsize got =
        source_->sgetn(reinterpret_cast<char*>(out), static_cast<std::streamsize>(capacity));
    if (got <= 0) {
        sourceEnded_ = true;
        return 0;
    }
    return static_cast<size_t>(got);
}

bool SeekableDecompressStream::SkipXzPadding() {
    // Between and after xz streams only zero bytes in groups of four may stand.
    size_t zeros = 0;
    for (;;) {
        if (inputBegin_ == inputEnd_ && !RefillInput()) {
            break;
        }
        if (input_[inputBegin_] != 0) {
            break;
        }
        ++inputBegin_;
        ++zeros;
    }
    if (zeros % 4 != 0) {
        throw std::runtime_error("xz: corrupt stream padding");
    }
    return inputBegin_ < inputEnd_;
}

size_t SeekableDecompressStream::ProduceDecoded(uint8_t* out, size_t capacity) {
    for (;;) {
        if (!decoder_) {
            // Between streams: what follows the last one starts the next.
            const bool more = format_ == Format::Xz && afterStream_ ? SkipXzPadding()
                                                                   : (inputBegin_ < inputEnd_ || RefillInput());
            if (!more) {
                return 0;
            }
            if (format_ == Format::Xz) {
                decoder_ = std::make_unique<XzDecoder>();
            } else {
                decoder_ = std::make_unique<ZstdDecoder>();
            }
        }
        if (inputBegin_ == inputEnd_) {
            RefillInput();
        }
        const auto step = decoder_->Run(input_.data() + inputBegin_, inputEnd_ - inputBegin_, out, capacity,
                                        sourceEnded_);
        inputBegin_ += step.Consumed;
        if (step.Ended) {
            decoder_.reset();
            afterStream_ = true;
        }
        if (step.Produced != 0) {
            return step.Produced;
        }
        if (step.Ended || step.Consumed != 0) {
            continue;
        }
        // No progress at all: the decoder waits for input that never comes.
        if (inputBegin_ == inputEnd_ && sourceEnded_) {
            throw std::runtime_error(format_ == Format::Xz ? "xz: compressed data is truncated"
                                                           : "zstd: compressed data is truncated");
        }
        if (inputBegin_ < inputEnd_) {
            throw std::runtime_error("decompressor made no progress");
        }
    }
}

SeekableDecompressStream::int_type SeekableDecompressStream::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    if (format_ == Format::Unknown) {
        DetectFormat();
    }
    uint8_t* out = output_.data();
    const size_t produced = format_ == Format::PlainPassThrough ? ProducePlain(out, output_.size())
                                                                : ProduceDecoded(out, output_.size());
    if (produced == 0) {
        // The last buffer stays readable backwards for seeks.
        return traits_type::eof();
    }
    auto* first = reinterpret_cast<char*>(out);
    setg(first, first, first + produced);
    total_ += produced;
    return traits_type::to_int_type(*gptr());
}

void SeekableDecompressStream::Rewind() {
    auto* out = reinterpret_cast<char*>(output_.data());
    setg(out, out, out);
    inputBegin_ = inputEnd_ = 0;
    if (source_->pubseekpos(0, std::ios_base::in | std::ios_base::out) != pos_type(0)) {
        throw std::runtime_error("could not seek underlying stream.");
    }
    sourceEnded_ = false;
    afterStream_ = false;
    total_ = 0;
    decoder_.reset(); // the format stays; the next underflow starts a new decoder
}

SeekableDecompressStream::pos_type SeekableDecompressStream::seekoff(off_type offset,
                                                                     std::ios_base::seekdir direction,
                                                                     std::ios_base::openmode mode) {
    off_type target = 0;
    if (direction == std::ios_base::beg) {
        target = offset;
    } else if (direction == std::ios_base::cur) {
        target = static_cast<off_type>(Position()) + offset;
    } else if (direction == std::ios_base::end) {
        throw std::runtime_error(
            "Cannot seek from the end position on a compressed stream (the size is not known in advance).");
    }
    if (target == static_cast<off_type>(Position())) {
        return pos_type(target);
    }
    return seekpos(pos_type(target), mode);
}

SeekableDecompressStream::pos_type SeekableDecompressStream::seekpos(pos_type position, std::ios_base::openmode) {
    const pos_type failure(off_type(-1));
    const off_type target = off_type(position);
    if (target < 0) {
        return failure;
    }
    if (target == 0) {
        Rewind();
        return pos_type(0);
    }
    while (static_cast<off_type>(Position()) != target) {
        const int_type next = underflow(); // refills only when the buffer is used up
        const off_type distance = target - static_cast<off_type>(Position());
        if (distance < 0) {
            const uint64_t bufferStart = total_ - static_cast<uint64_t>(egptr() - eback());
            if (static_cast<uint64_t>(target) < bufferStart) {
                Rewind();
                continue;
            }
            gbump(static_cast<int>(distance));
        } else {
            // Beyond the end of the data: fail rather than wait for more.
            if (traits_type::eq_int_type(next, traits_type::eof())) {
                return failure;
            }
            gbump(static_cast<int>(std::min<off_type>(distance, egptr() - gptr())));
        }
    }
    return pos_type(target);
}

// ---------------------------------------------------------------------------

uint32_t DecompressInto(const uint8_t* data, size_t length, uint8_t* destination, uint32_t count, uint32_t start) {
    MemorySpanStreamBuf source(data, data + length);
    SeekableDecompressStream decompressor(&source);
    std::istream stream(&decompressor);
    // Errors inside the stream buffer leave as themselves; running out of
    // data only sets eofbit/failbit.
    stream.exceptions(std::ios_base::badbit);
    if (start != 0 && !stream.seekg(std::streampos(std::streamoff(start)))) {
        return 0;
    }
    // std::streamsize is 32-bit here, so large counts go in pieces.
    constexpr uint32_t Piece = 1u << 30;
    uint32_t done = 0;
    while (done < count && stream.good()) {
        const uint32_t n = std::min(Piece, count - done);
        stream.read(reinterpret_cast<char*>(destination + done), static_cast<std::streamsize>(n));
        done += static_cast<uint32_t>(stream.gcount());
    }
    return done;
}

void DecompressToBuffer(const uint8_t* data, size_t length, uint8_t* destination, uint32_t count,
                        uint32_t start) {
    (void)DecompressInto(data, length, destination, count, start);
}

} // namespace zempa
