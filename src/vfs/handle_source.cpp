#include "vfs/handle_source.h"

#include "hook/api_hook.h"

namespace zempa {

namespace {

// Owns the event for the module's lifetime. Closed through the plain import:
// at static destruction the hook records may already be gone, and the file
// hooks have been removed by then.
struct HandleSourceEventOwner {
    HANDLE Handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~HandleSourceEventOwner() {
        if (Handle != nullptr) {
            ::CloseHandle(Handle);
        }
    }
};

HandleSourceEventOwner& SourceOwner() {
    static HandleSourceEventOwner owner;
    return owner;
}

} // namespace

const HANDLE HandleSourceEvent = SourceOwner().Handle;
const HANDLE CurrentProcessHandle = GetCurrentProcess();

HANDLE NewVirtualHandle() noexcept {
    // Through the owner, not the constant, so a use during another unit's
    // static initialisation still finds the event.
    const HANDLE source = SourceOwner().Handle;
    if (source == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HANDLE duplicate = nullptr;
    if (!api::DuplicateHandle.Call()(GetCurrentProcess(), source, GetCurrentProcess(), &duplicate, 0, FALSE,
                                     DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return duplicate;
}

} // namespace zempa
