#include "vfs/ansi_path.h"

#include <cstring>

#include "core/text.h"

namespace zempa {

WidePathArgument::WidePathArgument(LPCSTR path) : isNull_(path == nullptr) {
    if (path != nullptr) {
        text_ = MultiByteToWString(path, std::strlen(path), FileApiCodePage());
    }
}

} // namespace zempa
