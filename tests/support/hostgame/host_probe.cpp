/*
 * Records where the game's calls would land, for a fixed list of imports and two of the game's own
 * routines. For each target it keeps the import slot's value (or the routine's address) and the
 * address reached after following jump stubs. Capture fills a record, ModuleOf names the module
 * holding each address, and ReportRecord emits one "probe" line per target. The entry snapshot is
 * taken by host_early_start when the game's code runs, so ReportEntryProbe prints nothing until
 * that has happened. ReportCurrentProbe takes a fresh snapshot on each call.
 */
#include "host_probe.h"

#include "host_layout.h"
#include "host_report.h"
#include "host_steps.h"

#include <windows.h>

#include <cstdint>
#include <cwctype>

namespace hostgame {

namespace {

struct ProbeTarget {
    // A null Dll makes Capture use RoutineAddress instead of the import table.
    const char* Dll;      // import DLL, or null for a routine of the game
    const char* Function; // import name, or the routine's report name
};

// The order here fixes the index of each target in ProbeRecord and the order of the reported
// lines.
constexpr ProbeTarget Targets[] = {
    {"user32.dll", "CreateWindowExA"},   {"user32.dll", "SendMessageA"},
    {"user32.dll", "MessageBoxA"},       {"kernel32.dll", "CreateMutexA"},
    {"kernel32.dll", "CreateFileW"},     {"kernel32.dll", "CreateFileA"},
    {"kernel32.dll", "ReadFile"},        {"kernel32.dll", "CloseHandle"},
    {"kernel32.dll", "GetFileAttributesW"}, {"kernel32.dll", "FindFirstFileW"},
    {"kernel32.dll", "CreateFileMappingW"}, {"kernel32.dll", "LoadLibraryW"},
    {"kernel32.dll", "GetProcAddress"},  {"gdi32.dll", "CreateFontIndirectA"},
    {"ucrtbase.dll", "_wfopen"},         {"ucrtbase.dll", "fread"},
    {nullptr, "script-text"},            {nullptr, "save-folder"},
};
constexpr size_t TargetCount = sizeof(Targets) / sizeof(Targets[0]);

struct ProbeRecord {
    uintptr_t Slot[TargetCount];    // value of the import slot or the routine's address; 0 = not imported
    uintptr_t Reached[TargetCount]; // after following jumps
};

// EntryCaptured tells ReportEntryProbe whether this holds a snapshot or is still all zeros.
ProbeRecord EntryRecord; // zero until CaptureEntryProbe
bool EntryCaptured = false;

// True only when the whole range lies inside one committed region that is neither no-access nor a
// guard page. A range running past the region's end counts as unreadable even if the next region
// is committed.
bool Readable(uintptr_t address, size_t size) noexcept {
    MEMORY_BASIC_INFORMATION info{};
    if (address == 0 || VirtualQuery(reinterpret_cast<const void*>(address), &info, sizeof(info)) == 0) return false;
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0) return false;
    return address + size <= reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
}

uintptr_t FollowJumps(uintptr_t address) noexcept {
    // At most six hops, so a loop of jumps cannot hang the probe. Six bytes are checked because
    // the FF 25 and push/ret forms read up to code[5].
    for (int hop = 0; hop < 6 && Readable(address, 6); ++hop) {
        const auto* code = reinterpret_cast<const uint8_t*>(address);
        if (code[0] == 0xE9) {
            // rel32 counts from the end of the 5-byte instruction: E9 10 00 00 00 at 0x401000
            // leads to 0x401015.
            address += 5 + static_cast<uintptr_t>(*reinterpret_cast<const int32_t*>(code + 1));
        } else if (code[0] == 0xEB) {
            address += 2 + static_cast<uintptr_t>(static_cast<int8_t>(code[1]));
        } else if (code[0] == 0xFF && code[1] == 0x25) {
            // jmp [mem32]: the operand is the absolute address of a slot, whose contents become
            // the next address.
            uintptr_t slot = *reinterpret_cast<const uint32_t*>(code + 2);
            if (!Readable(slot, 4)) break;
            address = *reinterpret_cast<const uint32_t*>(slot);
        } else if (code[0] == 0x68 && code[5] == 0xC3) { // push imm32; ret
            address = *reinterpret_cast<const uint32_t*>(code + 1);
        } else {
            break;
        }
    }
    return address;
}

// Walks the executable's own import directory as a PE32 image. DLL names compare
// case-insensitively and function names exactly, and ordinal imports are skipped. Returns the
// slot's current value, or 0 when the pair is not imported.
uintptr_t ImportSlotValue(const char* dll, const char* function) noexcept {
    auto base = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return 0;
    for (const auto* import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         import->Name != 0; ++import) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + import->Name), dll) != 0) continue;
        // Without OriginalFirstThunk, the names are read from the slot array itself.
        DWORD names = import->OriginalFirstThunk != 0 ? import->OriginalFirstThunk : import->FirstThunk;
        const auto* name = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + names);
        const auto* slot = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + import->FirstThunk);
        for (; name->u1.AddressOfData != 0; ++name, ++slot) {
            if (IMAGE_SNAP_BY_ORDINAL32(name->u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData);
            if (lstrcmpA(reinterpret_cast<const char*>(byName->Name), function) == 0) return slot->u1.Function;
        }
    }
    return 0;
}

uintptr_t RoutineAddress(const char* name) noexcept {
    // Any name other than "script-text" yields the save-folder routine.
    if (lstrcmpA(name, "script-text") == 0) return reinterpret_cast<uintptr_t>(&host_script_text_routine);
    return reinterpret_cast<uintptr_t>(&host_save_folder_routine);
}

void Capture(ProbeRecord& record) noexcept {
    for (size_t i = 0; i < TargetCount; ++i) {
        const ProbeTarget& target = Targets[i];
        record.Slot[i] = target.Dll ? ImportSlotValue(target.Dll, target.Function) : RoutineAddress(target.Function);
        record.Reached[i] = record.Slot[i] ? FollowJumps(record.Slot[i]) : 0;
    }
}

// "-" for a zero address, "?" when no loaded module contains it, and otherwise the module's
// lower-cased file name.
std::string ModuleOf(uintptr_t address) {
    if (address == 0) return "-";
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(address), &module) ||
        module == nullptr) {
        return "?";
    }
    wchar_t buffer[MAX_PATH * 4];
    DWORD length = GetModuleFileNameW(module, buffer, MAX_PATH * 4);
    std::wstring path(buffer, length);
    // When there is no separator, npos + 1 wraps to 0 and the whole path is kept.
    std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(c));
    return Utf8(name);
}

void ReportRecord(const char* when, const ProbeRecord& record) {
    for (size_t i = 0; i < TargetCount; ++i) {
        const ProbeTarget& target = Targets[i];
        std::string what = target.Dll ? std::string(target.Dll) + "!" + target.Function
                                      : std::string("routine:") + target.Function;
        Report("probe", {when, what, ModuleOf(record.Slot[i]), ModuleOf(record.Reached[i])});
    }
}

} // namespace

void CaptureEntryProbe() noexcept {
    Capture(EntryRecord);
    EntryCaptured = true;
}

void ReportEntryProbe() {
    if (EntryCaptured) ReportRecord("entry", EntryRecord);
}

void ReportCurrentProbe() {
    ProbeRecord record{};
    Capture(record);
    ReportRecord("now", record);
}

} // namespace hostgame

// Order matters here: the game-code mark is set before the entry snapshot is taken.
extern "C" void host_early_start() {
    hostgame::MarkGameCodeReached();
    hostgame::CaptureEntryProbe();
}
