#include "game/save_folder.h"

#include <windows.h>

#include <cstring>
#include <exception>
#include <string>

#include "core/logging.h"
#include "core/message_box.h"
#include "core/module_helpers.h"
#include "core/text.h"
#include "game/game_binding.h"

namespace zempa {

std::unique_ptr<SafeDetour> SaveFolderDetour;
uint64_t SaveFolderRoutineOriginal = 0;

namespace {

using SaveFolderRoutine = uint32_t (*)();

// The folder in the code page the file functions use now, as the game's
// own narrow calls will name it.
bool MakeSaveFolder() {
    const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    const std::wstring folder = MultiByteToWString(SaveFolderName, std::strlen(SaveFolderName), codePage);
    if (folder.empty()) return false;
    if (CreateDirectoryW(folder.c_str(), nullptr)) return true;
    // Something already there is only good when it is a folder (a file of
    // that name would make every save fail).
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace

uint32_t RedirectSaveFolder() {
    const auto routine = reinterpret_cast<SaveFolderRoutine>(static_cast<uintptr_t>(SaveFolderRoutineOriginal));
    const uint32_t result = routine();
    const DWORD lastError = GetLastError();
    try {
        // A folder that cannot be made (a file of that name, no rights) leaves
        // the game's own folder in the buffer: the game expects its folder to exist.
        if (MakeSaveFolder()) {
            static_assert(sizeof(SaveFolderName) <= GameBinding::SaveFolderBufferSize);
            std::memcpy(GameAddress(GameBinding::SaveFolderBuffer), SaveFolderName, sizeof(SaveFolderName));
        } else if (GlobalLogger) {
            GlobalLogger->warn("save folder {} not made (error {}); saves stay in the game's folder", SaveFolderName,
                               GetLastError());
        }
    } catch (const std::exception&) {
        // Nothing may unwind into the game's code.
    }
    SetLastError(lastError);
    return result;
}

void InstallSaveFolderRedirect() {
    const auto base = reinterpret_cast<uintptr_t>(GetModuleByName(nullptr, true));
    SaveFolderDetour = std::make_unique<SafeDetour>(base + GameBinding::SaveFolderRoutine,
                                                    reinterpret_cast<uintptr_t>(&RedirectSaveFolder),
                                                    &SaveFolderRoutineOriginal);
    if (!SaveFolderDetour->Hook()) ErrorBox(L"SUISIF", L"DM-ERROR", MB_ICONERROR);
}

} // namespace zempa
