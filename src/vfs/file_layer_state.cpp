#include "vfs/file_layer_state.h"

namespace zempa {

std::wstring BaseDir;
std::wstring CurrentDir;
uint32_t VolumeSerialNumber = 0;
std::list<std::wstring> MountedPackList;

} // namespace zempa
