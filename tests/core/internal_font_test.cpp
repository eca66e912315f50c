// Loading the internal font in this process: a pack entry before a file on
// disk, and every way of failing ends in the load-failure box, never in a
// font made from a partly read buffer or a wrapped size.

#include "core/internal_font.h"

#include "core/project_paths.h"
#include "core/text.h"
#include "game/font_override.h"
#include "mounted_game_folder.h"
#include "test_support.h"
#include "tiny_font.h"
#include "vfs/file_layer_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zempa {
namespace {

namespace fs = std::filesystem;
using test::MountedGameFolder;

std::vector<test::CapturedBox> FontBoxes(const test::MessageBoxCapture& capture) {
    std::vector<test::CapturedBox> boxes;
    for (const test::CapturedBox& box : capture.Boxes()) {
        if (box.Caption == L"FC-ERROR") boxes.push_back(box);
    }
    return boxes;
}

// Whether GDI realises `family`, with its glyph, for a request of it. GDI
// keeps realised fonts per request for the whole process: each call needs a
// height of its own.
bool Realises(const std::wstring& family, LONG height) {
    LOGFONTW request{};
    request.lfHeight = height;
    request.lfCharSet = DEFAULT_CHARSET;
    family.copy(request.lfFaceName, LF_FACESIZE - 1);
    HFONT font = CreateFontIndirectW(&request);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, font);
    wchar_t face[LF_FACESIZE] = L"";
    GetTextFaceW(dc, LF_FACESIZE, face);
    const wchar_t character = test::TinyFontCharacter;
    WORD glyph = 0xFFFF;
    const bool hasGlyph =
        GetGlyphIndicesW(dc, &character, 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS) == 1 && glyph != 0xFFFF;
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(font);
    return family == face && hasGlyph;
}

// A file of `size` bytes that begins with `start`; the rest is a hole.
void WriteSparseFile(const fs::path& path, const std::string& start, uint64_t size) {
    fs::create_directories(path.parent_path());
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, start.data(), static_cast<DWORD>(start.size()), &written, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    EXPECT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN));
    EXPECT_TRUE(SetEndOfFile(file));
    CloseHandle(file);
}

class InternalFontTest : public ::testing::Test {
protected:
    void TearDown() override {
        UnloadPrivateFonts();
        LoadedFonts.clear();
    }

    // What the load-failure box and LoadedFonts name: the lower-case full path.
    static std::wstring ExpectedKey() { return BaseDir + L"\\" + ToLowerAscii(InternalFontPath); }
};

enum class Content { None, Font, Junk, Empty };

struct LoadCase {
    const char* Name;
    Content InPack;
    Content OnDisk;
    uint64_t DiskHole; // bytes of hole after the disk file's content
    bool Loads;
};

std::optional<std::string> Bytes(Content content, const std::wstring& family) {
    switch (content) {
    case Content::Font: return test::TinyTrueTypeFont(family);
    case Content::Junk: return std::string(700, '\x5A');
    case Content::Empty: return std::string();
    case Content::None: break;
    }
    return std::nullopt;
}

TEST_F(InternalFontTest, LoadsFromAPackFirstAndRefusesWhatIsNoWholeFont) {
    constexpr uint64_t TwoGiB = uint64_t{1} << 31;
    constexpr uint64_t FourGiB = uint64_t{1} << 32;
    const LoadCase cases[] = {
        {"in a pack only", Content::Font, Content::None, 0, true},
        {"on disk only", Content::None, Content::Font, 0, true},
        {"pack before disk", Content::Font, Content::Junk, 0, true},
        {"nowhere", Content::None, Content::None, 0, false},
        {"empty file", Content::None, Content::Empty, 0, false},
        {"empty pack entry", Content::Empty, Content::Font, 0, false},
        {"no font", Content::None, Content::Junk, 0, false},
        {"beyond 31 bits", Content::None, Content::Font, TwoGiB, false},
        // The low half of the size alone is the font's own size.
        {"beyond 32 bits", Content::None, Content::Font, FourGiB, false},
    };
    LONG height = -10;
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case's font has a family of its own: the system keeps memory
        // fonts usable after their removal, so only its own proves a load.
        const std::wstring family = L"zempaload" + std::to_wstring(-height);
        MountedGameFolder folder;
        test::PackWriter pack = folder.Writer();
        pack.Add(test::FileEntry(L"base\\placeholder.txt", "x"));
        if (auto bytes = Bytes(c.InPack, family)) pack.Add(test::FileEntry(ToLowerAscii(InternalFontPath), *bytes));
        folder.Mount(pack);
        if (auto bytes = Bytes(c.OnDisk, family)) {
            if (c.DiskHole == 0) folder.WriteRealFile(InternalFontPath, *bytes);
            else WriteSparseFile(folder / InternalFontPath, *bytes, bytes->size() + c.DiskHole);
        }

        test::MessageBoxCapture capture;
        LoadInternalFont();
        const std::vector<test::CapturedBox> boxes = FontBoxes(capture);
        --height;
        if (c.Loads) {
            EXPECT_TRUE(boxes.empty()) << test::Narrow(boxes.front().Text);
            ASSERT_EQ(LoadedFonts.size(), 1u);
            EXPECT_EQ(LoadedFonts.begin()->first, ExpectedKey());
            EXPECT_NE(LoadedFonts.begin()->second, nullptr);
            EXPECT_TRUE(Realises(family, height));
        } else {
            EXPECT_TRUE(LoadedFonts.empty());
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].Text, L"自定义字体 " + ExpectedKey() + L" 加载失败，可能导致游戏无法正常显示文字");
            EXPECT_EQ(boxes[0].Flags, static_cast<UINT>(MB_ICONERROR));
            EXPECT_FALSE(Realises(family, height));
        }
        UnloadPrivateFonts();
        EXPECT_TRUE(LoadedFonts.empty());
    }
}

TEST_F(InternalFontTest, SecondLoadOfTheSameFileDoesNothing) {
    MountedGameFolder folder;
    folder.Mount(folder.Writer().Add(test::FileEntry(ToLowerAscii(InternalFontPath),
                                                     test::TinyTrueTypeFont(L"zempaonce"))));
    test::MessageBoxCapture capture;
    LoadInternalFont();
    ASSERT_EQ(LoadedFonts.size(), 1u);
    const HANDLE first = LoadedFonts.begin()->second;
    // Gone from the packs now: a second load would report it.
    ClearVirtualFileTable();
    UnmountPacks();
    folder.Mount(folder.Writer().Add(test::FileEntry(L"base\\placeholder.txt", "x")));
    LoadInternalFont();
    EXPECT_TRUE(FontBoxes(capture).empty());
    ASSERT_EQ(LoadedFonts.size(), 1u);
    EXPECT_EQ(LoadedFonts.begin()->second, first);
}

} // namespace
} // namespace zempa
