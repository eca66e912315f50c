#pragma once
// The zstd and xz decoders behind every decompression of the pack side, and
// the one rule that tells the formats apart. A decoder decodes one zstd frame
// or one xz stream at a time and is reset for the next, keeping its memory.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zempa {

// Largest zstd window a frame may ask for: 2^27 bytes (128 MiB), the most
// that any zstd level (--ultra -22 included) or --long=27 produces.
inline constexpr int ZstdWindowLogMax = 27;
// Memory the xz decoder may use: 128 MiB, enough for every xz preset
// (-9 and -9e need about 65 MiB) and dictionaries up to about 120 MiB.
inline constexpr uint64_t XzMemoryLimit = 128ull << 20;

enum class CompressionFormat { PlainPassThrough, Xz, Zstd };

// The format of data that starts with `head`. zlib, gzip and bzip2 are known
// but not built in: they throw "Unrecognized compression type.".
CompressionFormat DetectCompression(const uint8_t* head, size_t size);

// Skips the zero padding that may follow an xz stream (groups of four bytes)
// in [data + position, data + size); returns the position after it.
size_t SkipXzPadding(const uint8_t* data, size_t size, size_t position);

class StreamDecoder {
public:
    struct Step {
        size_t Consumed = 0;
        size_t Produced = 0;
        bool Ended = false; // the frame or stream is complete
    };

    virtual ~StreamDecoder() = default;
    // Prepares for a new frame or stream; allocations are kept.
    virtual void Reset() = 0;
    // `inputFinished`: no input will follow what is given. Corrupt data throws.
    virtual Step Run(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, bool inputFinished) = 0;
};

// A decoder ready for its first frame or stream; `format` is Xz or Zstd.
std::unique_ptr<StreamDecoder> MakeStreamDecoder(CompressionFormat format);

} // namespace zempa
