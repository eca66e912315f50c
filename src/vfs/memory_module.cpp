#include "vfs/memory_module.h"

#include <absl/container/flat_hash_map.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "vfs/loader_records.h"
#include "vfs/pe_layout.h"

namespace zempa {

namespace {

using DllEntryPoint = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

// One loaded module's state until its unload.
struct MemoryModule {
    uint8_t* Base = nullptr;
    uint32_t Size = 0;
    DllEntryPoint Entry = nullptr;
    std::vector<HMODULE> Imports; // each released once at unload
    LoaderRecord* Record = nullptr;
    bool Attached = false; // the entry point accepted DLL_PROCESS_ATTACH
};

// Loads and unloads run under the library layer's exclusive lock; this lock
// only keeps the map itself consistent.
SRWLOCK ModulesLock = SRWLOCK_INIT;
absl::flat_hash_map<HMODULE, std::unique_ptr<MemoryModule>> Modules;

// A failure inside a step: the last error to report.
struct LoadError {
    DWORD Code;
};

[[noreturn]] void Fail(DWORD code) { throw LoadError{code}; }

const IMAGE_NT_HEADERS32& MappedHeaders(const MemoryModule& module) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module.Base);
    return *reinterpret_cast<const IMAGE_NT_HEADERS32*>(module.Base + dos->e_lfanew);
}

// Reserves SizeOfImage at the preferred base, else anywhere when the image
// can be relocated.
uint8_t* ReserveImage(const IMAGE_NT_HEADERS32& nt) {
    const SIZE_T size = nt.OptionalHeader.SizeOfImage;
    void* base = VirtualAlloc(reinterpret_cast<void*>(static_cast<uintptr_t>(nt.OptionalHeader.ImageBase)), size,
                              MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (base == nullptr) {
        // Its addresses would all be wrong anywhere else.
        if ((nt.FileHeader.Characteristics & IMAGE_FILE_RELOCS_STRIPPED) != 0) Fail(ERROR_BAD_EXE_FORMAT);
        base = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    }
    if (base == nullptr) Fail(ERROR_OUTOFMEMORY);
    return static_cast<uint8_t*>(base);
}

void CopyHeadersAndSections(MemoryModule& module, std::span<const uint8_t> file, const PeFileLayout& layout) {
    std::memcpy(module.Base, file.data(), layout.Nt->OptionalHeader.SizeOfHeaders);
    for (const IMAGE_SECTION_HEADER& section : layout.Sections) {
        uint32_t length = section.SizeOfRawData;
        // Raw data beyond the virtual size is file padding.
        if (section.Misc.VirtualSize != 0 && section.Misc.VirtualSize < length) length = section.Misc.VirtualSize;
        if (length != 0) {
            std::memcpy(module.Base + section.VirtualAddress, file.data() + section.PointerToRawData, length);
        }
    }
}

void Relocate(const MemoryModule& module, IMAGE_NT_HEADERS32& nt) {
    const uint32_t delta =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(module.Base)) - nt.OptionalHeader.ImageBase;
    if (delta == 0) return;
    const ImageView image(module.Base, module.Size);
    bool valid = true;
    const auto directory = ImageDirectory(image, nt, IMAGE_DIRECTORY_ENTRY_BASERELOC, valid);
    // Away from its preferred base an image without relocations would run
    // with wrong addresses.
    if (!directory) Fail(ERROR_BAD_EXE_FORMAT);
    uint32_t offset = 0;
    while (directory->Size - offset >= sizeof(IMAGE_BASE_RELOCATION)) {
        const auto* block = image.At<IMAGE_BASE_RELOCATION>(directory->Rva + offset);
        if (block->SizeOfBlock < sizeof(IMAGE_BASE_RELOCATION) || block->SizeOfBlock > directory->Size - offset) {
            Fail(ERROR_BAD_EXE_FORMAT);
        }
        const auto* entries = reinterpret_cast<const uint16_t*>(block + 1);
        const uint32_t count = (block->SizeOfBlock - sizeof(IMAGE_BASE_RELOCATION)) / sizeof(uint16_t);
        for (uint32_t i = 0; i < count; ++i) {
            const uint16_t type = entries[i] >> 12;
            if (type == IMAGE_REL_BASED_ABSOLUTE) continue;
            if (type != IMAGE_REL_BASED_HIGHLOW) Fail(ERROR_BAD_EXE_FORMAT);
            const uint32_t target = block->VirtualAddress + (entries[i] & 0xFFF);
            if (target < block->VirtualAddress || !image.Contains(target, sizeof(uint32_t))) {
                Fail(ERROR_BAD_EXE_FORMAT);
            }
            uint32_t value;
            std::memcpy(&value, module.Base + target, sizeof(value));
            value += delta;
            std::memcpy(module.Base + target, &value, sizeof(value));
        }
        offset += block->SizeOfBlock;
    }
    nt.OptionalHeader.ImageBase = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(module.Base));
}

