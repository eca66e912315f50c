// The signature video as a stream: the same reads and seeks over a pack
// entry (decoded per range, stored or chunked, into the stream's buffer; or
// served in place from the entry's shared cache), over a file only on disk,
// and for a missing or empty video.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <ios>
#include <string>
#include <vector>

#include "mounted_game_folder.h"
#include "pack/entry_reader.h"
#include "signvideo/sign_video_stream.h"
#include "vfs/virtual_file.h"

namespace zempa::test {
namespace {

std::string Bytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(((i + seed) * 2654435761u) >> 13);
    return bytes;
}

// Three refills and a short tail.
const std::string Video = Bytes(3 * 65536 + 1234, 11);

enum class Source { StoredEntry, ChunkedEntry, CachedEntry, DiskOnly };

std::string SourceName(const ::testing::TestParamInfo<Source>& info) {
    switch (info.param) {
    case Source::StoredEntry: return "StoredEntry";
    case Source::ChunkedEntry: return "ChunkedEntry";
    case Source::CachedEntry: return "CachedEntry";
    case Source::DiskOnly: return "DiskOnly";
    }
    return "Unknown";
}

class SignVideoStreamTest : public ::testing::TestWithParam<Source> {
protected:
    void Place(const std::string& content) {
        PackWriter pack = folder_.Writer();
        pack.Add(FileEntry(L"base\\other.bin", "other"));
        if (GetParam() == Source::DiskOnly) {
            folder_.WriteRealFile(L"base\\#morvendi_sign.webm", content);
        } else {
            WriterEntry entry = FileEntry(L"base\\#morvendi_sign.webm", content);
            if (GetParam() == Source::CachedEntry) entry.CacheMode = CacheModePlainUntilLastClose;
            if (GetParam() == Source::ChunkedEntry) {
                entry.Method = EntryMethod::Chunked;
                entry.Compress = Compression::Zstd;
                entry.ChunkSize = 20000;
            }
            pack.Add(entry);
        }
        folder_.Mount(pack);
    }

    MountedGameFolder folder_;
};

std::string ReadInPieces(std::istream& stream, size_t piece) {
    std::string out;
    std::string buffer(piece, '\0');
    while (stream.read(buffer.data(), static_cast<std::streamsize>(piece)) || stream.gcount() > 0) {
        out.append(buffer, 0, static_cast<size_t>(stream.gcount()));
    }
    return out;
}

TEST_P(SignVideoStreamTest, ReadsTheWholeVideoInSmallPiecesAcrossRefills) {
    Place(Video);
    SignVideoStream stream;
    ASSERT_TRUE(stream.good());
    EXPECT_EQ(ReadInPieces(stream, 4096), Video);
    EXPECT_TRUE(stream.eof());
}

TEST_P(SignVideoStreamTest, SeeksAsADemuxerDoes) {
    Place(Video);
    SignVideoStream stream;
    ASSERT_TRUE(stream.good());
    std::streambuf& buffer = *stream.rdbuf();
    const auto size = static_cast<std::streamoff>(Video.size());
    const auto in = std::ios_base::in;

    struct SeekCase {
        const char* Name;
        std::streamoff Offset;
        std::ios_base::seekdir Direction;
        std::ios_base::openmode Mode;
        std::streamoff Result;   // -1: refused
        std::streamoff Position; // afterwards
    };
    const SeekCase seeks[] = {
        {"near the end", -100, std::ios_base::end, in, size - 100, size - 100},
        {"exactly the size", 0, std::ios_base::end, in, size, size},
        {"one past the size", size + 1, std::ios_base::beg, in, -1, size},
        {"one past from the current position", 1, std::ios_base::cur, in, -1, size},
        {"back into the first buffer", 70000 - size, std::ios_base::cur, in, 70000, 70000},
        {"before the start", -70001, std::ios_base::cur, in, -1, 70000},
        {"output only", 0, std::ios_base::beg, std::ios_base::out, -1, 70000},
        {"most negative offset", INT64_MIN, std::ios_base::end, in, -1, 70000},
        {"largest offset", INT64_MAX, std::ios_base::cur, in, -1, 70000},
        {"the start", 0, std::ios_base::beg, in, 0, 0},
    };
    for (const SeekCase& c : seeks) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(std::streamoff(buffer.pubseekoff(c.Offset, c.Direction, c.Mode)), c.Result);
        EXPECT_EQ(std::streamoff(buffer.pubseekoff(0, std::ios_base::cur, in)), c.Position);
        // The next byte is the one at the position, whatever was buffered.
        if (c.Position < size) {
            EXPECT_EQ(buffer.sgetc(), static_cast<unsigned char>(Video[static_cast<size_t>(c.Position)]));
        } else {
            EXPECT_EQ(buffer.sgetc(), std::char_traits<char>::eof());
        }
    }
    EXPECT_EQ(std::streamoff(buffer.pubseekpos(size + 1, in)), -1);
    EXPECT_EQ(std::streamoff(buffer.pubseekpos(size, in)), size);

