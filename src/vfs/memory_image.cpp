#include "vfs/memory_image.h"

#include <absl/container/flat_hash_map.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "vfs/pe_layout.h"

namespace zempa {

const ImageCallbacks DefaultImageCallbacks = {&::VirtualAlloc, &::VirtualFree, &::LoadLibraryA, &::GetProcAddress,
                                              &::FreeLibrary};

namespace {

using DllEntryPoint = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

INIT_ONCE RegistryOnce = INIT_ONCE_STATIC_INIT;
CRITICAL_SECTION RegistryLock;
absl::flat_hash_map<HMODULE, MemoryImage*>* Registry = nullptr;

BOOL CALLBACK InitRegistry(PINIT_ONCE, PVOID, PVOID*) {
    InitializeCriticalSection(&RegistryLock);
    Registry = new (std::nothrow) absl::flat_hash_map<HMODULE, MemoryImage*>();
    return Registry != nullptr;
}

class RegistryGuard {
public:
    RegistryGuard() noexcept { EnterCriticalSection(&RegistryLock); }
    ~RegistryGuard() { LeaveCriticalSection(&RegistryLock); }
    RegistryGuard(const RegistryGuard&) = delete;
    RegistryGuard& operator=(const RegistryGuard&) = delete;
};

bool RegisterMemoryImage(MemoryImage* image) noexcept {
    RegistryGuard guard;
    try {
        return Registry->try_emplace(reinterpret_cast<HMODULE>(image->Base), image).second;
    } catch (...) {
        return false;
    }
}

MemoryImage* FindRegistered(HMODULE module) noexcept {
    RegistryGuard guard;
    auto found = Registry->find(module);
    return found == Registry->end() ? nullptr : found->second;
}

uint32_t RoundUp(uint32_t value, uint32_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

ImageView View(const MemoryImage& image) {
    return ImageView(image.Base, image.Headers->OptionalHeader.SizeOfImage);
}

bool CopyImageSections(MemoryImage& image, std::span<const uint8_t> data) noexcept {
    IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(image.Headers);
    const uint32_t alignment = image.Headers->OptionalHeader.SectionAlignment;
    for (WORD i = 0; i < image.Headers->FileHeader.NumberOfSections; ++i, ++section) {
        uint8_t* at = image.Base + section->VirtualAddress;
        // Checked at parse: the section's range lies in the image; the
        // alignment-sized block of an empty one may not.
        const uint32_t room = image.Headers->OptionalHeader.SizeOfImage - section->VirtualAddress;
        if (section->SizeOfRawData == 0) {
            const uint32_t length = alignment < room ? alignment : room;
            // The commit's own error ends the load.
            if (length != 0 && image.Callbacks.Alloc(at, length, MEM_COMMIT, PAGE_READWRITE) == nullptr) return false;
            std::memset(at, 0, length);
        } else {
            uint32_t length = section->SizeOfRawData;
            if (length > room) length = room;
            if (uint64_t{section->PointerToRawData} + length > data.size()) {
                SetLastError(ERROR_INVALID_DATA);
                return false;
            }
            if (image.Callbacks.Alloc(at, length, MEM_COMMIT, PAGE_READWRITE) == nullptr) return false;
            std::memcpy(at, data.data() + section->PointerToRawData, length);
        }
        section->Misc.PhysicalAddress = static_cast<DWORD>(reinterpret_cast<uintptr_t>(at));
    }
    return true;
}

// False without relocations (the image then stays unrelocated) and for a
// damaged table (last error set).
bool RelocateImage(MemoryImage& image, uint32_t delta, bool& damaged) noexcept {
    damaged = false;
    const ImageView view = View(image);
    bool valid = true;
    const auto directory = ImageDirectory(view, *image.Headers, IMAGE_DIRECTORY_ENTRY_BASERELOC, valid);
    if (!valid) damaged = true;
    if (!directory) return false;
    uint32_t offset = 0;
    while (directory->Size - offset >= sizeof(IMAGE_BASE_RELOCATION)) {
        const auto* block = view.At<IMAGE_BASE_RELOCATION>(directory->Rva + offset);
        if (block->VirtualAddress == 0) break;
        if (block->SizeOfBlock < sizeof(IMAGE_BASE_RELOCATION) || block->SizeOfBlock > directory->Size - offset) {
            damaged = true;
            return false;
        }
        const auto* entries = reinterpret_cast<const uint16_t*>(block + 1);
        const uint32_t count = (block->SizeOfBlock - sizeof(IMAGE_BASE_RELOCATION)) / 2;
        for (uint32_t i = 0; i < count; ++i) {
            if ((entries[i] >> 12) != IMAGE_REL_BASED_HIGHLOW) continue;
            const uint32_t target = block->VirtualAddress + (entries[i] & 0xFFF);
            if (target < block->VirtualAddress || !view.Contains(target, 4)) {
                damaged = true;
                return false;
            }
            uint32_t value;
            std::memcpy(&value, image.Base + target, 4);
            value += delta;
            std::memcpy(image.Base + target, &value, 4);
        }
        offset += block->SizeOfBlock;
    }
    return true;
}

bool AddModule(MemoryImage& image, HMODULE module) noexcept {
    auto* grown = static_cast<HMODULE*>(std::realloc(image.Modules, (image.ModuleCount + 1) * sizeof(HMODULE)));
    if (grown == nullptr) return false;
    image.Modules = grown;
    image.Modules[image.ModuleCount++] = module;
    return true;
}

bool BindImageImports(MemoryImage& image) noexcept {
    const ImageView view = View(image);
    bool valid = true;
    const auto directory = ImageDirectory(view, *image.Headers, IMAGE_DIRECTORY_ENTRY_IMPORT, valid);
    if (!valid) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return false;
    }
    if (!directory) return true;
    for (uint32_t d = 0; d < directory->Size / sizeof(IMAGE_IMPORT_DESCRIPTOR); ++d) {
        const auto* descriptor =
            view.At<IMAGE_IMPORT_DESCRIPTOR>(directory->Rva + d * sizeof(IMAGE_IMPORT_DESCRIPTOR));
        if (descriptor->Name == 0) break;
        const char* dllName = view.StringAt(descriptor->Name, MAX_PATH);
        if (dllName == nullptr) {
            SetLastError(ERROR_BAD_EXE_FORMAT);
            return false;
        }
        const HMODULE module = image.Callbacks.LoadLibrary(dllName);
        if (module == nullptr) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return false;
        }
        if (!AddModule(image, module)) {
            image.Callbacks.FreeLibrary(module);
            SetLastError(ERROR_OUTOFMEMORY);
            return false;
        }
        const uint32_t names = descriptor->OriginalFirstThunk != 0 ? descriptor->OriginalFirstThunk
                                                                   : descriptor->FirstThunk;
        for (uint32_t i = 0;; ++i) {
            const auto* thunk = view.At<uint32_t>(names + i * 4);
            auto* slot = view.At<uint32_t>(descriptor->FirstThunk + i * 4);
            if (thunk == nullptr || slot == nullptr) {
                SetLastError(ERROR_BAD_EXE_FORMAT);
                return false;
            }
            if (*thunk == 0) break;
            FARPROC function;
            if (IMAGE_SNAP_BY_ORDINAL32(*thunk)) {
                function = image.Callbacks.GetProcAddress(module, MAKEINTRESOURCEA(IMAGE_ORDINAL32(*thunk)));
            } else {
                const char* name = *thunk <= UINT32_MAX - 2 ? view.StringAt(*thunk + 2) : nullptr;
                if (name == nullptr) {
                    SetLastError(ERROR_BAD_EXE_FORMAT);
                    return false;
                }
                function = image.Callbacks.GetProcAddress(module, name);
            }
            if (function == nullptr) {
                SetLastError(ERROR_PROC_NOT_FOUND);
                return false;
            }
            *slot = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(function));
        }
    }
    return true;
}

