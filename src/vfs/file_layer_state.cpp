#include "vfs/file_layer_state.h"

#include "core/module_registry.h"
#include "pack/pack_keys.h"

namespace zempa {

std::wstring BaseDir;
CurrentDirectoryValue CurrentDir;
bool CurrentDirectoryHooksInstalled = false;
uint32_t VolumeSerialNumber = 0;
std::list<std::wstring> MountedPackList;
DirectoryTableType DirectoryTable;

CurrentDirectoryValue::CurrentDirectoryValue() : value_(std::make_shared<const std::wstring>()) {}

std::shared_ptr<const std::wstring> CurrentDirectoryValue::Snapshot() const noexcept {
    AcquireSRWLockShared(&lock_);
    std::shared_ptr<const std::wstring> value = value_;
    ReleaseSRWLockShared(&lock_);
    return value;
}

CurrentDirectoryValue& CurrentDirectoryValue::operator=(std::wstring value) {
    auto next = std::make_shared<const std::wstring>(std::move(value));
    AcquireSRWLockExclusive(&lock_);
    value_.swap(next);
    ReleaseSRWLockExclusive(&lock_);
    // The old value goes here, outside the lock, or with its last reader.
    return *this;
}

namespace {

// The file layer's exit callback must be the first registered, so that it
// runs last; the priority puts this initialiser ahead of every other unit's.
struct ExitCallbackRegistration {
    ExitCallbackRegistration() { RegisterExitCallback(&ForgetPackMasterKey); }
};
__attribute__((init_priority(200))) const ExitCallbackRegistration FileLayerExitCallback;

} // namespace

} // namespace zempa
