#pragma once
// Decompression of data already in memory (pack indexes, entry bodies,
// chunks) straight into the caller's buffer: zstd frames and xz streams
// (concatenations of either), detected from the first bytes; anything
// unrecognised passes unchanged.

#include <botan/secmem.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "pack/stream_decoders.h"

namespace zempa {

// One decoding session, reusable for any number of inputs: its decoders and
// their memory are set up once and wiped when it is destroyed, so the chunks
// of one read cost their decoding, not a decoder each.
class Decompressor {
public:
    Decompressor();
    ~Decompressor();
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // Copies `count` bytes, starting `start` bytes into the decompressed
    // data, to `destination`, and returns how many it copied: fewer when the
    // data ends early (0 when it ends before `start`), the rest of the
    // destination left unchanged. Nothing after the window is decoded.
    // Corrupt or unsupported data throws.
    uint32_t Window(const uint8_t* data, size_t length, uint8_t* destination, uint32_t count, uint32_t start);

    // Decodes all of the data into exactly `plainLength` bytes at
    // `destination`. Data that decodes to more or fewer bytes, ends inside a
    // frame or stream, or carries anything after its last one throws.
    void Exactly(const uint8_t* data, size_t length, uint8_t* destination, size_t plainLength);

private:
    StreamDecoder& Decoder(CompressionFormat format);
    size_t Decode(CompressionFormat format, const uint8_t* data, size_t length, uint8_t* destination, size_t count,
                  size_t start, bool exact);

    std::unique_ptr<StreamDecoder> zstd_;
    std::unique_ptr<StreamDecoder> xz_;
    // Output before a window's start lands here.
    Botan::secure_vector<uint8_t> discard_;
};

// Decompressor::Window with a session of its own.
uint32_t DecompressInto(const uint8_t* data, size_t length, uint8_t* destination, uint32_t count, uint32_t start);

// DecompressInto for callers that take a short result as it is.
void DecompressToBuffer(const uint8_t* data, size_t length, uint8_t* destination, uint32_t count, uint32_t start);

} // namespace zempa