    // A small read across a buffer boundary after seeking back and forth.
    std::string piece(300, '\0');
    ASSERT_TRUE(stream.seekg(65536 - 150));
    ASSERT_TRUE(stream.read(piece.data(), 300));
    EXPECT_EQ(piece, Video.substr(65536 - 150, 300));
    EXPECT_EQ(stream.tellg(), 65536 + 150);
    ASSERT_TRUE(stream.seekg(10, std::ios_base::beg));
    ASSERT_TRUE(stream.read(piece.data(), 300));
    EXPECT_EQ(piece, Video.substr(10, 300));
}

TEST_P(SignVideoStreamTest, AnEmptyVideoOpensAndEndsAtOnce) {
    Place("");
    SignVideoStream stream;
    ASSERT_TRUE(stream.good());
    EXPECT_EQ(stream.rdbuf()->sgetc(), std::char_traits<char>::eof());
    EXPECT_EQ(std::streamoff(stream.rdbuf()->pubseekoff(0, std::ios_base::end, std::ios_base::in)), 0);
    EXPECT_EQ(std::streamoff(stream.rdbuf()->pubseekoff(1, std::ios_base::beg, std::ios_base::in)), -1);
    EXPECT_EQ(stream.get(), std::char_traits<char>::eof());
    EXPECT_TRUE(stream.eof());
}

TEST_P(SignVideoStreamTest, ClosesItsHandleWhenDestroyed) {
    Place(Video);
    const size_t virtualBefore = VirtualFileCount();
    {
        SignVideoStream stream;
        ASSERT_TRUE(stream.good());
        EXPECT_EQ(VirtualFileCount(), virtualBefore + (GetParam() == Source::DiskOnly ? 0 : 1));
    }
    EXPECT_EQ(VirtualFileCount(), virtualBefore);
    // A real handle still open would keep the file from being replaced.
    if (GetParam() == Source::DiskOnly) {
        EXPECT_TRUE(DeleteFileW((folder_ / L"base\\#morvendi_sign.webm").c_str()));
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, SignVideoStreamTest,
                         ::testing::Values(Source::StoredEntry, Source::ChunkedEntry, Source::CachedEntry,
                                           Source::DiskOnly),
                         SourceName);

TEST(SignVideoStreamMissingTest, AMissingVideoSetsFailbitAndReadsNothing) {
    MountedGameFolder folder;
    folder.Mount(folder.Writer().Add(FileEntry(L"base\\other.bin", "other")));
    SignVideoStream stream;
    EXPECT_TRUE(stream.fail());
    EXPECT_EQ(stream.rdbuf()->sgetc(), std::char_traits<char>::eof());
    EXPECT_EQ(std::streamoff(stream.rdbuf()->pubseekoff(0, std::ios_base::beg, std::ios_base::in)), -1);
}

} // namespace
} // namespace zempa::test
