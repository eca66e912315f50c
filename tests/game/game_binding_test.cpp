// The game binding against the stand-in game's built executable: every bound
// offset must hold what the library relies on there.

#include "game/game_binding.h"
#include "game/game_title.h"

#include "game_folder.h"
#include "pe_image.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

namespace zempa {
namespace {

using test::PeImage;

const PeImage& HostGame() {
    static const PeImage image(test::BinDir() / test::HostGameExeName);
    return image;
}

// The bytes of "call dword ptr [slot]" through the import slot of dll!function.
std::vector<uint8_t> IndirectCallThrough(const PeImage& image, std::string_view dll, std::string_view function) {
    const test::PeImport* import = image.FindImport(dll, function);
    if (import == nullptr) return {};
    uint32_t slot = image.ImageBase() + import->SlotRva;
    return {0xFF, 0x15, uint8_t(slot), uint8_t(slot >> 8), uint8_t(slot >> 16), uint8_t(slot >> 24)};
}

TEST(GameBindingLayout, ImageLoadsAtItsFixedBaseWithoutRelocation) {
    const PeImage& image = HostGame();
    EXPECT_EQ(image.Machine(), IMAGE_FILE_MACHINE_I386);
    EXPECT_EQ(image.ImageBase(), 0x400000u);
    EXPECT_EQ(image.DllCharacteristics() & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE, 0);
}

struct CallSiteCase {
    const char* Name;
    uint32_t ReturnOffset;
    const char* Dll;
    const char* Function;
};

void PrintTo(const CallSiteCase& site, std::ostream* out) { *out << site.Name; }

class GameBindingCallSite : public testing::TestWithParam<CallSiteCase> {};

TEST_P(GameBindingCallSite, CallThroughImportSlotReturnsToBoundOffset) {
    const CallSiteCase& site = GetParam();
    const PeImage& image = HostGame();
    std::vector<uint8_t> expected = IndirectCallThrough(image, site.Dll, site.Function);
    ASSERT_FALSE(expected.empty()) << site.Dll << "!" << site.Function << " is not imported";
    const test::PeSection* section = image.SectionAt(site.ReturnOffset - 6, 6);
    ASSERT_NE(section, nullptr);
    EXPECT_NE(section->Characteristics & IMAGE_SCN_MEM_EXECUTE, 0u);
    EXPECT_EQ(image.Read(site.ReturnOffset - 6, 6), expected) << site.Name;
}

INSTANTIATE_TEST_SUITE_P(
    Sites, GameBindingCallSite,
    testing::Values(CallSiteCase{"Init", GameBinding::MutexSites[0], "kernel32.dll", "CreateMutexA"},
                    CallSiteCase{"Exe", GameBinding::MutexSites[1], "kernel32.dll", "CreateMutexA"},
                    CallSiteCase{"Directory", GameBinding::MutexSites[2], "kernel32.dll", "CreateMutexA"},
                    CallSiteCase{"Title", GameBinding::TitleMessageSite, "user32.dll", "SendMessageA"}),
    [](const testing::TestParamInfo<CallSiteCase>& info) { return std::string(info.param.Name); });

TEST(GameBindingLayout, TitleSitePassesWmSetText) {
    // push [ebp+0Ch] (text); push 0; push WM_SETTEXT; push [ebp+8] (window); call
    std::vector<uint8_t> arguments{0xFF, 0x75, 0x0C, 0x6A, 0x00, 0x6A, WM_SETTEXT, 0xFF, 0x75, 0x08};
    EXPECT_EQ(HostGame().Read(GameBinding::TitleMessageSite - 6 - 10, 10), arguments);
}

TEST(GameBindingLayout, RoutinesStartAtBoundOffsets) {
    const PeImage& image = HostGame();
    for (uint32_t routine : {GameBinding::ScriptTextRoutine, GameBinding::SaveFolderRoutine}) {
        const test::PeSection* section = image.SectionAt(routine - 1, 9);
        ASSERT_NE(section, nullptr) << std::hex << routine;
        EXPECT_NE(section->Characteristics & IMAGE_SCN_MEM_EXECUTE, 0u);
        // Padding before, a frame set up at the offset: push ebp; mov ebp, esp.
        EXPECT_EQ(image.Read(routine - 1, 4), (std::vector<uint8_t>{0xCC, 0x55, 0x89, 0xE5})) << std::hex << routine;
    }
    // The save-folder routine's first five bytes are whole instructions
    // (push ebp; mov ebp, esp; push esi; push edi), so a 5-byte detour fits.
    EXPECT_EQ(image.Read(GameBinding::SaveFolderRoutine, 5), (std::vector<uint8_t>{0x55, 0x89, 0xE5, 0x56, 0x57}));
    // It fills the buffer the binding names.
    uint32_t buffer = image.ImageBase() + GameBinding::SaveFolderBuffer;
    EXPECT_EQ(image.Read(GameBinding::SaveFolderRoutine + 5, 5),
              (std::vector<uint8_t>{0x68, uint8_t(buffer), uint8_t(buffer >> 8), uint8_t(buffer >> 16),
                                    uint8_t(buffer >> 24)}));
}

TEST(GameBindingLayout, VariablesLieInWritableZeroedData) {
    const PeImage& image = HostGame();
    const test::PeSection* pointer = image.SectionAt(GameBinding::ScriptStatePointer, 4);
    ASSERT_NE(pointer, nullptr);
    EXPECT_NE(pointer->Characteristics & IMAGE_SCN_MEM_WRITE, 0u);
    EXPECT_EQ(image.ReadU32(GameBinding::ScriptStatePointer), 0u);
    const test::PeSection* buffer =
        image.SectionAt(GameBinding::SaveFolderBuffer, static_cast<uint32_t>(GameBinding::SaveFolderBufferSize));
    ASSERT_NE(buffer, nullptr);
    EXPECT_NE(buffer->Characteristics & IMAGE_SCN_MEM_WRITE, 0u);
}

TEST(GameBindingLayout, ImportsTheLibraryByOrdinalOneOnly) {
    std::vector<test::PeImport> library = HostGame().ImportsFrom("winmm.dll");
    ASSERT_EQ(library.size(), 1u);
    EXPECT_TRUE(library[0].Name.empty());
    EXPECT_EQ(library[0].Ordinal, std::optional<uint16_t>(1));
}

TEST(GameBindingLayout, ImportsWhatTheHooksPatch) {
    const PeImage& image = HostGame();
    for (auto [dll, function] : {std::pair{"user32.dll", "CreateWindowExA"}, {"user32.dll", "SendMessageA"},
                                 {"user32.dll", "MessageBoxA"}, {"kernel32.dll", "CreateMutexA"},
                                 {"gdi32.dll", "CreateFontIndirectA"}, {"kernel32.dll", "CreateFileW"},
                                 {"kernel32.dll", "LoadLibraryW"}, {"ucrtbase.dll", "_wfopen"},
                                 {"ucrtbase.dll", "fopen"}, {"ucrtbase.dll", "fread"}}) {
        EXPECT_NE(image.FindImport(dll, function), nullptr) << dll << "!" << function;
    }
}

TEST(GameBinding, MutexSitesMatchByReturnAddress) {
    uintptr_t base = GameBase();
    EXPECT_EQ(base, reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)));
    for (size_t i = 0; i < GameBinding::MutexSites.size(); ++i) {
        EXPECT_EQ(FindMutexSite(reinterpret_cast<void*>(base + GameBinding::MutexSites[i])), i);
        EXPECT_FALSE(FindMutexSite(reinterpret_cast<void*>(base + GameBinding::MutexSites[i] - 6)));
    }
    EXPECT_TRUE(IsGameCallSite(reinterpret_cast<void*>(base + 0x5680C), GameBinding::TitleMessageSite));
    EXPECT_FALSE(IsGameCallSite(reinterpret_cast<void*>(0x5680C), GameBinding::TitleMessageSite));
}

