// Opening, duplicating and closing pack entries: which paths open which
// entry, what reaches the real CreateFileW, the life of a VirtualFile and its
// entry's open count and cache, and closes racing reads on other threads.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hook/api_hook.h"
#include "mounted_game_folder.h"
#include "original_recorder.h"
#include "pack/entry_lookup.h"
#include "pack/entry_reader.h"
#include "pack/pack_format.h"
#include "vfs/handle_hooks.h"
#include "vfs/read_hooks.h"
#include "vfs/virtual_file.h"

namespace zempa::test {
namespace {

namespace fs = std::filesystem;

constexpr DWORD Sentinel = 0x0BADF00D;

std::string Content(size_t size, uint32_t seed) {
    std::string content(size, '\0');
    uint32_t x = seed;
    for (auto& c : content) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return content;
}

// Reads the whole file from position 0 through the replacements.
std::string ReadAll(HANDLE file, size_t size) {
    std::string bytes(size + 16, '\0');
    OVERLAPPED overlapped{};
    DWORD read = 0;
    const BOOL ok = HookedReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, &overlapped);
    if (!ok && GetLastError() != ERROR_IO_PENDING) return "<read failed>";
    bytes.resize(overlapped.InternalHigh);
    return bytes;
}

HANDLE Open(const wchar_t* path, DWORD flags = 0, DWORD disposition = OPEN_EXISTING, DWORD access = GENERIC_READ) {
    return HookedCreateFileW(path, access, FILE_SHARE_READ, nullptr, disposition, flags, nullptr);
}

// What the replacements handed to the real CreateFileW.
struct CreateFileCall {
    std::wstring Name;
    bool NameWasNull;
    DWORD Access, Share, Disposition, Flags;
};
std::vector<CreateFileCall> CreateFileCalls;

HANDLE WINAPI RecordCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE templateFile) {
    CreateFileCalls.push_back({name ? name : L"", name == nullptr, access, share, disposition, flags});
    return RealTarget(api::CreateFileW)(name, access, share, security, disposition, flags, templateFile);
}

class VirtualFileTest : public ::testing::TestWithParam<NameMode> {
protected:
    void SetUp() override {
        CreateFileCalls.clear();
        auto writer = folder_.Writer();
        WriterEntry sealed = FileEntry(L"data\\cached0.bin", cached_, EntryMethod::AesGcm, 0);
        sealed.Compress = Compression::Zstd;
        writer.Add(FileEntry(L"Data\\Script.ybn", script_, EntryMethod::XChaCha20Stream, 2))
            .Add(sealed)
            .Add(FileEntry(L"data\\cached1.bin", cached_, EntryMethod::Stored, 1));
        WriterEntry chunked = FileEntry(L"big\\chunked.bin", big_, EntryMethod::Chunked, 2);
        chunked.ChunkSize = 64 << 10;
        chunked.CipherFlags = {1, 2, 3};
        writer.Add(chunked);
        folder_.Mount(writer);
    }

    PackEntry* Entry(const wchar_t* key) { return FindVirtualFileEntry(key); }

    MountedGameFolder folder_{GetParam()};
    const std::string script_ = Content(3000, 1);
    const std::string cached_ = Content(70000, 2);
    const std::string big_ = Content(2 << 20, 3);
};

TEST_P(VirtualFileTest, EveryDispositionOpensTheEntryReadOnlyAndCreatesNothing) {
    for (DWORD disposition : {DWORD{CREATE_ALWAYS}, DWORD{CREATE_NEW}, DWORD{OPEN_ALWAYS}, DWORD{OPEN_EXISTING},
                              DWORD{TRUNCATE_EXISTING}}) {
        SetLastError(Sentinel);
        const HANDLE file = Open(L"data\\script.ybn", 0, disposition, GENERIC_READ | GENERIC_WRITE);
        EXPECT_EQ(GetLastError(), Sentinel) << "no ERROR_ALREADY_EXISTS, no 0";
        ASSERT_NE(LookupVirtualFile(file), nullptr) << disposition;
        EXPECT_EQ(ReadAll(file, script_.size()), script_);
        // Not a file to the functions that are not replaced: nothing is written.
        DWORD written = 0;
        EXPECT_FALSE(api::WriteFile.Call()(file, "x", 1, &written, nullptr));
        EXPECT_TRUE(HookedCloseHandle(file));
    }
    EXPECT_FALSE(fs::exists(folder_ / L"data")) << "nothing was created on disk";
    EXPECT_TRUE(CreateFileCalls.empty());
}