// Binds through LoadLibraryA and GetProcAddress as the program's own calls,
// so an import of another pack DLL is served by the library replacements
// when they are inline detours.
void BindImports(MemoryModule& module, const IMAGE_NT_HEADERS32& nt) {
    const ImageView image(module.Base, module.Size);
    bool valid = true;
    const auto directory = ImageDirectory(image, nt, IMAGE_DIRECTORY_ENTRY_IMPORT, valid);
    if (!valid) Fail(ERROR_BAD_EXE_FORMAT);
    if (!directory) return;
    const uint32_t count = directory->Size / sizeof(IMAGE_IMPORT_DESCRIPTOR);
    for (uint32_t d = 0; d < count; ++d) {
        const auto* descriptor =
            image.At<IMAGE_IMPORT_DESCRIPTOR>(directory->Rva + d * sizeof(IMAGE_IMPORT_DESCRIPTOR));
        if (descriptor->Name == 0) break;
        const char* dllName = image.StringAt(descriptor->Name, MAX_PATH);
        if (dllName == nullptr) Fail(ERROR_BAD_EXE_FORMAT);
        const HMODULE imported = LoadLibraryA(dllName);
        if (imported == nullptr) Fail(ERROR_MOD_NOT_FOUND);
        try {
            module.Imports.push_back(imported);
        } catch (const std::bad_alloc&) {
            FreeLibrary(imported);
            Fail(ERROR_OUTOFMEMORY);
        }
        // Some linkers leave only the bound table.
        const uint32_t names = descriptor->OriginalFirstThunk != 0 ? descriptor->OriginalFirstThunk
                                                                   : descriptor->FirstThunk;
        for (uint32_t i = 0;; ++i) {
            const auto* thunk = image.At<uint32_t>(names + i * sizeof(uint32_t));
            auto* slot = image.At<uint32_t>(descriptor->FirstThunk + i * sizeof(uint32_t));
            if (thunk == nullptr || slot == nullptr || i >= image.Size() / sizeof(uint32_t)) {
                Fail(ERROR_BAD_EXE_FORMAT);
            }
            if (*thunk == 0) break;
            FARPROC function;
            if (IMAGE_SNAP_BY_ORDINAL32(*thunk)) {
                function = GetProcAddress(imported, MAKEINTRESOURCEA(IMAGE_ORDINAL32(*thunk)));
            } else {
                const char* name = image.StringAt(*thunk + 2);
                if (*thunk > UINT32_MAX - 2 || name == nullptr) Fail(ERROR_BAD_EXE_FORMAT);
                function = GetProcAddress(imported, name);
            }
            if (function == nullptr) Fail(ERROR_PROC_NOT_FOUND);
            *slot = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(function));
        }
    }
}

void ProtectSections(const MemoryModule& module, const IMAGE_NT_HEADERS32& nt) {
    DWORD previous;
    if (!VirtualProtect(module.Base, nt.OptionalHeader.SizeOfHeaders, PAGE_READONLY, &previous)) {
        Fail(GetLastError());
    }
    const auto* sections = IMAGE_FIRST_SECTION(&nt);
    for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
        const IMAGE_SECTION_HEADER& section = sections[i];
        const uint32_t size = section.Misc.VirtualSize != 0 ? section.Misc.VirtualSize : section.SizeOfRawData;
        if (size == 0) continue;
        if (!VirtualProtect(module.Base + section.VirtualAddress, size, SectionProtection(section.Characteristics),
                            &previous)) {
            Fail(GetLastError());
        }
    }
    FlushInstructionCache(GetCurrentProcess(), module.Base, module.Size);
}

// The TLS callbacks, each checked to lie in the image; empty when there are
// none. Damaged tables fail the load before anything runs.
std::vector<PIMAGE_TLS_CALLBACK> TlsCallbacks(const MemoryModule& module, const IMAGE_NT_HEADERS32& nt) {
    std::vector<PIMAGE_TLS_CALLBACK> callbacks;
    const bool valid = ForEachTlsCallback(ImageView(module.Base, module.Size), nt,
                                          [&](PIMAGE_TLS_CALLBACK callback) { callbacks.push_back(callback); });
    if (!valid) Fail(ERROR_BAD_EXE_FORMAT);
    return callbacks;
}

void RunTlsCallbacks(const MemoryModule& module, DWORD reason) noexcept {
    try {
        for (PIMAGE_TLS_CALLBACK callback : TlsCallbacks(module, MappedHeaders(module))) {
            callback(module.Base, reason, nullptr);
        }
    } catch (...) {
        // Checked at load; nothing changed since.
    }
}

// Everything but the record in Modules: the caller removed it or never
// added it.
void Release(MemoryModule& module) noexcept {
    if (module.Record != nullptr) RemoveLoaderRecord(module.Record);
    module.Record = nullptr;
    for (HMODULE imported : module.Imports) FreeLibrary(imported);
    module.Imports.clear();
    if (module.Base != nullptr) VirtualFree(module.Base, 0, MEM_RELEASE);
    module.Base = nullptr;
}