TEST(GameBinding, ScriptPositionNeedsStateAndNonZeroPosition) {
    // A zeroed stand-in image just large enough for the state pointer.
    size_t imageSize = GameBinding::ScriptStatePointer + 4;
    void* memory = VirtualAlloc(nullptr, imageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(memory, nullptr);
    auto base = reinterpret_cast<uintptr_t>(memory);
    struct Release {
        void* Memory;
        ~Release() { VirtualFree(Memory, 0, MEM_RELEASE); }
    } release{memory};

    EXPECT_FALSE(ReadScriptPosition(base)) << "null state pointer";

    alignas(4) uint8_t state[0x40]{};
    uint32_t stateAddress = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(state));
    std::memcpy(reinterpret_cast<void*>(base + GameBinding::ScriptStatePointer), &stateAddress, 4);
    EXPECT_FALSE(ReadScriptPosition(base)) << "position 0";

    uint32_t position = 0x1236;
    uint16_t file = 12345;
    std::memcpy(state + 0x20, &position, 4);
    std::memcpy(state + 0x3C, &file, 2);
    std::optional<ScriptPosition> read = ReadScriptPosition(base);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Position, 0x1236u);
    EXPECT_EQ(read->FileNumber, 12345);
}

TEST(GameTitle, CodePage932FormDecodesToTheTitle) {
    const std::string_view bytes = GameBuildTitleCp932;
    int size = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring decoded(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), decoded.data(), size);
    EXPECT_EQ(decoded, GameBuildTitle);
    EXPECT_EQ(GameBuildTitle, std::wstring(HostGameTitle) + L" (ver1.01a)");
}

} // namespace
} // namespace zempa
