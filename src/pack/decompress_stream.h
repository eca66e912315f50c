#pragma once
// A decompressing stream over compressed data: zstd frames and xz streams
// (concatenations of either), detected from the first bytes; anything
// unrecognised passes unchanged. The decompressed stream can seek, so a
// window of it can be taken without keeping it all. Data that is already in
// memory is decoded without it (pack/decompressor.h).

#include <botan/secmem.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <streambuf>

#include "pack/decompressor.h"
#include "pack/stream_decoders.h"

namespace zempa {

// Size of the input and the output buffer of one decompressing stream.
inline constexpr size_t DecompressBufferSize = 1u << 20;

// Read-only stream buffer over caller-owned memory [begin, end).
class MemorySpanStreamBuf : public std::streambuf {
public:
    MemorySpanStreamBuf(const uint8_t* begin, const uint8_t* end);
    ~MemorySpanStreamBuf() override = default;

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode mode) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode mode) override;
};

// Auto-detecting decompressing stream buffer over a source stream buffer,
// seekable forward and backward inside the decompressed data (a seek behind
// the buffered output restarts decoding from the source's beginning).
class SeekableDecompressStream : public std::streambuf {
public:
    enum class Format { Unknown, PlainPassThrough, Xz, Zstd };

    explicit SeekableDecompressStream(std::streambuf* source);
    ~SeekableDecompressStream() override;
    SeekableDecompressStream(const SeekableDecompressStream&) = delete;
    SeekableDecompressStream& operator=(const SeekableDecompressStream&) = delete;

    Format DetectedFormat() const { return format_; }

protected:
    int_type underflow() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode mode) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode mode) override;

private:
    uint64_t Position() const;
    void Rewind();
    bool RefillInput();
    void DetectFormat();
    size_t ProducePlain(uint8_t* out, size_t capacity);
    size_t ProduceDecoded(uint8_t* out, size_t capacity);
    bool SkipXzPadding();

    std::streambuf* source_;
    Botan::secure_vector<uint8_t> input_;
    Botan::secure_vector<uint8_t> output_;
    size_t inputBegin_ = 0; // unread input is [inputBegin_, inputEnd_)
    size_t inputEnd_ = 0;
    bool sourceEnded_ = false;
    bool afterStream_ = false; // a stream or frame has ended since the last rewind
    Format format_ = Format::Unknown;
    std::unique_ptr<StreamDecoder> decoder_;
    uint64_t total_ = 0; // decompressed bytes placed into the output buffer since the last rewind
};

} // namespace zempa
