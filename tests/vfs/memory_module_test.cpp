// The default in-memory loader on its own: damaged images from a pack fail
// cleanly (no crash, nothing left mapped or listed), and the pre-entry
// callback runs after the TLS callbacks and before the entry point.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"
#include "vfs/loader_records.h"
#include "vfs/manual_mapper.h"
#include "vfs/memory_image.h"
#include "vfs/memory_module.h"

namespace zempa::test {
namespace {

// This address is reserved to take the DLL's base away and is probed afterwards for leftovers of
// the image.
constexpr uintptr_t PackDllBase = 0x30000000;

std::vector<uint8_t> PackDllFile() {
    // Each call gives a fresh copy of the built DLL, so every damage starts from the undamaged
    // file.
    const std::string bytes = ReadFile(BinDir() / L"pack_dll.dll");
    return {bytes.begin(), bytes.end()};
}

IMAGE_NT_HEADERS32& Nt(std::vector<uint8_t>& file) {
    // The 32-bit NT headers start at the offset given in the DOS header's e_lfanew.
    return *reinterpret_cast<IMAGE_NT_HEADERS32*>(file.data() +
                                                  reinterpret_cast<IMAGE_DOS_HEADER*>(file.data())->e_lfanew);
}

IMAGE_SECTION_HEADER* Sections(std::vector<uint8_t>& file) { return IMAGE_FIRST_SECTION(&Nt(file)); }

// File offset of an image address of the unmodified file.
uint32_t FileOffset(std::vector<uint8_t>& file, uint32_t rva) {
    // Finds the section whose raw data covers `rva`; for example, with a section at 0x1000 whose
    // raw data starts at 0x400, rva 0x1234 maps to file offset 0x634.
    for (WORD i = 0; i < Nt(file).FileHeader.NumberOfSections; ++i) {
        const IMAGE_SECTION_HEADER& section = Sections(file)[i];
        if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData) {
            return section.PointerToRawData + (rva - section.VirtualAddress);
        }
    }
    // Fails the test, but returns 0 so that the caller's write lands in the headers and stays
    // inside the buffer.
    ADD_FAILURE() << "address outside every section";
    return 0;
}

IMAGE_DATA_DIRECTORY& Directory(std::vector<uint8_t>& file, int index) {
    return Nt(file).OptionalHeader.DataDirectory[index];
}

// Nothing of an image is left at `address`: the heap may take the freed
// range again, but not with a PE header at its start.
bool ImageGone(uintptr_t address) {
    MEMORY_BASIC_INFORMATION info{};
    // An address that cannot be queried counts as not gone.
    if (VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof(info)) == 0) return false;
    // Memory that is uncommitted, no-access or guarded cannot hold a readable image.
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0) return true;
    // Committed, readable memory may be reused, but it must not begin with an image's "MZ".
    return std::memcmp(reinterpret_cast<const void*>(address), "MZ", 2) != 0;
}

struct Damage {
    // Label shown in the failure trace.
    const char* What;
    std::function<void(std::vector<uint8_t>&)> Apply;
    bool TakeBase = false; // force a relocation
    bool MapperLoads = false; // the manual mapper relocates it all the same
};

// Loads `file` with one back end: whether it loaded; a loaded image is
// unloaded again.
using Loader = std::function<bool(const std::vector<uint8_t>&)>;

bool LoadWithModuleLoader(const std::vector<uint8_t>& file) {
    // Starts non-null so the check below shows that a failed load clears the handle.
    HMODULE handle = reinterpret_cast<HMODULE>(1);
    const LONG status = LoadMemoryModule(&handle, file, L"pack_dll.dll", L"c:\\game\\pack_dll.dll", nullptr);
    if (status >= 0) UnloadMemoryModule(handle);
    EXPECT_EQ(status >= 0, handle != nullptr);
    return status >= 0;
}

bool LoadWithImageLoader(const std::vector<uint8_t>& file) {
    const HMODULE handle = LoadImageFromMemory(file.data(), file.size(), nullptr);
    // The image is taken off the loader's records first; its result is what gets unloaded.
    if (handle != nullptr) UnloadImageFromMemory(UnregisterMemoryImage(handle));
    return handle != nullptr;
}

bool LoadWithManualMapper(const std::vector<uint8_t>& file) {
    const ManualMapping mapping = MapImageManually(file, nullptr);
    if (mapping.Base != nullptr) UnmapImageManually(mapping.Base);
    // The mapper's copy of the image is on the process heap and is freed here whether or not
    // mapping succeeded.
    if (mapping.ImageCopy != nullptr) HeapFree(GetProcessHeap(), 0, mapping.ImageCopy);
    // The manual mapper sets no error of its own.
    if (mapping.Base == nullptr) SetLastError(ERROR_BAD_EXE_FORMAT);
    return mapping.Base != nullptr;
}

class DamagedImageTest : public ::testing::TestWithParam<int> {};