struct SectionBlock {
    uint8_t* Address;
    uint8_t* Page;
    uint32_t Size;
    DWORD Characteristics;
    bool Last;
};

bool FinaliseBlock(const MemoryImage& image, const SectionBlock& block) noexcept {
    if (block.Size == 0) return true;
    if ((block.Characteristics & IMAGE_SCN_MEM_DISCARDABLE) != 0) {
        if (block.Address == block.Page &&
            (block.Last || image.Headers->OptionalHeader.SectionAlignment == image.PageSize ||
             block.Size % image.PageSize == 0)) {
            image.Callbacks.Free(block.Address, block.Size, MEM_DECOMMIT);
        }
        return true;
    }
    DWORD previous;
    return VirtualProtect(block.Address, block.Size, SectionProtection(block.Characteristics), &previous) != FALSE;
}

uint32_t SectionSize(const MemoryImage& image, const IMAGE_SECTION_HEADER& section) {
    if (section.SizeOfRawData != 0) return section.SizeOfRawData;
    if (section.Characteristics & IMAGE_SCN_CNT_INITIALIZED_DATA) return image.Headers->OptionalHeader.SizeOfInitializedData;
    if (section.Characteristics & IMAGE_SCN_CNT_UNINITIALIZED_DATA) {
        return image.Headers->OptionalHeader.SizeOfUninitializedData;
    }
    return 0;
}

