#include "pack/decompressor.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zempa {

namespace {

// Output skipped before a window is decoded in pieces of this size.
constexpr size_t DiscardPiece = 64u << 10;

[[noreturn]] void Truncated(CompressionFormat format) {
    throw std::runtime_error(format == CompressionFormat::Xz ? "xz: compressed data is truncated"
                                                              : "zstd: compressed data is truncated");
}

} // namespace

Decompressor::Decompressor() = default;

Decompressor::~Decompressor() = default;

StreamDecoder& Decompressor::Decoder(CompressionFormat format) {
    auto& decoder = format == CompressionFormat::Xz ? xz_ : zstd_;
    if (!decoder) {
        decoder = MakeStreamDecoder(format);
    } else {
        decoder->Reset();
    }
    return *decoder;
}

// Decodes the frames or streams of `data` one after the other; the
// decompressed bytes [start, start + count) go to `destination`, earlier ones
// to the discard buffer. In exact mode the data must then be used up, its
// last frame or stream complete and nothing decoded beyond the window.
size_t Decompressor::Decode(CompressionFormat format, const uint8_t* data, size_t length, uint8_t* destination,
                            size_t count, size_t start, bool exact) {
    const uint64_t end = uint64_t{start} + count;
    uint64_t produced = 0;
    size_t position = 0;
    StreamDecoder* decoder = nullptr; // null between frames or streams
    bool afterStream = false;
    for (;;) {
        if (decoder == nullptr) {
            if (!exact && produced == end) {
                break; // the window is full; what follows is never read
            }
            if (format == CompressionFormat::Xz && afterStream) {
                position = SkipXzPadding(data, length, position);
            }
            if (position == length) {
                break; // the data ends between streams
            }
            decoder = &Decoder(format);
        }
        uint8_t* out = nullptr;
        size_t room = 0;
        uint8_t probe = 0;
        if (produced < start) {
            if (discard_.empty()) {
                discard_.resize(std::min<size_t>(DiscardPiece, start));
            }
            out = discard_.data();
            room = static_cast<size_t>(std::min<uint64_t>(discard_.size(), start - produced));
        } else if (produced < end) {
            out = destination + (produced - start);
            room = static_cast<size_t>(end - produced);
        } else if (exact) {
            // The window is full: the data must end without another byte.
            out = &probe;
            room = 1;
        } else {
            break;
        }
        const auto step = decoder->Run(data + position, length - position, out, room, true);
        position += step.Consumed;
        if (out == &probe && step.Produced != 0) {
            probe = 0;
            throw std::runtime_error("decompressed data longer than its plain length");
        }
        produced += step.Produced;
        if (step.Ended) {
            decoder = nullptr;
            afterStream = true;
            continue;
        }
        if (step.Produced == 0 && step.Consumed == 0) {
            // No progress at all: the decoder waits for input that never comes.
            if (position == length) {
                Truncated(format);
            }
            throw std::runtime_error("decompressor made no progress");
        }
    }
    return produced > start ? static_cast<size_t>(std::min<uint64_t>(produced, end) - start) : 0;
}

uint32_t Decompressor::Window(const uint8_t* data, size_t length, uint8_t* destination, uint32_t count,
                              uint32_t start) {
    if (count == 0) {
        return 0;
    }
    const CompressionFormat format = DetectCompression(data, length);
    if (format == CompressionFormat::PlainPassThrough) {
        if (start >= length) {
            return 0;
        }
        const auto n = static_cast<uint32_t>(std::min<size_t>(count, length - start));
        std::memcpy(destination, data + start, n);
        return n;
    }
    return static_cast<uint32_t>(Decode(format, data, length, destination, count, start, false));
}

void Decompressor::Exactly(const uint8_t* data, size_t length, uint8_t* destination, size_t plainLength) {
    const CompressionFormat format = DetectCompression(data, length);
    if (format == CompressionFormat::PlainPassThrough) {
        if (length != plainLength) {
            throw std::runtime_error(length < plainLength ? "decompressed data shorter than its plain length"
                                                          : "decompressed data longer than its plain length");
        }
        std::memcpy(destination, data, length);
        return;
    }
    if (Decode(format, data, length, destination, plainLength, 0, true) != plainLength) {
        throw std::runtime_error("decompressed data shorter than its plain length");
    }
}

uint32_t DecompressInto(const uint8_t* data, size_t length, uint8_t* destination, uint32_t count, uint32_t start) {
    Decompressor session;
    return session.Window(data, length, destination, count, start);
}

void DecompressToBuffer(const uint8_t* data, size_t length, uint8_t* destination, uint32_t count, uint32_t start) {
    (void)DecompressInto(data, length, destination, count, start);
}

} // namespace zempa