void MapAndRun(MemoryModule& module, std::span<const uint8_t> file, std::wstring_view baseName,
               std::wstring_view fullName, PreEntryCallback preEntry, HMODULE* handle) {
    const std::optional<PeFileLayout> layout = ParsePeFile(file);
    if (!layout) Fail(ERROR_BAD_EXE_FORMAT);
    if ((layout->Nt->FileHeader.Characteristics & IMAGE_FILE_DLL) == 0) Fail(ERROR_BAD_EXE_FORMAT);
    module.Base = ReserveImage(*layout->Nt);
    module.Size = layout->Nt->OptionalHeader.SizeOfImage;
    CopyHeadersAndSections(module, file, *layout);
    auto& nt = const_cast<IMAGE_NT_HEADERS32&>(MappedHeaders(module));
    Relocate(module, nt);
    BindImports(module, nt);
    const std::vector<PIMAGE_TLS_CALLBACK> callbacks = TlsCallbacks(module, nt);
    const uint32_t entryRva = nt.OptionalHeader.AddressOfEntryPoint;
    if (entryRva != 0) {
        if (!ImageView(module.Base, module.Size).Contains(entryRva, 1)) Fail(ERROR_BAD_EXE_FORMAT);
        module.Entry = reinterpret_cast<DllEntryPoint>(module.Base + entryRva);
    }
    ProtectSections(module, nt);

    const auto base = reinterpret_cast<HMODULE>(module.Base);
    module.Record = AddLoaderRecord(base, module.Size, reinterpret_cast<void*>(module.Entry), fullName, baseName);
    if (module.Record == nullptr) Fail(GetLastError());
    if (!SystemKnowsModule(base, baseName)) Fail(ERROR_MOD_NOT_FOUND);

    *handle = base;
    for (PIMAGE_TLS_CALLBACK callback : callbacks) callback(module.Base, DLL_PROCESS_ATTACH, nullptr);
    if (preEntry != nullptr) preEntry(base);
    if (module.Entry != nullptr) {
        if (!module.Entry(reinterpret_cast<HINSTANCE>(base), DLL_PROCESS_ATTACH, nullptr)) {
            Fail(ERROR_DLL_INIT_FAILED);
        }
        module.Attached = true;
    }
}

} // namespace

DWORD SectionProtection(DWORD characteristics) noexcept {
    // Indexed by execute, read, write.
    static constexpr DWORD Table[2][2][2] = {
        {{PAGE_NOACCESS, PAGE_WRITECOPY}, {PAGE_READONLY, PAGE_READWRITE}},
        {{PAGE_EXECUTE, PAGE_EXECUTE_WRITECOPY}, {PAGE_EXECUTE_READ, PAGE_EXECUTE_READWRITE}},
    };
    const bool execute = (characteristics & IMAGE_SCN_MEM_EXECUTE) != 0;
    const bool read = (characteristics & IMAGE_SCN_MEM_READ) != 0;
    const bool write = (characteristics & IMAGE_SCN_MEM_WRITE) != 0;
    DWORD protection = Table[execute][read][write];
    if ((characteristics & IMAGE_SCN_MEM_NOT_CACHED) != 0) protection |= PAGE_NOCACHE;
    return protection;
}

LONG LoadMemoryModule(HMODULE* handle, std::span<const uint8_t> image, std::wstring_view baseName,
                      std::wstring_view fullName, PreEntryCallback preEntry) noexcept {
    *handle = nullptr;
    std::unique_ptr<MemoryModule> module;
    try {
        module = std::make_unique<MemoryModule>();
        MapAndRun(*module, image, baseName, fullName, preEntry, handle);
        AcquireSRWLockExclusive(&ModulesLock);
        try {
            Modules.emplace(*handle, std::move(module));
        } catch (...) {
            ReleaseSRWLockExclusive(&ModulesLock);
            throw;
        }
        ReleaseSRWLockExclusive(&ModulesLock);
        return 0;
    } catch (const LoadError& error) {
        SetLastError(error.Code);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_OUTOFMEMORY);
    }
    const DWORD code = GetLastError();
    *handle = nullptr;
    if (module) {
        // A module whose entry point accepted the attach but could not be
        // recorded still sees its detach.
        if (module->Attached) module->Entry(reinterpret_cast<HINSTANCE>(module->Base), DLL_PROCESS_DETACH, nullptr);
        Release(*module);
    }
    SetLastError(code);
    return HRESULT_FROM_WIN32(code);
}

LONG UnloadMemoryModule(HMODULE handle) noexcept {
    std::unique_ptr<MemoryModule> module;
    AcquireSRWLockExclusive(&ModulesLock);
    if (auto found = Modules.find(handle); found != Modules.end()) {
        module = std::move(found->second);
        Modules.erase(found);
    }
    ReleaseSRWLockExclusive(&ModulesLock);
    if (!module) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
    if (module->Attached) module->Entry(reinterpret_cast<HINSTANCE>(handle), DLL_PROCESS_DETACH, nullptr);
    RunTlsCallbacks(*module, DLL_PROCESS_DETACH);
    Release(*module);
    return 0;
}

} // namespace zempa
