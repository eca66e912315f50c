// Media in the packs through Media Foundation: the COM stream over a pack
// entry on its own, then MFCreateFile and MFCreateSourceReaderFromURL
// replaced in this process in both hook modes, against the same media on
// disk and against the real functions for everything that is not a pack file.

#include <gtest/gtest.h>

#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/startup.h"
#include "file_hook_settings.h"
#include "hook/api_hook.h"
#include "mounted_game_folder.h"
#include "original_recorder.h"
#include "vfs/file_hooks.h"
#include "vfs/media_hooks.h"
#include "vfs/pack_stream.h"
#include "vfs/virtual_file.h"

namespace zempa {
void PrintTo(HookMode mode, std::ostream* out);
} // namespace zempa

namespace zempa::test {
namespace {

namespace fs = std::filesystem;

// Fills a string with a repeatable pattern that depends on each byte's index and on `seed`, so any
// byte that is dropped, repeated or misplaced shows up when it is compared with `Content`.
std::string Bytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(((i + seed) * 40503u) >> 7);
    return bytes;
}

// At 300000 bytes the entry spans 19 chunks of 16384 (18 full ones and a last one of 5088), so
// reads and copies cross many chunk boundaries.
const std::string Content = Bytes(300000, 5);

// A mono 16-bit PCM WAV of a few tones, 8000 samples per second.
std::string Wave() {
    // At 8000 samples per second the 16000 samples last two seconds and give 32000 bytes of PCM,
    // the size the decode test asserts.
    const uint32_t samples = 16000;
    std::string pcm;
    for (uint32_t i = 0; i < samples; ++i) {
        // The step `3 + i / 4000` rises from 3 to 6 every 4000 samples, giving four tones; `% 200
        // * 100 - 10000` keeps each value between -10000 and 9900, inside int16_t.
        const auto value = static_cast<int16_t>(((i * (3 + i / 4000)) % 200) * 100 - 10000);
        pcm.append(reinterpret_cast<const char*>(&value), 2);
    }
    // Both helpers copy the value's bytes in memory order, which is little-endian on Windows, as
    // the RIFF header needs.
    auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    // The RIFF size is the 36 header bytes after it plus the data (36 + 32000 = 32036); the fmt
    // chunk gives PCM format 1, one channel, 8000 Hz, 16000 bytes per second, 2-byte blocks and 16
    // bits.
    return "RIFF" + u32(36 + static_cast<uint32_t>(pcm.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(8000) +
           u32(16000) + u16(2) + u16(16) + "data" + u32(static_cast<uint32_t>(pcm.size())) + pcm;
}

WriterEntry Chunked(std::wstring name, std::string content) {
    // Stored in xz-compressed chunks of 16384 bytes, so every read must decompress and join chunks
    // rather than copy a flat range.
    WriterEntry entry = FileEntry(std::move(name), std::move(content), EntryMethod::Chunked);
    entry.Compress = Compression::Xz;
    entry.ChunkSize = 16384;
    return entry;
}

// A stream on `path` straight from a virtual handle.
IStream* OpenStream(const wchar_t* path) {
    const std::wstring name(path);
    // Takes CreateFileW-style arguments and gives INVALID_HANDLE_VALUE when `path` is no file
    // entry of the mounted pack.
    HANDLE handle = OpenVirtualFile(name.c_str(), name.size(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    0, nullptr, true);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    // The stream gets the entry's size from the record of the handle just opened; the first test
    // expects the virtual file count to fall to zero once the stream's last reference is released.
    return new PackStream(handle, LookupVirtualFile(handle)->Entry->size);
}

class PackStreamTest : public ::testing::Test {
protected:
    // A directory entry sits beside the chunked file so that byte-stream creation can be shown to
    // refuse it.
    PackStreamTest() { folder_.Mount(folder_.Writer().Add(Chunked(L"data\\blob.bin", Content)).Add(DirectoryEntry(L"data\\sub"))); }
    MountedGameFolder folder_;
};

// Reads `piece` bytes at a time until a read fails or returns nothing; sizes such as 7001 do not
// divide 16384, so pieces straddle chunk edges.
std::string ReadAll(IStream* stream, ULONG piece) {
    std::string out;
    std::string buffer(piece, '\0');
    ULONG read = 0;
    while (SUCCEEDED(stream->Read(buffer.data(), piece, &read)) && read != 0) out.append(buffer, 0, read);
    return out;
}

TEST_F(PackStreamTest, ReadSeekStatAndCloneAsAStreamShould) {
    IStream* stream = OpenStream(L"data\\blob.bin");
    ASSERT_NE(stream, nullptr);
    char buffer[64];
    // Starts at 99 so the check below proves the zero-byte read really stores 0.
    ULONG read = 99;
    EXPECT_EQ(stream->Read(buffer, 0, &read), S_FALSE);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(stream->Read(nullptr, 4, &read), STG_E_INVALIDPOINTER);
    EXPECT_EQ(stream->Read(buffer, 10, &read), S_OK);
    EXPECT_EQ(std::string(buffer, read), Content.substr(0, 10));

    struct SeekCase {
        DWORD Origin;
        LONGLONG Move;
        HRESULT Result;
        uint64_t Position;
    };
    const uint64_t size = Content.size();
    // The rows run in order and each starts where the one before left off: SET 1000, CUR +24 gives
    // 1024, CUR -2000 would give -976 so it fails and stays at 1024, END -6 gives 299994, END +10
    // is clamped to 300000.
    const SeekCase seeks[] = {
        {STREAM_SEEK_SET, 1000, S_OK, 1000},
        {STREAM_SEEK_CUR, 24, S_OK, 1024},
        {STREAM_SEEK_CUR, -2000, STG_E_INVALIDFUNCTION, 1024}, // before the start: nothing moves
        {STREAM_SEEK_END, -6, S_OK, size - 6},
        {STREAM_SEEK_END, 10, S_OK, size},                     // past the end lands on it
        {STREAM_SEEK_SET, static_cast<LONGLONG>(size) + 1, S_OK, size},
        {STREAM_SEEK_SET, 5, S_OK, 5},
        {STREAM_SEEK_CUR, 0x7FFFFFFFFFFFFFFFll, S_OK, size}, // no wrap-around
        {STREAM_SEEK_SET, static_cast<LONGLONG>(0x8000000000000000ull), STG_E_INVALIDFUNCTION, size},
        {7, 0, STG_E_INVALIDFUNCTION, size},
    };
    for (const SeekCase& c : seeks) {
        SCOPED_TRACE(::testing::Message() << "origin " << c.Origin << " move " << c.Move);
        LARGE_INTEGER move;
        move.QuadPart = c.Move;
        ULARGE_INTEGER position{};
        EXPECT_EQ(stream->Seek(move, c.Origin, &position), c.Result);
        LARGE_INTEGER zero{};
        // A zero move from the current position reads the position back on its own, so it is
        // checked even when the seek under test failed and may not have filled `position`.
        ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_CUR, &position), S_OK);
        EXPECT_EQ(position.QuadPart, c.Position);
    }
    // At the end every read is S_FALSE with nothing read.
    EXPECT_EQ(stream->Read(buffer, 8, &read), S_FALSE);
    EXPECT_EQ(read, 0u);
    LARGE_INTEGER back;
    back.QuadPart = -6;
    ASSERT_EQ(stream->Seek(back, STREAM_SEEK_END, nullptr), S_OK);
    // Only 6 of the 64 bytes remain, so the read returns S_FALSE with those 6 bytes.
    EXPECT_EQ(stream->Read(buffer, sizeof(buffer), &read), S_FALSE); // asks more than remains
    EXPECT_EQ(std::string(buffer, read), Content.substr(Content.size() - 6));

    STATSTG stat;
    // Filling with 0xCC shows any field that Stat leaves unset.
    std::memset(&stat, 0xCC, sizeof(stat));
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
    EXPECT_EQ(stat.cbSize.QuadPart, size);
    // No name comes back even with STATFLAG_DEFAULT, so there is nothing for the caller to free.
    EXPECT_EQ(stat.pwcsName, nullptr);
    EXPECT_EQ(stream->Stat(nullptr, 0), STG_E_INVALIDPOINTER);

    IStream* clone = nullptr;
    ASSERT_EQ(stream->Clone(&clone), S_OK);
    // The source is at its end here, yet the clone still starts at 0 and reads all 300000 bytes.
    EXPECT_EQ(ReadAll(clone, 7001), Content); // from 0, whatever the source's position
    // The clone moves on its own, so the source is still at its end.
    EXPECT_EQ(ReadAll(stream, 100), "");

    IUnknown* unknown = nullptr;
    EXPECT_EQ(stream->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    unknown->Release();
    // A non-null value is set first to show that a failed QueryInterface clears the out pointer.
    void* other = &other;
    EXPECT_EQ(stream->QueryInterface(IID_IStorage, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    ULONG written = 0;
    EXPECT_EQ(stream->Write("x", 1, &written), E_NOTIMPL);
    ULARGE_INTEGER newSize{};
    EXPECT_EQ(stream->SetSize(newSize), E_NOTIMPL);

    // The clone holds its own virtual file, so two are open until both are released.
    EXPECT_EQ(VirtualFileCount(), 2u);
    EXPECT_EQ(clone->Release(), 0u);
    EXPECT_EQ(stream->Release(), 0u);
    EXPECT_EQ(VirtualFileCount(), 0u);
}

// A target stream that takes a few writes, then fails.
class FailingTarget : public IStream {
public:
    // Allows `goodWrites` successful writes; each later write fails.
    explicit FailingTarget(int goodWrites) : goodWrites_(goodWrites) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The object lives on the test's stack, so reference counts are not tracked and Release never
    // frees it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* written) override {
        // The count goes down on every call, so after `goodWrites_` successes every write returns
        // STG_E_MEDIUMFULL and leaves both `Data` and `written` untouched.
        if (goodWrites_-- <= 0) return STG_E_MEDIUMFULL;
        Data.append(static_cast<const char*>(pv), cb);
        *written = cb;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }
    // Every byte the target accepted, in order, for comparison with `Content`.
    std::string Data;

private:
    int goodWrites_;
};

TEST_F(PackStreamTest, CopyToCopiesWhatRemainsAndReportsAFailingTarget) {
    IStream* stream = OpenStream(L"data\\blob.bin");
    ASSERT_NE(stream, nullptr);
    LARGE_INTEGER move;
    move.QuadPart = 1000;
    ASSERT_EQ(stream->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
    // 1000 allowed writes are enough for this copy to finish without the target failing.
    FailingTarget whole(1000);
    ULARGE_INTEGER huge, read, written;
    // A count of all ones asks for everything; the copy is limited to what remains after offset
    // 1000, that is 299000 bytes.
    huge.QuadPart = ~0ull;
    EXPECT_EQ(stream->CopyTo(&whole, huge, &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, Content.size() - 1000);
    EXPECT_EQ(written.QuadPart, Content.size() - 1000);
    EXPECT_TRUE(whole.Data == Content.substr(1000));
    // At the end, CopyTo still succeeds and reports 0 bytes read.
    EXPECT_EQ(stream->CopyTo(&whole, huge, &read, &written), S_OK); // nothing left
    EXPECT_EQ(read.QuadPart, 0u);
    EXPECT_EQ(stream->CopyTo(nullptr, huge, &read, &written), STG_E_INVALIDPOINTER);

    move.QuadPart = 0;
    ASSERT_EQ(stream->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
    FailingTarget full(1);
    // The target accepts one write and fails the next; CopyTo passes the target's error through.
    EXPECT_EQ(stream->CopyTo(&full, huge, &read, &written), STG_E_MEDIUMFULL);
    // `written` counts only what the target accepted, while `read` also includes the piece that
    // was read but whose write failed.
    EXPECT_EQ(written.QuadPart, full.Data.size());
    EXPECT_GT(read.QuadPart, written.QuadPart);
    EXPECT_TRUE(full.Data == Content.substr(0, full.Data.size()));
    stream->Release();
}

TEST_F(PackStreamTest, ByteStreamsOnlyForFileEntries) {
    // Media Foundation must be started before a byte stream can be made; MFSTARTUP_NOSOCKET leaves
    // out its network sockets.
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_NOSOCKET), S_OK);
    // An absolute path under the mounted root also resolves to the pack entry.
    const std::wstring blob = (folder_ / L"data\\blob.bin").wstring();
    // With no out pointer the call fails before opening any virtual file, so none is counted.
    EXPECT_EQ(CreatePackByteStream(blob.c_str(), blob.size(), nullptr), E_INVALIDARG);
    EXPECT_EQ(VirtualFileCount(), 0u);
    IMFByteStream* byteStream = nullptr;
    // A directory entry and a name missing from the pack both fail and leave the out pointer null.
    for (const wchar_t* path : {L"data\\sub", L"data\\none.bin"}) {
        EXPECT_TRUE(FAILED(CreatePackByteStream(path, std::wcslen(path), &byteStream))) << fs::path(path).string();
        EXPECT_EQ(byteStream, nullptr);
    }
    ASSERT_EQ(CreatePackByteStream(blob.c_str(), blob.size(), &byteStream), S_OK);
    QWORD length = 0;
    EXPECT_EQ(byteStream->GetLength(&length), S_OK);
    EXPECT_EQ(length, Content.size());
    std::string bytes(Content.size(), '\0');
    ULONG read = 0;
    // One read of the full length returns all 300000 bytes through the chunks.
    EXPECT_EQ(byteStream->Read(reinterpret_cast<BYTE*>(bytes.data()), static_cast<ULONG>(bytes.size()), &read), S_OK);
    EXPECT_EQ(read, Content.size());
    EXPECT_TRUE(bytes == Content);
    byteStream->Release();
    // Releasing the byte stream closes its virtual file.
    EXPECT_EQ(VirtualFileCount(), 0u);
    MFShutdown();
}

TEST(HasUrlSchemeTest, Table) {
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"http://host/a.mp4", true}, {L"https://h/v.wmv", true}, {L"file:///c:/game/a.mp4", true},
        {L"c:\\game\\a.mp4", false},  {L"c:a.mp4", false},        {L"movie\\op.mp4", false},
        {L"1x://h", false},           {L"", false},               {L"\\\\?\\c:\\a.mp4", false},
    };
    // `fs::path` turns the wide string into a narrow one that the failure message can print.
    for (const auto& [url, scheme] : cases) EXPECT_EQ(HasUrlScheme(url), scheme) << fs::path(url).string();
}

// What the real functions were handed.
std::vector<std::wstring> RealMFCreateFilePaths;
// Filled only while the recorders below are swapped in as the functions the hooks forward to.
std::vector<std::wstring> RealSourceReaderUrls;
// Takes the real MFCreateFile's place inside the hook: it records the path it was given and
// returns E_ABORT, so a test can tell that a call reached the real function.
HRESULT WINAPI RecordMFCreateFile(int, int, int, LPCWSTR url, void** stream) {
    RealMFCreateFilePaths.emplace_back(url ? url : L"(null)");
    *stream = nullptr;
    return E_ABORT;
}
// Does the same for MFCreateSourceReaderFromURL, recording the URL.
HRESULT WINAPI RecordSourceReader(LPCWSTR url, void*, void** reader) {
    RealSourceReaderUrls.emplace_back(url ? url : L"(null)");
    *reader = nullptr;
    return E_ABORT;
}

class MediaHooksTest : public ::testing::TestWithParam<HookMode> {
protected:
    void SetUp() override {
        // Removes any file layer left by an earlier case before this one installs its own.
        ShutdownFileLayer();
        ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_NOSOCKET), S_OK);
        // Hooks only this test module, patching its import table or hooking inline according to
        // the case's mode.
        hookSettings_.Set({OwnFileName()}, GetParam() == HookMode::ImportTable);
        folder_.emplace();
        // The wave is chunked and xz-compressed, while the blob is plain, so both kinds of entry
        // are served.
        folder_->Mount(folder_->Writer().Add(Chunked(L"media\\tone.wav", Wave())).Add(FileEntry(L"media\\blob.bin", Content)));
        // The same wave bytes on disk are the reference the pack's decoding is compared with.
        folder_->WriteRealFile(L"disk\\tone.wav", Wave());
        FileHookOptions options;
        options.HookMediaFoundation = true;
        // Installed last, after Media Foundation has started and the pack is mounted.
        InstallFileHooks(options);
    }
    void TearDown() override {
        // Hooks come off before the folder is removed and Media Foundation is shut down, the
        // reverse of SetUp.
        ShutdownFileLayer();
        folder_.reset();
        MFShutdown();
    }

    // Every sample of the first audio stream, as one byte string.
    static std::string DecodeAll(const wchar_t* url, HRESULT& result) {
        IMFSourceReader* reader = nullptr;
        // The path goes through the hooked MFCreateSourceReaderFromURL, so a pack path is served
        // from the pack.
        result = MFCreateSourceReaderFromURL(url, nullptr, &reader);
        if (FAILED(result)) return {};
        std::string pcm;
        for (;;) {
            DWORD flags = 0;
            IMFSample* sample = nullptr;
            result = reader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, &flags, nullptr, &sample);
            // Stops on an error, on the end-of-stream flag, or on a null sample; `result` then
            // holds the last HRESULT, which is S_OK at a normal end.
            if (FAILED(result) || (flags & MF_SOURCE_READERF_ENDOFSTREAM) != 0 || sample == nullptr) {
                if (sample) sample->Release();
                break;
            }
            IMFMediaBuffer* buffer = nullptr;
            // A sample may hold several buffers; joining them into one lets its bytes be appended
            // in order.
            if (SUCCEEDED(sample->ConvertToContiguousBuffer(&buffer))) {
                BYTE* data = nullptr;
                DWORD length = 0;
                if (SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
                    pcm.append(reinterpret_cast<const char*>(data), length);
                    buffer->Unlock();
                }
                buffer->Release();
            }
            sample->Release();
        }
        reader->Release();
        return pcm;
    }