TEST_P(VirtualFileTest, EveryFormOfAPathInsideTheBaseFolderOpensTheSameEntry) {
    const OriginalSwap swap(api::CreateFileW, &RecordCreateFileW);
    const std::wstring root = fs::current_path().wstring();
    std::wstring upperRoot = root;
    for (auto& c : upperRoot) c = static_cast<wchar_t>(towupper(c));
    const std::vector<std::wstring> paths = {L"data\\script.ybn",         L"DATA\\Script.YBN",
                                             L"./data//script.ybn",       L"data\\sub\\..\\script.ybn",
                                             root + L"\\data\\script.ybn", upperRoot + L"\\DATA\\SCRIPT.YBN",
                                             L"\\\\?\\" + root + L"\\Data\\Script.ybn"};
    for (const auto& path : paths) {
        const HANDLE file = Open(path.c_str());
        const VirtualFilePtr virtualFile = LookupVirtualFile(file);
        ASSERT_NE(virtualFile, nullptr) << Narrow(path);
        EXPECT_EQ(virtualFile->Entry, Entry(L"data\\script.ybn"));
        EXPECT_EQ(virtualFile->Key, L"data\\script.ybn");
        EXPECT_TRUE(HookedCloseHandle(file));
    }
    EXPECT_TRUE(CreateFileCalls.empty());
}

