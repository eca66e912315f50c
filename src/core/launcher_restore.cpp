#include "core/launcher_restore.h"

#include <cstring>

namespace zempa {

namespace {

bool IsReadableCommitted(const MEMORY_BASIC_INFORMATION& info) {
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
    constexpr DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                               PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return (info.Protect & readable) != 0;
}

LauncherRestorePayload* FindPayload() {
    auto* game = reinterpret_cast<uint8_t*>(GetModuleHandleW(nullptr));
    uint8_t* address = nullptr;
    MEMORY_BASIC_INFORMATION info{};
    while (VirtualQuery(address, &info, sizeof(info)) == sizeof(info)) {
        auto* region = static_cast<uint8_t*>(info.BaseAddress);
        // The launcher's region is private memory of its own allocation.
        if (info.Type == MEM_PRIVATE && region == info.AllocationBase && IsReadableCommitted(info) &&
            info.RegionSize >= sizeof(LauncherRestorePayload)) {
            auto* payload = reinterpret_cast<LauncherRestorePayload*>(region);
            if (std::memcmp(&payload->Marker, &LauncherPayloadMarker, sizeof(GUID)) == 0 &&
                payload->Size == sizeof(LauncherRestorePayload) && payload->ProcessId == GetCurrentProcessId() &&
                payload->ImageBase == reinterpret_cast<uintptr_t>(game)) {
                return payload;
            }
        }
        uint8_t* next = region + info.RegionSize;
        if (next <= address) break;
        address = next;
    }
    return nullptr;
}

} // namespace

bool RestoreAfterLauncher() {
    LauncherRestorePayload* payload = FindPayload();
    if (payload == nullptr || payload->Restored != 0) return false;
    auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    IMAGE_DATA_DIRECTORY* directories = nt->OptionalHeader.DataDirectory;
    DWORD oldProtection = 0;
    if (!VirtualProtect(directories, sizeof(IMAGE_DATA_DIRECTORY) * IMAGE_NUMBEROF_DIRECTORY_ENTRIES, PAGE_READWRITE,
                        &oldProtection)) {
        return false;
    }
    directories[IMAGE_DIRECTORY_ENTRY_IMPORT] = payload->Import;
    directories[IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT] = payload->BoundImport;
    directories[IMAGE_DIRECTORY_ENTRY_IAT] = payload->Iat;
    VirtualProtect(directories, sizeof(IMAGE_DATA_DIRECTORY) * IMAGE_NUMBEROF_DIRECTORY_ENTRIES, oldProtection,
                   &oldProtection);
    payload->Restored = 1;
    return true;
}

} // namespace zempa