    std::optional<MountedGameFolder> folder_;

private:
    FileHookSettings hookSettings_;
};

TEST_P(MediaHooksTest, AWaveInAPackDecodesAsTheSameWaveOnDisk) {
    HRESULT diskResult = E_FAIL;
    const std::string fromDisk = DecodeAll(L"disk\\tone.wav", diskResult);
    ASSERT_EQ(diskResult, S_OK);
    // 16000 samples of 2 bytes each decode to 32000 bytes.
    ASSERT_EQ(fromDisk.size(), 32000u);
    HRESULT packResult = E_FAIL;
    const std::string fromPack = DecodeAll(L"media\\tone.wav", packResult);
    EXPECT_EQ(packResult, S_OK);
    EXPECT_TRUE(fromPack == fromDisk);
    // The entry is decoded straight from the pack: no media folder is written under the root.
    EXPECT_FALSE(fs::exists(folder_->Root() / L"media"));
    // Releasing the reader closes every virtual file it opened.
    EXPECT_EQ(VirtualFileCount(), 0u);
}

TEST_P(MediaHooksTest, PackFilesNeverReachTheRealFunctionsAndOtherPathsDoNormalised) {
    RealMFCreateFilePaths.clear();
    RealSourceReaderUrls.clear();
    const std::wstring root = folder_->Root().wstring();
    {
        // For this scope, the hooks forward to the recorders instead of the real functions;
        // leaving the scope puts the real ones back.
        OriginalSwap<api::MFCreateFile_t> file(api::MFCreateFile, &RecordMFCreateFile);
        OriginalSwap<api::MFCreateSourceReaderFromURL_t> reader(api::MFCreateSourceReaderFromURL, &RecordSourceReader);
        IMFByteStream* stream = nullptr;
        // A forward slash and mixed case still find the pack entry; even with write access and
        // delete-if-exist the pack serves it and the recorder sees no call.
        ASSERT_EQ(MFCreateFile(MF_ACCESSMODE_READWRITE, MF_OPENMODE_DELETE_IF_EXIST, MF_FILEFLAGS_NONE,
                               L"MEDIA/Blob.bin", &stream),
                  S_OK);
        std::string bytes(100, '\0');
        ULONG read = 0;
        ASSERT_EQ(stream->Read(reinterpret_cast<BYTE*>(bytes.data()), 100, &read), S_OK);
        EXPECT_EQ(bytes, Content.substr(0, 100));
        stream->Release();
        EXPECT_TRUE(RealMFCreateFilePaths.empty());

        // A file on disk reaches the real function, so the recorder's E_ABORT comes back.
        EXPECT_EQ(MFCreateFile(MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_NOT_EXIST, MF_FILEFLAGS_NONE, L"Disk\\Tone.wav",
                               &stream),
                  E_ABORT);
        IMFSourceReader* sourceReader = nullptr;
        // A URL with a scheme passes through with its case unchanged.
        EXPECT_EQ(MFCreateSourceReaderFromURL(L"http://example.invalid/Movie.MP4", nullptr, &sourceReader), E_ABORT);
        // A relative path with ".." is made absolute and normalised before it is handed over.
        EXPECT_EQ(MFCreateSourceReaderFromURL(L"disk\\..\\Disk\\tone.wav", nullptr, &sourceReader), E_ABORT);
    }
    std::wstring lowerRoot = root;
    // Lowers only A to Z, to match the form in which the hooks pass paths on.
    for (wchar_t& c : lowerRoot) c = (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    // "Disk\\Tone.wav" reaches the real function as the lowered root followed by
    // "\\disk\\tone.wav".
    EXPECT_EQ(RealMFCreateFilePaths, (std::vector<std::wstring>{lowerRoot + L"\\disk\\tone.wav"}));
    EXPECT_EQ(RealSourceReaderUrls,
              (std::vector<std::wstring>{L"http://example.invalid/Movie.MP4", lowerRoot + L"\\disk\\tone.wav"}));
    EXPECT_EQ(VirtualFileCount(), 0u);
}

// Runs each test once per hook mode, named by the printed mode.
INSTANTIATE_TEST_SUITE_P(Modes, MediaHooksTest, ::testing::Values(HookMode::ImportTable, HookMode::Inline),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

} // namespace
} // namespace zempa::test
