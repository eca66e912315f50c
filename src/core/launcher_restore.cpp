#include "core/launcher_restore.h"

#include "hook/code_patch.h"

#include <cstring>

namespace zempa {

namespace {

constexpr DWORD WritableProtection = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE |
                                     PAGE_EXECUTE_WRITECOPY;

IMAGE_NT_HEADERS32* GameHeaders(uint8_t* base) {
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    if (nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IAT) return nullptr;
    return nt;
}

// An entry written back into the header must describe part of the image (or
// nothing): whatever walks the imports later follows it.
bool InsideImage(const IMAGE_DATA_DIRECTORY& entry, uint32_t imageSize) {
    if (entry.VirtualAddress == 0 && entry.Size == 0) return true;
    return entry.VirtualAddress < imageSize && entry.Size <= imageSize - entry.VirtualAddress;
}

bool IsPayloadFor(const LauncherRestorePayload& payload, const uint8_t* game, uint32_t imageSize) {
    return std::memcmp(&payload.Marker, &LauncherPayloadMarker, sizeof(GUID)) == 0 &&
           payload.Size == sizeof(LauncherRestorePayload) && payload.ProcessId == GetCurrentProcessId() &&
           payload.ImageBase == reinterpret_cast<uintptr_t>(game) && InsideImage(payload.Import, imageSize) &&
           InsideImage(payload.BoundImport, imageSize) && InsideImage(payload.Iat, imageSize);
}

struct FoundPayload {
    LauncherRestorePayload* Payload = nullptr;
    bool Writable = false;
};

FoundPayload FindPayload(const uint8_t* game, uint32_t imageSize) {
    uint8_t* address = nullptr;
    MEMORY_BASIC_INFORMATION info{};
    while (VirtualQuery(address, &info, sizeof(info)) == sizeof(info)) {
        auto* region = static_cast<uint8_t*>(info.BaseAddress);
        // The launcher's region is private memory of its own allocation.
        if (info.Type == MEM_PRIVATE && region == info.AllocationBase && code::IsReadable(info) &&
            info.RegionSize >= sizeof(LauncherRestorePayload)) {
            auto* payload = reinterpret_cast<LauncherRestorePayload*>(region);
            if (IsPayloadFor(*payload, game, imageSize))
                return {payload, (info.Protect & WritableProtection) != 0};
        }
        uint8_t* next = region + info.RegionSize;
        if (next <= address) break;
        address = next;
    }
    return {};
}

} // namespace

bool RestoreAfterLauncher() {
    auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleW(nullptr));
    IMAGE_NT_HEADERS32* nt = GameHeaders(base);
    if (nt == nullptr) return false;
    FoundPayload found = FindPayload(base, nt->OptionalHeader.SizeOfImage);
    if (found.Payload == nullptr || found.Payload->Restored != 0) return false;
    IMAGE_DATA_DIRECTORY* directories = nt->OptionalHeader.DataDirectory;
    DWORD oldProtection = 0;
    if (!VirtualProtect(directories, sizeof(IMAGE_DATA_DIRECTORY) * IMAGE_NUMBEROF_DIRECTORY_ENTRIES, PAGE_READWRITE,
                        &oldProtection)) {
        return false;
    }
    directories[IMAGE_DIRECTORY_ENTRY_IMPORT] = found.Payload->Import;
    directories[IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT] = found.Payload->BoundImport;
    directories[IMAGE_DIRECTORY_ENTRY_IAT] = found.Payload->Iat;
    VirtualProtect(directories, sizeof(IMAGE_DATA_DIRECTORY) * IMAGE_NUMBEROF_DIRECTORY_ENTRIES, oldProtection,
                   &oldProtection);
    // A launcher may leave its region read-only; restoring again is harmless then.
    if (found.Writable) found.Payload->Restored = 1;
    return true;
}

} // namespace zempa
