#include "vfs/file_layer_state.h"

#include "core/module_registry.h"
#include "pack/pack_keys.h"

namespace zempa {

std::wstring BaseDir;
std::wstring CurrentDir;
bool CurrentDirectoryHooksInstalled = false;
uint32_t VolumeSerialNumber = 0;
std::list<std::wstring> MountedPackList;
DirectoryTableType DirectoryTable;

namespace {

// The file layer's exit callback must be the first registered, so that it
// runs last; the priority puts this initialiser ahead of every other unit's.
struct ExitCallbackRegistration {
    ExitCallbackRegistration() { RegisterExitCallback(&ForgetPackMasterKey); }
};
__attribute__((init_priority(200))) const ExitCallbackRegistration FileLayerExitCallback;

} // namespace

} // namespace zempa