TEST_P(VirtualFileTest, OtherPathsReachTheRealFunctionAsTheirNormalisedFullPath) {
    const OriginalSwap swap(api::CreateFileW, &RecordCreateFileW);
    folder_.WriteRealFile(L"Data\\Real.TXT", "real bytes");
    const std::wstring base = fs::current_path().wstring();
    const std::wstring lowerBase = LowerAscii(base);

    const HANDLE real = HookedCreateFileW(L"Data\\.\\Real.TXT", GENERIC_READ, FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    ASSERT_NE(real, INVALID_HANDLE_VALUE);
    EXPECT_EQ(LookupVirtualFile(real), nullptr);
    ASSERT_EQ(CreateFileCalls.size(), 1u);
    EXPECT_EQ(CreateFileCalls[0].Name, lowerBase + L"\\data\\real.txt");
    EXPECT_EQ(CreateFileCalls[0].Access, DWORD{GENERIC_READ});
    EXPECT_EQ(CreateFileCalls[0].Share, DWORD{FILE_SHARE_DELETE});
    EXPECT_EQ(CreateFileCalls[0].Disposition, DWORD{OPEN_EXISTING});
    EXPECT_EQ(CreateFileCalls[0].Flags, DWORD{FILE_FLAG_SEQUENTIAL_SCAN});
    char buffer[32] = {};
    DWORD read = 0;
    EXPECT_TRUE(HookedReadFile(real, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "real bytes");
    EXPECT_TRUE(HookedCloseHandle(real));

    // A missing file fails with the real function's error.
    SetLastError(Sentinel);
    EXPECT_EQ(Open(L"Data\\Missing.BIN"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
    EXPECT_EQ(CreateFileCalls.back().Name, lowerBase + L"\\data\\missing.bin");

    // A path outside the base folder, beside it.
    Open(L"..\\Outside\\A.TXT");
    EXPECT_EQ(CreateFileCalls.back().Name, fs::path(lowerBase).parent_path().wstring() + L"\\outside\\a.txt");

    // A null name, narrow or wide, reaches the real function as null: the
    // system judges it, as without the hooks.
    SetLastError(Sentinel);
    EXPECT_EQ(HookedCreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    const DWORD ansiError = GetLastError();
    EXPECT_TRUE(CreateFileCalls.back().NameWasNull);
    SetLastError(Sentinel);
    EXPECT_EQ(HookedCreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ansiError);
    EXPECT_TRUE(CreateFileCalls.back().NameWasNull);
    // An empty one as empty.
    HookedCreateFileA("", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(CreateFileCalls.back().NameWasNull);
    EXPECT_EQ(CreateFileCalls.back().Name, L"");

    // The ANSI form opens pack entries too.
    const HANDLE ansi = HookedCreateFileA("DATA\\SCRIPT.YBN", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(LookupVirtualFile(ansi), nullptr);
    EXPECT_EQ(ReadAll(ansi, script_.size()), script_);
    HookedCloseHandle(ansi);
}

TEST_P(VirtualFileTest, VirtualOnlyNeverReachesTheDisk) {
    const OriginalSwap swap(api::CreateFileW, &RecordCreateFileW);
    folder_.WriteRealFile(L"data\\ondisk.bin", "disk");
    const std::wstring onDisk = L"data\\ondisk.bin";
    SetLastError(Sentinel);
    EXPECT_EQ(OpenVirtualFile(onDisk.data(), onDisk.size(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr, true),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), Sentinel);
    EXPECT_EQ(OpenVirtualFile(nullptr, 0, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr, true),
              INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CreateFileCalls.empty());

    // The length bounds the path: the text need not end there.
    const std::wstring longer = L"data\\script.ybn|trailing";
    const HANDLE file =
        OpenVirtualFile(longer.data(), 15, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr, true);
    ASSERT_NE(LookupVirtualFile(file), nullptr);
    HookedCloseHandle(file);
}

TEST_P(VirtualFileTest, DuplicatesAreFilesOfTheirOwnAndOutliveTheirSource) {
    PackEntry* entry = Entry(L"data\\script.ybn");
    const HANDLE source = Open(L"data\\script.ybn", FILE_FLAG_OVERLAPPED);
    ASSERT_TRUE(LookupVirtualFile(source)->Overlapped);
    HANDLE duplicate = nullptr;
    SetLastError(Sentinel);
    ASSERT_TRUE(HookedDuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &duplicate, 0, FALSE,
                                      DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetLastError(), Sentinel);
    EXPECT_NE(duplicate, source);
    EXPECT_EQ(entry->openCount.load(), 2u);
    VirtualFilePtr duplicateFile = LookupVirtualFile(duplicate);
    ASSERT_NE(duplicateFile, nullptr);
    EXPECT_FALSE(duplicateFile->Overlapped);
    EXPECT_EQ(duplicateFile->FileKeyBytes, LookupVirtualFile(source)->FileKeyBytes);
    EXPECT_EQ(duplicateFile->FileKeyBytes.empty(), GetParam() == NameMode::PlainNames);

    EXPECT_TRUE(HookedCloseHandle(source));
    EXPECT_EQ(entry->openCount.load(), 1u);
    // Sequential reads through the duplicate, after its source is gone.
    std::string bytes(script_.size(), '\0');
    DWORD read = 0;
    ASSERT_TRUE(HookedReadFile(duplicate, bytes.data(), 1000, &read, nullptr));
    ASSERT_TRUE(HookedReadFile(duplicate, bytes.data() + 1000, static_cast<DWORD>(script_.size()), &read, nullptr));
    EXPECT_EQ(read, script_.size() - 1000);
    EXPECT_EQ(bytes, script_);

    // Closing through the duplication: the source is no longer virtual and is closed.
    HANDLE second = nullptr;
    ASSERT_TRUE(HookedDuplicateHandle(GetCurrentProcess(), duplicate, nullptr, &second, 0, FALSE,
                                      DUPLICATE_CLOSE_SOURCE));
    EXPECT_EQ(LookupVirtualFile(duplicate), nullptr);
    SetLastError(0);
    EXPECT_FALSE(api::CloseHandle.Call()(duplicate));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
    EXPECT_EQ(ReadAll(second, script_.size()), script_);

    // Without a place for the duplicate none is made; the source is still closed.
    duplicateFile.reset();
    const size_t before = VirtualFileCount();
    EXPECT_TRUE(HookedDuplicateHandle(GetCurrentProcess(), second, GetCurrentProcess(), nullptr, 0, FALSE,
                                      DUPLICATE_CLOSE_SOURCE));
    EXPECT_EQ(VirtualFileCount(), before - 1);
    EXPECT_EQ(entry->openCount.load(), 0u);
}

TEST_P(VirtualFileTest, TheLastCloseOfAModeZeroEntryReleasesItsCache) {
    PackEntry* plain = Entry(L"data\\cached0.bin");
    const HANDLE first = Open(L"data\\cached0.bin");
    const HANDLE second = Open(L"data\\cached0.bin");
    EXPECT_EQ(plain->cache, nullptr) << "opening decodes nothing";
    EXPECT_EQ(ReadAll(first, cached_.size()), cached_);
    EXPECT_NE(plain->cache, nullptr);
    HookedCloseHandle(first);
    EXPECT_NE(plain->cache, nullptr);
    EXPECT_EQ(ReadAll(second, cached_.size()), cached_);
    HookedCloseHandle(second);
    EXPECT_EQ(plain->cache, nullptr);
    EXPECT_EQ(plain->openCount.load(), 0u);

    // Mode 1 keeps its (masked) cache after the last close.
    PackEntry* masked = Entry(L"data\\cached1.bin");
    const HANDLE third = Open(L"data\\cached1.bin");
    EXPECT_EQ(ReadAll(third, cached_.size()), cached_);
    HookedCloseHandle(third);
    EXPECT_NE(masked->cache, nullptr);
}

TEST_P(VirtualFileTest, AFileInUseOutlivesTheCloseOfItsHandle) {
    PackEntry* entry = Entry(L"data\\cached0.bin");
    const HANDLE file = Open(L"data\\cached0.bin");
    // What a call on another thread holds while it runs.
    VirtualFilePtr inUse = LookupVirtualFile(file);
    ASSERT_TRUE(HookedCloseHandle(file));
    EXPECT_EQ(LookupVirtualFile(file), nullptr);
    EXPECT_EQ(entry->openCount.load(), 1u) << "the file lives on while the call uses it";

    std::string bytes(cached_.size(), '\0');
    ReadPackEntry(inUse->ReadContext(), reinterpret_cast<uint8_t*>(bytes.data()), 0, bytes.size());
    EXPECT_EQ(bytes, cached_);
    EXPECT_NE(entry->cache, nullptr);

    inUse.reset();
    EXPECT_EQ(entry->openCount.load(), 0u);
    EXPECT_EQ(entry->cache, nullptr) << "the last user released the shared cache";
}

// A handle closed on one thread while another reads through it: every read
// either delivers the right bytes or fails; nothing crashes.
TEST_P(VirtualFileTest, ClosingAHandleWhileAnotherThreadReadsThroughIt) {
    PackEntry* entry = Entry(L"big\\chunked.bin");
    constexpr DWORD Piece = 256 << 10;
    for (int round = 0; round < 12; ++round) {
        const HANDLE file = Open(L"big\\chunked.bin");
        std::atomic<int> goodReads{0};
        std::atomic<bool> wrongBytes{false};
        std::atomic<bool> started{false};
        std::thread reader([&] {
            std::string buffer(Piece, '\0');
            for (uint64_t offset = 0;; offset = (offset + Piece) % big_.size()) {
                OVERLAPPED overlapped{};
                overlapped.Offset = static_cast<DWORD>(offset);
                DWORD read = 0;
                started = true;
                if (!HookedReadFile(file, buffer.data(), Piece, &read, &overlapped)) {
                    return; // the handle is gone
                }
                if (buffer.compare(0, read, big_, offset, read) != 0 || read == 0) {
                    wrongBytes = true;
                    return;
                }
                ++goodReads;
            }
        });
        while (!started) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 4));
        EXPECT_TRUE(HookedCloseHandle(file));
        reader.join();
        EXPECT_FALSE(wrongBytes) << "round " << round;
        EXPECT_EQ(entry->openCount.load(), 0u) << "the last user destroyed the file";
    }
}

// Sixteen threads read the same entries through their own handles and
// through handles they share, with and without OVERLAPPED, and through
// duplicates of the shared ones.
TEST_P(VirtualFileTest, SixteenThreadsReadTheSameEntriesByteExact) {
    struct Target {
        const wchar_t* Path;
        const std::string* Content;
    };
    const std::vector<Target> targets = {{L"data\\script.ybn", &script_},
                                         {L"data\\cached0.bin", &cached_},
                                         {L"data\\cached1.bin", &cached_},
                                         {L"big\\chunked.bin", &big_}};
    std::vector<HANDLE> shared;
    std::vector<HANDLE> sharedOverlapped;
    for (const auto& target : targets) {
        shared.push_back(Open(target.Path));
        sharedOverlapped.push_back(Open(target.Path, FILE_FLAG_OVERLAPPED));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            uint32_t random = 0x9E3779B9u * static_cast<uint32_t>(t + 1);
            auto next = [&](uint32_t bound) {
                random = random * 1664525u + 1013904223u;
                return (random >> 8) % bound;
            };
            for (int round = 0; round < 3; ++round) {
                for (size_t i = 0; i < targets.size(); ++i) {
                    const std::string& content = *targets[i].Content;
                    // Own handle, sequential reads of varying size to the end.
                    const HANDLE own = Open(targets[i].Path);
                    std::string whole;
                    std::string buffer(100000, '\0');
                    for (;;) {
                        DWORD read = 0;
                        if (!HookedReadFile(own, buffer.data(), 1 + next(90000), &read, nullptr)) ++failures;
                        if (read == 0) break;
                        whole.append(buffer, 0, read);
                    }
                    if (whole != content) ++failures;
                    HookedCloseHandle(own);

                    // Shared handles, explicit offsets.
                    for (int k = 0; k < 4; ++k) {
                        const uint32_t offset = next(static_cast<uint32_t>(content.size()));
                        const DWORD count = 1 + next(70000);
                        const size_t expected = std::min<size_t>(count, content.size() - offset);
                        OVERLAPPED overlapped{};
                        overlapped.Offset = offset;
                        DWORD read = 0;
                        if (!HookedReadFile(shared[i], buffer.data(), count, &read, &overlapped)) ++failures;
                        if (read != expected || buffer.compare(0, read, content, offset, read) != 0) ++failures;

                        OVERLAPPED pending{};
                        pending.Offset = offset;
                        HookedReadFile(sharedOverlapped[i], buffer.data(), count, nullptr, &pending);
                        DWORD transferred = 0;
                        if (!HookedGetOverlappedResult(sharedOverlapped[i], &pending, &transferred, TRUE)) ++failures;
                        if (transferred != expected || buffer.compare(0, transferred, content, offset, transferred) != 0)
                            ++failures;
                    }

                    // A duplicate of a shared handle starts at 0.
                    HANDLE duplicate = nullptr;
                    HookedDuplicateHandle(GetCurrentProcess(), shared[i], GetCurrentProcess(), &duplicate, 0, FALSE,
                                          DUPLICATE_SAME_ACCESS);
                    DWORD read = 0;
                    const DWORD head = static_cast<DWORD>(std::min<size_t>(content.size(), 5000));
                    if (!HookedReadFile(duplicate, buffer.data(), head, &read, nullptr) || read != head ||
                        buffer.compare(0, head, content, 0, head) != 0)
                        ++failures;
                    HookedCloseHandle(duplicate);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (HANDLE handle : shared) HookedCloseHandle(handle);
    for (HANDLE handle : sharedOverlapped) HookedCloseHandle(handle);
    for (const auto& target : targets) {
        EXPECT_EQ(FindVirtualFileEntry(target.Path)->openCount.load(), 0u);
    }
    EXPECT_EQ(VirtualFileCount(), 0u);
}

// A virtual handle closed past the hooks leaves its record behind; when the
// system gives the value out again for a new virtual file, the new file wins.
TEST_P(VirtualFileTest, AStaleRecordUnderAReusedHandleValueIsReplaced) {
    const HANDLE stale = Open(L"data\\script.ybn");
    ASSERT_TRUE(api::CloseHandle.Call()(stale));
    ASSERT_NE(LookupVirtualFile(stale), nullptr);
    std::vector<HANDLE> opened;
    HANDLE reused = nullptr;
    for (int i = 0; i < 64 && reused == nullptr; ++i) {
        const HANDLE file = Open(L"data\\cached1.bin");
        opened.push_back(file);
        if (file == stale) reused = file;
    }
    if (reused == nullptr) {
        for (HANDLE file : opened) HookedCloseHandle(file);
        GTEST_SKIP() << "the system did not give the value out again";
    }
    EXPECT_EQ(LookupVirtualFile(reused)->Entry, Entry(L"data\\cached1.bin"));
    EXPECT_EQ(Entry(L"data\\script.ybn")->openCount.load(), 0u) << "the stale file was destroyed";
    EXPECT_EQ(ReadAll(reused, cached_.size()), cached_);
    for (HANDLE file : opened) HookedCloseHandle(file);
}

INSTANTIATE_TEST_SUITE_P(NameModes, VirtualFileTest,
                         ::testing::Values(NameMode::PlainNames, NameMode::HashedNames),
                         [](const auto& info) { return NameModeName(info.param); });

} // namespace
} // namespace zempa::test