bool ProtectImageSections(MemoryImage& image) noexcept {
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(image.Headers);
    const WORD count = image.Headers->FileHeader.NumberOfSections;
    if (count == 0) return true;
    const uintptr_t pageMask = ~static_cast<uintptr_t>(image.PageSize - 1);
    const uint8_t* imageEnd = image.Base + image.Headers->OptionalHeader.SizeOfImage;
    auto describe = [&](const IMAGE_SECTION_HEADER& s) {
        auto* address = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(s.Misc.PhysicalAddress));
        uint32_t size = SectionSize(image, s);
        // Sizes from the optional header may reach past the image.
        if (size > static_cast<uint32_t>(imageEnd - address)) size = static_cast<uint32_t>(imageEnd - address);
        return SectionBlock{address, reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(address) & pageMask),
                            size, s.Characteristics, false};
    };
    SectionBlock block = describe(section[0]);
    for (WORD i = 1; i < count; ++i) {
        const SectionBlock next = describe(section[i]);
        if (next.Page == block.Page || next.Address < block.Address + block.Size) {
            const uint8_t* end = next.Address + next.Size;
            if (end > block.Address + block.Size) block.Size = static_cast<uint32_t>(end - block.Address);
            const bool bothDiscardable = (block.Characteristics & next.Characteristics & IMAGE_SCN_MEM_DISCARDABLE) != 0;
            block.Characteristics |= next.Characteristics;
            if (!bothDiscardable) block.Characteristics &= ~static_cast<DWORD>(IMAGE_SCN_MEM_DISCARDABLE);
            continue;
        }
        if (!FinaliseBlock(image, block)) return false;
        block = next;
    }
    block.Last = true;
    return FinaliseBlock(image, block);
}

// Checked callbacks of the TLS directory; false for a damaged table.
bool RunTlsCallbacks(const MemoryImage& image, DWORD reason, bool run) noexcept {
    return ForEachTlsCallback(View(image), *image.Headers, [&](PIMAGE_TLS_CALLBACK callback) {
        if (run) callback(image.Base, reason, nullptr);
    });
}

HMODULE Fail(MemoryImage* image, DWORD error) noexcept {
    UnloadImageFromMemory(image);
    SetLastError(error);
    return nullptr;
}

int CompareExportNames(const void* a, const void* b) {
    return std::strcmp(static_cast<const ExportName*>(a)->Name, static_cast<const ExportName*>(b)->Name);
}

BOOL CALLBACK BuildSortedNames(PINIT_ONCE, PVOID parameter, PVOID*) {
    auto* image = static_cast<MemoryImage*>(parameter);
    const ImageView view = View(*image);
    bool valid = true;
    const auto directory = ImageDirectory(view, *image->Headers, IMAGE_DIRECTORY_ENTRY_EXPORT, valid);
    if (!directory) return TRUE;
    const auto* exports = view.At<IMAGE_EXPORT_DIRECTORY>(directory->Rva);
    if (exports == nullptr || exports->NumberOfNames == 0) return TRUE;
    const uint32_t count = exports->NumberOfNames;
    const auto* names = view.At<uint32_t>(exports->AddressOfNames);
    const auto* ordinals = view.At<uint16_t>(exports->AddressOfNameOrdinals);
    if (names == nullptr || ordinals == nullptr || !view.Contains(exports->AddressOfNames, count * 4) ||
        !view.Contains(exports->AddressOfNameOrdinals, count * 2) || count > view.Size() / 4) {
        return TRUE;
    }
    auto* table = static_cast<ExportName*>(std::calloc(count, sizeof(ExportName)));
    if (table == nullptr) return FALSE;
    size_t used = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = view.StringAt(names[i]);
        if (name != nullptr) table[used++] = {name, ordinals[i]};
    }
    std::qsort(table, used, sizeof(ExportName), &CompareExportNames);
    image->SortedNames = table;
    image->SortedNameCount = used;
    return TRUE;
}

} // namespace

void InitMemoryImageLock() noexcept { InitOnceExecuteOnce(&RegistryOnce, &InitRegistry, nullptr, nullptr); }

