/*
 * Default memory helpers for hooks acting on the current process: a direct copy, a write and a
 * read through the process-memory calls that count as successful only when every byte was
 * transferred, and a protection change that returns the old protection so it can be restored
 * later.
 */
#include "hook/hook_base.h"

#include <windows.h>

#include <cstring>

namespace zempa {

// No checks are made: a bad range faults instead of returning false, so the result is always true.
bool HookBase::MemoryCopy(uint64_t destination, uint64_t source, size_t size) {
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(destination)),
                reinterpret_cast<const void*>(static_cast<uintptr_t>(source)), size);
    return true;
}

bool HookBase::SafeMemoryWrite(uint64_t destination, const void* source, size_t size) {
    SIZE_T written = 0;
    return WriteProcessMemory(GetCurrentProcess(), reinterpret_cast<void*>(static_cast<uintptr_t>(destination)), source,
                              size, &written) &&
           written == size;
}

bool HookBase::SafeMemoryRead(uint64_t source, void* destination, size_t size) {
    SIZE_T read = 0;
    return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(static_cast<uintptr_t>(source)),
                             destination, size, &read) &&
           read == size;
}

std::optional<uint32_t> HookBase::ChangeProtection(uint64_t address, size_t size, uint32_t protection) {
    DWORD previous = 0;
    if (!VirtualProtect(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), size, protection, &previous)) {
        return std::nullopt;
    }
    return previous;
}

} // namespace zempa
