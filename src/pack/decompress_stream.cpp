#include "pack/decompress_stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zempa {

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
    switch (DetectCompression(input_.data() + inputBegin_, inputEnd_ - inputBegin_)) {
    case CompressionFormat::Xz:
        format_ = Format::Xz;
        break;
    case CompressionFormat::Zstd:
        format_ = Format::Zstd;
        break;
    case CompressionFormat::PlainPassThrough:
        format_ = Format::PlainPassThrough;
        break;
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
            decoder_ = MakeStreamDecoder(format_ == Format::Xz ? CompressionFormat::Xz : CompressionFormat::Zstd);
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

} // namespace zempa