HMODULE LoadImageFromMemory(const void* data, size_t size, PreEntryCallback preEntry) noexcept {
    InitMemoryImageLock();
    if (Registry == nullptr) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    const std::span<const uint8_t> file(static_cast<const uint8_t*>(data), size);
    if (size < 64) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    const std::optional<PeFileLayout> layout = ParsePeFile(file);
    if (!layout || (layout->Nt->OptionalHeader.SectionAlignment & 1) != 0) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    const IMAGE_NT_HEADERS32& nt = *layout->Nt;
    SYSTEM_INFO system{};
    GetNativeSystemInfo(&system);
    uint32_t lastEnd = 0;
    for (const IMAGE_SECTION_HEADER& section : layout->Sections) {
        const uint32_t raw = section.SizeOfRawData != 0 ? section.SizeOfRawData : nt.OptionalHeader.SectionAlignment;
        const uint64_t end = uint64_t{section.VirtualAddress} + raw;
        if (end > lastEnd) lastEnd = end > MaxPackImageSize ? MaxPackImageSize + 1 : static_cast<uint32_t>(end);
    }
    const uint32_t imageSize = RoundUp(nt.OptionalHeader.SizeOfImage, system.dwPageSize);
    if (imageSize != RoundUp(lastEnd, system.dwPageSize)) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    const ImageCallbacks& callbacks = DefaultImageCallbacks;
    auto* base = static_cast<uint8_t*>(
        callbacks.Alloc(reinterpret_cast<void*>(static_cast<uintptr_t>(nt.OptionalHeader.ImageBase)), imageSize,
                        MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (base == nullptr) {
        // Its addresses would all be wrong anywhere else.
        if ((nt.FileHeader.Characteristics & IMAGE_FILE_RELOCS_STRIPPED) != 0) {
            SetLastError(ERROR_BAD_EXE_FORMAT);
            return nullptr;
        }
        base = static_cast<uint8_t*>(callbacks.Alloc(nullptr, imageSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    }
    if (base == nullptr) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    auto* image = static_cast<MemoryImage*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(MemoryImage)));
    if (image == nullptr) {
        callbacks.Free(base, 0, MEM_RELEASE);
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    image->Base = base;
    image->IsDll = (nt.FileHeader.Characteristics & IMAGE_FILE_DLL) != 0;
    image->Callbacks = callbacks;
    image->PageSize = system.dwPageSize;
    InitOnceInitialize(&image->SortedNamesOnce);

    // The whole range is committed above, as a section's uninitialised tail
    // past its raw data needs; the headers and each section are committed
    // again on their own, and a failing commit ends the load.
    if (callbacks.Alloc(base, nt.OptionalHeader.SizeOfHeaders, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        return Fail(image, GetLastError());
    }
    std::memcpy(base, data, nt.OptionalHeader.SizeOfHeaders);
    image->Headers = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + (reinterpret_cast<const uint8_t*>(&nt) -
                                                                   static_cast<const uint8_t*>(data)));
    image->Headers->OptionalHeader.ImageBase = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base));
    if (!CopyImageSections(*image, file)) return Fail(image, GetLastError());
    const uint32_t delta = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base)) - nt.OptionalHeader.ImageBase;
    if (delta != 0) {
        bool damaged = false;
        RelocateImage(*image, delta, damaged);
        if (damaged) return Fail(image, ERROR_BAD_EXE_FORMAT);
    }
    if (!BindImageImports(*image)) return Fail(image, GetLastError());
    const uint32_t entryRva = image->Headers->OptionalHeader.AddressOfEntryPoint;
    if (entryRva != 0 && !View(*image).Contains(entryRva, 1)) return Fail(image, ERROR_BAD_EXE_FORMAT);
    if (!RunTlsCallbacks(*image, DLL_PROCESS_ATTACH, false)) return Fail(image, ERROR_BAD_EXE_FORMAT);
    if (!ProtectImageSections(*image)) return Fail(image, GetLastError());
    FlushInstructionCache(GetCurrentProcess(), base, imageSize);
    RunTlsCallbacks(*image, DLL_PROCESS_ATTACH, true);
    if (entryRva != 0 && image->IsDll) {
        if (preEntry != nullptr) preEntry(reinterpret_cast<HMODULE>(base));
        auto entry = reinterpret_cast<DllEntryPoint>(base + entryRva);
        if (!entry(reinterpret_cast<HINSTANCE>(base), DLL_PROCESS_ATTACH, nullptr)) {
            return Fail(image, ERROR_DLL_INIT_FAILED);
        }
        image->EntryCalled = true;
    }
    if (!RegisterMemoryImage(image)) return Fail(image, ERROR_ALREADY_EXISTS);
    return reinterpret_cast<HMODULE>(base);
}

MemoryImage* UnregisterMemoryImage(HMODULE module) noexcept {
    InitMemoryImageLock();
    if (Registry == nullptr) return nullptr;
    RegistryGuard guard;
    auto found = Registry->find(module);
    if (found == Registry->end()) return nullptr;
    MemoryImage* image = found->second;
    Registry->erase(found);
    return image;
}