TEST_P(DamagedImageTest, DamagedImagesFailWithoutCrashOrLeftovers) {
    // Parameter 1 is the module loader, 2 the image loader and 3 the manual mapper.
    const Loader load = GetParam() == 1   ? Loader(&LoadWithModuleLoader)
                        : GetParam() == 2 ? Loader(&LoadWithImageLoader)
                                          : Loader(&LoadWithManualMapper);
    {
        // The undamaged image loads, so each failure below is the damage's.
        const std::vector<uint8_t> file = PackDllFile();
        // Loading the undamaged image succeeds first, so each failure below comes from its damage.
        ASSERT_TRUE(load(file));
    }
    const Damage damages[] = {
        {"truncated headers", [](auto& f) { f.resize(100); }},
        {"NT headers beyond the file", [](auto& f) { reinterpret_cast<IMAGE_DOS_HEADER*>(f.data())->e_lfanew = 0x7FFFFFF0; }},
        {"not i386", [](auto& f) { Nt(f).FileHeader.Machine = IMAGE_FILE_MACHINE_AMD64; }},
        {"huge SizeOfImage", [](auto& f) { Nt(f).OptionalHeader.SizeOfImage = 0x7FFF0000; }},
        {"section table beyond the headers", [](auto& f) { Nt(f).FileHeader.NumberOfSections = 0xFFFF; }},
        {"section data beyond the file", [](auto& f) { Sections(f)[0].PointerToRawData = 0xFFFFFF00; }},
        {"section beyond the image", [](auto& f) { Sections(f)[0].VirtualAddress = 0x7FFFF000; }},
        {"import directory beyond the image",
         [](auto& f) { Directory(f, IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress = 0x7FFFFF00; }},
        {"import name beyond the image",
         [](auto& f) {
             // Follows the import directory to the first descriptor in the file and points its
             // name past the image.
             const uint32_t at = FileOffset(f, Directory(f, IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress);
             reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(f.data() + at)->Name = 0xFFFFFFF0;
         }},
        {"TLS directory beyond the image",
         [](auto& f) { Directory(f, IMAGE_DIRECTORY_ENTRY_TLS).VirtualAddress = 0x7FFFFF00; }},
        {"entry point beyond the image", [](auto& f) { Nt(f).OptionalHeader.AddressOfEntryPoint = 0x7FFFFF00; }},
        {"relocation block of size 0",
         [](auto& f) {
             const uint32_t at = FileOffset(f, Directory(f, IMAGE_DIRECTORY_ENTRY_BASERELOC).VirtualAddress);
             reinterpret_cast<IMAGE_BASE_RELOCATION*>(f.data() + at)->SizeOfBlock = 0;
         },
         true},
        {"relocation block longer than its directory",
         [](auto& f) {
             const uint32_t at = FileOffset(f, Directory(f, IMAGE_DIRECTORY_ENTRY_BASERELOC).VirtualAddress);
             reinterpret_cast<IMAGE_BASE_RELOCATION*>(f.data() + at)->SizeOfBlock = 0x100000;
         },
         true},
        {"relocations stripped, preferred base taken",
         [](auto& f) { Nt(f).FileHeader.Characteristics |= IMAGE_FILE_RELOCS_STRIPPED; }, true, true},
    };
    for (const Damage& damage : damages) {
        // The manual mapper relocates an image whose relocations are marked stripped, so that case
        // is skipped for backend 3.
        if (damage.MapperLoads && GetParam() == 3) continue;
        SCOPED_TRACE(damage.What);
        std::vector<uint8_t> file = PackDllFile();
        damage.Apply(file);
        void* blocker = nullptr;
        if (damage.TakeBase) {
            // Reserving 64 KiB at the DLL's base stops it from loading there, so the relocation
            // code runs.
            blocker = VirtualAlloc(reinterpret_cast<void*>(PackDllBase), 0x10000, MEM_RESERVE, PAGE_NOACCESS);
            ASSERT_NE(blocker, nullptr);
        }
        // Cleared so the check below proves that the loader set an error of its own.
        SetLastError(0);
        EXPECT_FALSE(load(file));
        EXPECT_NE(GetLastError(), 0u);
        // A failed load must leave no module listed under the DLL's name.
        EXPECT_EQ(GetModuleHandleW(L"pack_dll.dll"), nullptr);
        // The blocker is freed before the probe, so the probe checks what the loader left rather
        // than the reservation.
        if (blocker != nullptr) VirtualFree(blocker, 0, MEM_RELEASE);
        EXPECT_TRUE(ImageGone(PackDllBase));
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, DamagedImageTest, ::testing::Values(1, 2, 3),
                         [](const auto& info) { return "Backend" + std::to_string(info.param); });

TEST(MemoryModuleTest, WithoutRelocationsTheDefaultLoaderRefusesATakenBase) {
    std::vector<uint8_t> file = PackDllFile();
    // With an empty relocation directory and its base taken, the image cannot be moved anywhere.
    Directory(file, IMAGE_DIRECTORY_ENTRY_BASERELOC) = {};
    void* blocker = VirtualAlloc(reinterpret_cast<void*>(PackDllBase), 0x10000, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(blocker, nullptr);
    EXPECT_FALSE(LoadWithModuleLoader(file));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
    VirtualFree(blocker, 0, MEM_RELEASE);
}

TEST(MemoryModuleTest, ImageLoaderReportsAFailingEntryPoint) {
    // The test expects this variable to make the DLL's entry point fail, so the load returns null
    // with ERROR_DLL_INIT_FAILED and nothing left at the base.
    SetEnvironmentVariableW(L"ZEMPA_PACK_DLL_FAIL", L"1");
    const std::vector<uint8_t> file = PackDllFile();
    EXPECT_EQ(LoadImageFromMemory(file.data(), file.size(), nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    EXPECT_TRUE(ImageGone(PackDllBase));
    // Cleared so that later tests load the DLL normally.
    SetEnvironmentVariableW(L"ZEMPA_PACK_DLL_FAIL", nullptr);
}

// The events variable as it stood when the pre-entry callback ran.
std::wstring EventsAtPreEntry;
HMODULE PreEntryBase = nullptr;

void RecordPreEntry(HMODULE base) {
    wchar_t events[64] = {};
    // When the value does not fit, the length returned is the size needed, which is 64 or more, so
    // the value is then read as empty; a missing variable also gives 0, which is empty.
    const DWORD length = GetEnvironmentVariableW(L"ZEMPA_PACK_DLL_EVENTS", events, 64);
    EventsAtPreEntry.assign(events, length < 64 ? length : 0);
    PreEntryBase = base;
}

TEST(MemoryModuleTest, PreEntryCallbackRunsAfterTlsCallbacksAndBeforeTheEntryPoint) {
    // Cleared so that only events from this load are recorded.
    SetEnvironmentVariableW(L"ZEMPA_PACK_DLL_EVENTS", nullptr);
    HMODULE handle = nullptr;
    const std::vector<uint8_t> file = PackDllFile();
    ASSERT_GE(LoadMemoryModule(&handle, file, L"pack_dll.dll", L"c:\\game\\pack_dll.dll", &RecordPreEntry), 0);
    EXPECT_EQ(PreEntryBase, handle);
    // Exactly "T" when the callback runs; per the test's name, the TLS callbacks have run by then
    // and the entry point has not.
    EXPECT_EQ(EventsAtPreEntry, L"T");
    EXPECT_GE(UnloadMemoryModule(handle), 0);
    // The handle was already unloaded, so a second unload fails.
    EXPECT_LT(UnloadMemoryModule(handle), 0);

    SetEnvironmentVariableW(L"ZEMPA_PACK_DLL_EVENTS", nullptr);
    EventsAtPreEntry.clear();
    handle = LoadImageFromMemory(file.data(), file.size(), &RecordPreEntry);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(PreEntryBase, handle);
    EXPECT_EQ(EventsAtPreEntry, L"T");
    UnloadImageFromMemory(UnregisterMemoryImage(handle));
}

// The default loader's check that the system knows a module asks the
// system's GetProcAddress for an export that is not forwarded (a forwarder's
// text is not what the system answers).
TEST(MemoryModuleTest, LookupCheckAsksTheSystemForAPlainExport) {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    // FirstPlainExport gives the name and address of the first export that is not forwarded; the
    // system's GetProcAddress must return the same address.
    const auto kernelProbe = FirstPlainExport(kernel);
    ASSERT_TRUE(kernelProbe.has_value());
    EXPECT_EQ(reinterpret_cast<const void*>(GetProcAddress(kernel, kernelProbe->Name)), kernelProbe->Address);
    // The check passes only when the module is looked up under its own name.
    EXPECT_TRUE(SystemLookupsFindModule(kernel, L"kernel32.dll"));
    EXPECT_FALSE(SystemLookupsFindModule(kernel, L"ntdll.dll"));

    HMODULE handle = nullptr;
    const std::vector<uint8_t> file = PackDllFile();
    ASSERT_GE(LoadMemoryModule(&handle, file, L"pack_dll.dll", L"c:\\game\\pack_dll.dll", nullptr), 0);
    const auto probe = FirstPlainExport(handle);
    ASSERT_TRUE(probe.has_value());
    // The DLL's first plain export, whose address the system must also resolve from the memory
    // module's handle.
    EXPECT_STREQ(probe->Name, "PackAddOne"); // the first name in the table
    EXPECT_EQ(reinterpret_cast<const void*>(GetProcAddress(handle, "PackAddOne")), probe->Address);
    EXPECT_TRUE(SystemLookupsFindModule(handle, L"pack_dll.dll"));
    EXPECT_GE(UnloadMemoryModule(handle), 0);
}

} // namespace
} // namespace zempa::test
