// Extraction of pack entries to disk, in this process: listed paths that
// would leave the game folder or name something Windows treats specially are
// skipped without a trace, and a copy that fails halfway leaves the old file.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "../vfs/mounted_game_folder.h"
#include "../vfs/original_recorder.h"
#include "hook/api_hook.h"
#include "pack/extract_target.h"
#include "pack/extract_to_disk.h"
#include "pack/pack_format.h"
#include "test_support.h"
#include "vfs/file_layer_state.h"

namespace zempa::test {
namespace {

namespace fs = std::filesystem;

// Every file and folder below `root`, relative, sorted.
std::vector<std::wstring> Tree(const fs::path& root) {
    std::vector<std::wstring> names;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        names.push_back(fs::relative(item.path(), root).wstring());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct UnsafeCase {
    const wchar_t* Listed; // as the list names it; "<root>" stands for the game folder
    const wchar_t* Entry;  // a matching entry
    const char* Name;
};

TEST(ExtractionPaths, UnsafePathsAreSkippedWithoutCreatingAnything) {
    const std::vector<UnsafeCase> cases = {
        {L"..\\outside.txt", L"outside.txt", "above the game folder"},
        {L"<parent>\\outside.txt", L"outside.txt", "absolute, beside the game folder"},
        {L"data\\..\\..\\outside.txt", L"outside.txt", "climbing out through a folder"},
        {L".", L"keep.txt", "the game folder itself"},
        {L"data\\con.txt", L"data\\con.txt", "a device name with an extension"},
        {L"data\\LPT1", L"data\\lpt1", "a printer port"},
        {L"data\\Com9.log", L"data\\com9.log", "a serial port in mixed case"},
        {L"data\\nul .txt", L"data\\nul .txt", "a device name with a space before its extension"},
        {L"data\\x.txt:stream", L"data\\x.txt:stream", "an alternate data stream"},
        {L"data\\dot.", L"data\\dot.", "a trailing dot"},
        {L"data\\space ", L"data\\space ", "a trailing space"},
        {L"data\\a<b.txt", L"data\\a<b.txt", "a forbidden character"},
        {L"data\\tab\tname.txt", L"data\\tab\tname.txt", "a control character"},
        {L"\\\\?\\<root>\\data\\long.txt", L"data\\long.txt", "a device-path prefix"},
        {L"c:data\\relative.txt", L"data\\relative.txt", "drive-relative"},
    };
    for (const UnsafeCase& unsafe : cases) {
        SCOPED_TRACE(unsafe.Name);
        MountedGameFolder folder;
        PackWriter writer = folder.Writer();
        writer.Add(FileEntry(unsafe.Entry, "must not reach the disk"));
        folder.Mount(writer);
        MessageBoxCapture boxes; // after the mount's own warning
        const std::vector<std::wstring> before = Tree(folder.Root());
        const fs::path parent = folder.Root().parent_path();

        std::wstring listed = unsafe.Listed;
        for (const auto& [mark, path] : {std::pair{std::wstring(L"<root>"), folder.Root().wstring()},
                                         std::pair{std::wstring(L"<parent>"), parent.wstring()}}) {
            if (const size_t at = listed.find(mark); at != std::wstring::npos) listed.replace(at, mark.size(), path);
        }
        const std::wstring list[] = {listed};
        ExtractPackFilesToDisk(list);

        EXPECT_EQ(Tree(folder.Root()), before);
        EXPECT_FALSE(fs::exists(parent / L"outside.txt"));
        EXPECT_TRUE(boxes.Boxes().empty());
    }
}

TEST(ExtractionPaths, APathInsideTheFolderIsNormalisedWithItsCaseKept) {
    MountedGameFolder folder;
    folder.Mount(folder.Writer().Add(FileEntry(L"data\\kept.txt", "kept")));
    const std::wstring list[] = {L"Data\\Sub\\.\\..\\Kept.TXT"};
    ExtractPackFilesToDisk(list);
    EXPECT_EQ(Tree(folder.Root()), (std::vector<std::wstring>{L"Data", L"Data\\Kept.TXT", L"res",
                                                              L"res\\pack_1.pswj"}));
    EXPECT_EQ(ReadFile(folder / L"Data" / L"Kept.TXT"), "kept");

    const auto target = ExtractionTarget(L"Data\\Sub\\.\\..\\Kept.TXT", L"c:\\game");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->FullPath, L"c:\\game\\Data\\Kept.TXT");
    EXPECT_EQ(target->Relative, L"Data\\Kept.TXT");
    EXPECT_FALSE(ExtractionTarget(L"C:\\Gamer\\x.txt", L"c:\\game")) << "a folder that only starts alike";
    EXPECT_TRUE(ExtractionTarget(L"C:\\GAME\\x.txt", L"c:\\game")) << "the folder in another case";
}

// Fails every WriteFile after the first.
int WriteCalls = 0;
BOOL WINAPI FailingAfterFirstWrite(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written,
                                   LPOVERLAPPED overlapped) {
    if (++WriteCalls > 1) {
        if (written != nullptr) *written = 0;
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return RealTarget(api::WriteFile)(file, buffer, count, written, overlapped);
}

TEST(ExtractionCopy, AWriteThatFailsHalfwayLeavesTheOldFileAndNoCopy) {
    MountedGameFolder folder;
    std::string content(1'600'000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 977);
    folder.Mount(folder.Writer().Add(FileEntry(L"data\\big.bin", content)));
    MessageBoxCapture boxes; // after the mount's own warning
    folder.WriteRealFile(L"data\\big.bin", "the old file");
    const std::wstring list[] = {L"data\\big.bin"};

    {
        WriteCalls = 0;
        OriginalSwap<decltype(::WriteFile)> swap(api::WriteFile, &FailingAfterFirstWrite);
        ExtractPackFilesToDisk(list);
    }
    EXPECT_EQ(WriteCalls, 2) << "one 1 MiB block written, the second refused";
    EXPECT_EQ(ReadFile(folder / L"data" / L"big.bin"), "the old file");
    EXPECT_EQ(Tree(folder / L"data"), std::vector<std::wstring>{L"big.bin"});
    EXPECT_TRUE(boxes.Boxes().empty());

    ExtractPackFilesToDisk(list);
    EXPECT_TRUE(ReadFile(folder / L"data" / L"big.bin") == content);
    EXPECT_EQ(Tree(folder / L"data"), std::vector<std::wstring>{L"big.bin"});
}

TEST(ExtractionCopy, BlockSizeReadsACompressedWholeEntryInOneCall) {
    struct BlockCase {
        uint8_t Compressed;
        uint8_t Method;
        uint64_t Size;
        uint32_t Expected;
    };
    const BlockCase cases[] = {
        {1, EntryMethod::AesGcm, 5000, 5000},
        {1, EntryMethod::Stored, 3'000'000, 3'000'000},
        {0, EntryMethod::AesGcm, 5000, DefaultExtractBlockSize},
        {1, EntryMethod::Chunked, 5000, DefaultExtractBlockSize},
        // Beyond 32 bits the low half could be 0: blocks, never a zero-length read.
        {1, EntryMethod::AesGcm, uint64_t{1} << 32, DefaultExtractBlockSize},
        {1, EntryMethod::AesGcm, 0, DefaultExtractBlockSize},
    };
    for (const BlockCase& block : cases) {
        PackEntry entry;
        entry.compressed = block.Compressed;
        entry.method = block.Method;
        entry.size = block.Size;
        EXPECT_EQ(ExtractBlockSize(entry), block.Expected) << block.Size;
    }
}

} // namespace
} // namespace zempa::test