void UnloadImageFromMemory(MemoryImage* image) noexcept {
    if (image == nullptr) return;
    if (image->EntryCalled) {
        auto entry = reinterpret_cast<DllEntryPoint>(image->Base + image->Headers->OptionalHeader.AddressOfEntryPoint);
        entry(reinterpret_cast<HINSTANCE>(image->Base), DLL_PROCESS_DETACH, nullptr);
    }
    std::free(image->SortedNames);
    for (size_t i = 0; i < image->ModuleCount; ++i) {
        if (image->Modules[i] != nullptr) image->Callbacks.FreeLibrary(image->Modules[i]);
    }
    std::free(image->Modules);
    image->Callbacks.Free(image->Base, 0, MEM_RELEASE);
    HeapFree(GetProcessHeap(), 0, image);
}

FARPROC FollowExport(uint8_t* base, uint32_t size, uint32_t functionRva, uint32_t directoryRva,
                     uint32_t directorySize, decltype(&::LoadLibraryA) loadLibrary,
                     decltype(&::GetProcAddress) getProcAddress) noexcept {
    const ImageView view(base, size);
    if (!view.Contains(functionRva, 1)) return nullptr;
    if (functionRva < directoryRva || functionRva - directoryRva >= directorySize) {
        return reinterpret_cast<FARPROC>(base + functionRva);
    }
    // "Module.Function": the module gets ".dll", both parts fit 260 bytes.
    const char* text = view.StringAt(functionRva, 259);
    if (text == nullptr) return nullptr;
    const char* dot = std::strrchr(text, '.');
    if (dot == nullptr || dot == text || dot[1] == '\0') return nullptr;
    char moduleName[MAX_PATH + 5];
    const size_t moduleLength = static_cast<size_t>(dot - text);
    std::memcpy(moduleName, text, moduleLength);
    std::memcpy(moduleName + moduleLength, ".dll", 5);
    const HMODULE module = loadLibrary(moduleName);
    if (module == nullptr) return nullptr;
    const char* function = dot + 1;
    if (function[0] == '#') {
        const long ordinal = std::strtol(function + 1, nullptr, 10);
        if (ordinal <= 0 || ordinal > 0xFFFF) return nullptr;
        return getProcAddress(module, MAKEINTRESOURCEA(ordinal));
    }
    // The module resolves its own forwarders, so the chain ends there.
    return getProcAddress(module, function);
}

FARPROC FindMemoryImageExport(HMODULE module, LPCSTR name) noexcept {
    InitMemoryImageLock();
    MemoryImage* image = module == nullptr || Registry == nullptr ? nullptr : FindRegistered(module);
    if (image == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const ImageView view = View(*image);
    bool valid = true;
    const auto directory = ImageDirectory(view, *image->Headers, IMAGE_DIRECTORY_ENTRY_EXPORT, valid);
    const auto* exports = directory ? view.At<IMAGE_EXPORT_DIRECTORY>(directory->Rva) : nullptr;
    if (exports == nullptr || exports->NumberOfFunctions == 0 ||
        !view.Contains(exports->AddressOfFunctions, 0) ||
        exports->NumberOfFunctions > (view.Size() - exports->AddressOfFunctions) / 4) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    uint32_t index;
    const auto value = reinterpret_cast<uintptr_t>(name);
    if (value <= 0xFFFF) {
        // Ordinals resolve also in an image without named exports.
        if (value < exports->Base || value - exports->Base >= exports->NumberOfFunctions) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        index = static_cast<uint32_t>(value - exports->Base);
    } else {
        if (!InitOnceExecuteOnce(&image->SortedNamesOnce, &BuildSortedNames, image, nullptr)) {
            SetLastError(ERROR_OUTOFMEMORY);
            return nullptr;
        }
        const ExportName key{name, 0};
        const auto* found = static_cast<const ExportName*>(
            std::bsearch(&key, image->SortedNames, image->SortedNameCount, sizeof(ExportName), &CompareExportNames));
        if (found == nullptr || found->Index >= exports->NumberOfFunctions) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        index = found->Index;
    }
    const uint32_t functionRva = view.At<uint32_t>(exports->AddressOfFunctions)[index];
    FARPROC function = FollowExport(image->Base, view.Size(), functionRva, directory->Rva, directory->Size,
                                    image->Callbacks.LoadLibrary, image->Callbacks.GetProcAddress);
    if (function == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
    return function;
}

} // namespace zempa
