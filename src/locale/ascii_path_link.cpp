#include "locale/ascii_path_link.h"

#include "core/environment_variable.h"
#include "core/message_box.h"
#include "core/module_helpers.h"
#include "core/raw_file.h"
#include "core/text.h"
#include "hook/api_hook.h"
#include "locale/environment.h"
#include "locale/relaunch.h"

#include <fmt/xchar.h>

#include <winioctl.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace zempa {

namespace {

namespace fs = std::filesystem;

// The symbolic-link form of the reparse data FSCTL_GET_REPARSE_POINT returns.
struct SymlinkReparseHeader {
    ULONG ReparseTag;
    USHORT ReparseDataLength;
    USHORT Reserved;
    USHORT SubstituteNameOffset;
    USHORT SubstituteNameLength;
    USHORT PrintNameOffset;
    USHORT PrintNameLength;
    ULONG Flags;
};
constexpr ULONG SymlinkFlagRelative = 1;
constexpr DWORD ReparseBufferSize = 16 * 1024; // MAXIMUM_REPARSE_DATA_BUFFER_SIZE

bool MeansNotFound(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_NETNAME_DELETED:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
        return true;
    default:
        return false;
    }
}

// The link's target from its reparse data; false when the data is not a
// well-formed symbolic link.
bool ParseSymlinkTarget(const std::vector<uint8_t>& data, DWORD size, const std::wstring& linkPath,
                        std::wstring& target) {
    if (size < sizeof(SymlinkReparseHeader)) return false;
    SymlinkReparseHeader header;
    std::memcpy(&header, data.data(), sizeof(header));
    if (header.ReparseTag != IO_REPARSE_TAG_SYMLINK) return false;
    const size_t names = sizeof(SymlinkReparseHeader);
    auto name = [&](USHORT offset, USHORT length, std::wstring& out) {
        if (length % sizeof(wchar_t) != 0 || names + offset + length > size) return false;
        out.resize(length / sizeof(wchar_t));
        std::memcpy(out.data(), data.data() + names + offset, length);
        return true;
    };
    std::wstring print;
    std::wstring substitute;
    if (!name(header.PrintNameOffset, header.PrintNameLength, print) ||
        !name(header.SubstituteNameOffset, header.SubstituteNameLength, substitute)) {
        return false;
    }
    target = !print.empty() ? print : substitute;
    if (target.starts_with(L"\\??\\")) target.erase(0, 4);
    if ((header.Flags & SymlinkFlagRelative) != 0) {
        target = (fs::path(linkPath).parent_path() / target).lexically_normal().wstring();
    }
    return true;
}

DWORD QueryLinkReal(const std::wstring& path, LinkState& state) {
    state = LinkState{};
    const DWORD attributes = api::GetFileAttributesW.Call()(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return MeansNotFound(error) ? ERROR_SUCCESS : error;
    }
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    state.Type = directory ? LinkState::Kind::Directory : LinkState::Kind::Other;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return ERROR_SUCCESS;

    HANDLE file = api::CreateFileW.Call()(path.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                          nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    std::vector<uint8_t> data(ReparseBufferSize);
    DWORD returned = 0;
    const BOOL read = DeviceIoControl(file, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                      static_cast<DWORD>(data.size()), &returned, nullptr);
    const DWORD error = read ? ERROR_SUCCESS : GetLastError();
    api::CloseHandle.Call()(file);
    if (!read) return error;
    // Only a directory link counts; a junction or a file link is something else
    // that lies there.
    std::wstring target;
    if (directory && ParseSymlinkTarget(data, returned, path, target)) {
        state.Type = LinkState::Kind::SymbolicLink;
        state.Target = std::move(target);
    }
    return ERROR_SUCCESS;
}

AsciiLinkSeams& Seams() {
    static AsciiLinkSeams seams = RealAsciiLinkSeams();
    return seams;
}

// Where the process switched into the link; none before a switch.
struct LinkRedirect {
    std::wstring Folder;
    std::wstring Link;
};
std::optional<LinkRedirect> ActiveRedirect;

// What the clean-up at exit removes: the link, and the folder it must still
// point at.
struct SymlinkDeleterRecord {
    std::wstring Link;
    std::wstring Target;
};
SymlinkDeleterRecord* SymlinkDeleterPath = nullptr;

// A failure of one step with the Win32 code behind it.
struct LinkError {
    DWORD Code;
    const char* Operation;
};

std::wstring ErrorText(DWORD code, const char* operation) {
    const std::system_error error(static_cast<int>(code), std::system_category(), operation);
    return MultiByteToWString(error.what(), CP_ACP);
}

[[noreturn]] void LinkFailure(std::wstring_view detail) {
    FatalErrorBox(fmt::format(L"创建符号链接失败: {}\n请手动将游戏移动至纯英文目录", detail), CaptionTError);
}

// Read once, then dropped from the environment so that only the relaunch
// this process makes from the link passes it on.
bool StartedByLinkRelaunch() {
    static const bool marked = [] {
        const bool present = !EnvironmentValue(AsciiLinkRelaunchVariable).empty();
        SetEnvironmentVariableW(AsciiLinkRelaunchVariable, nullptr);
        return present;
    }();
    return marked;
}

void CreateLink(const std::wstring& link, const std::wstring& folder) {
    // The unprivileged-create flag is left out: older systems refuse it.
    if (!Seams().CreateSymbolicLinkW(link.c_str(), folder.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY)) {
        throw LinkError{GetLastError(), "create_directory_symlink"};
    }
}

void RemoveLinkPath(const std::wstring& link) {
    if (!Seams().RemoveDirectoryW(link.c_str())) throw LinkError{GetLastError(), "remove"};
}

// Makes `link` a directory link to `folder`, keeping one that already is.
void EnsureLink(const std::wstring& link, const std::wstring& folder) {
    LinkState state;
    if (const DWORD error = Seams().QueryLink(link, state); error != ERROR_SUCCESS) {
        throw LinkError{error, "symlink_status"};
    }
    switch (state.Type) {
    case LinkState::Kind::Absent:
        break;
    case LinkState::Kind::SymbolicLink:
        // Pointing elsewhere, or at a folder that is gone: made anew.
        if (SameFolderPath(state.Target, folder)) return;
        RemoveLinkPath(link);
        break;
    case LinkState::Kind::Directory:
        // Non-recursive: only an empty folder goes.
        RemoveLinkPath(link);
        break;
    case LinkState::Kind::Other:
        // A file at the link's place is somebody's data: it stays.
        throw LinkError{ERROR_FILE_EXISTS, "create_directory_symlink"};
    }
    CreateLink(link, folder);
}

std::vector<std::wstring> FolderElements(const std::wstring& path) {
    std::vector<std::wstring> elements;
    for (const fs::path& element : fs::path(path).lexically_normal()) {
        std::wstring text = element.wstring();
        if (text.empty()) continue; // the trailing separator
        if (text == L"/") text = L"\\";
        elements.push_back(std::move(text));
    }
    return elements;
}

// Whether `path` lies in `folder` (or is it); the elements after it in `rest`.
bool LiesIn(const std::wstring& path, const std::wstring& folder, std::vector<std::wstring>& rest) {
    const std::vector<std::wstring> inner = FolderElements(path);
    const std::vector<std::wstring> outer = FolderElements(folder);
    if (outer.empty() || inner.size() < outer.size()) return false;
    for (size_t i = 0; i < outer.size(); ++i) {
        if (!EqualsIgnoreCase(inner[i], outer[i])) return false;
    }
    rest.assign(inner.begin() + static_cast<std::ptrdiff_t>(outer.size()), inner.end());
    return true;
}

} // namespace

const AsciiLinkSeams& RealAsciiLinkSeams() {
    static const AsciiLinkSeams real{&::GetWindowsDirectoryW, &::CreateSymbolicLinkW, &QueryLinkReal,
                                     &::RemoveDirectoryW};
    return real;
}

const AsciiLinkSeams& CurrentAsciiLinkSeams() { return Seams(); }

void SetAsciiLinkSeams(const AsciiLinkSeams& seams) { Seams() = seams; }

bool SameFolderPath(const std::wstring& a, const std::wstring& b) {
    std::vector<std::wstring> rest;
    return LiesIn(a, b, rest) && rest.empty();
}

std::wstring ThroughAsciiLink(const std::wstring& path) {
    std::vector<std::wstring> rest;
    if (!ActiveRedirect || !LiesIn(path, ActiveRedirect->Folder, rest)) return path;
    fs::path mapped(ActiveRedirect->Link);
    for (const std::wstring& element : rest) mapped /= element;
    return mapped.wstring();
}

bool RedirectToAsciiPathLink(const std::wstring& linkName, uint32_t codePage) {
    const bool relaunchedFromLink = StartedByLinkRelaunch();
    if (!CodePageRoundTrips(MainModulePath(false), codePage)) {
        FatalErrorBox(L"当前 exe 文件名不合法，请修改后重试", CaptionTError);
    }
    const std::optional<std::wstring> folder = GetCurrentDirectoryRaw();
    if (!folder) LinkFailure(ErrorText(GetLastError(), "current_path"));
    if (CodePageRoundTrips(*folder, codePage)) return false;
    // Relaunched from the link and still outside the code page: another
    // switch would relaunch for ever.
    if (relaunchedFromLink) LinkFailure(ErrorText(ERROR_BAD_PATHNAME, "current_path"));
    if (!IsAdministrator()) RelaunchSelf(true);

    wchar_t windows[MAX_PATH] = {};
    if (Seams().GetWindowsDirectoryW(windows, MAX_PATH) == 0) {
        FatalErrorBox(L"获取 Windows Directory 失败", CaptionTError);
    }
    const std::wstring link = (fs::path(windows).root_path() / linkName).wstring();
    try {
        EnsureLink(link, *folder);
    } catch (const LinkError& error) {
        LinkFailure(ErrorText(error.Code, error.Operation));
    } catch (const std::exception& error) {
        LinkFailure(MultiByteToWString(error.what(), CP_ACP));
    }
    if (!api::SetCurrentDirectoryW.Call()(link.c_str())) LinkFailure(ErrorText(GetLastError(), "current_path"));
    ActiveRedirect = LinkRedirect{*folder, link};
    SetEnvironmentVariableW(AsciiLinkRelaunchVariable, L"1");
    return true;
}

void InitSymlinkDeleter(const std::wstring& linkPath) {
    LinkState state;
    if (const DWORD error = Seams().QueryLink(linkPath, state); error != ERROR_SUCCESS) {
        throw std::system_error(static_cast<int>(error), std::system_category(), "read_symlink");
    }
    if (state.Type != LinkState::Kind::SymbolicLink) return;
    delete std::exchange(SymlinkDeleterPath, new SymlinkDeleterRecord{linkPath, state.Target});
}

void RunSymlinkDeleter() {
    const std::unique_ptr<SymlinkDeleterRecord> record(std::exchange(SymlinkDeleterPath, nullptr));
    if (!record) return;
    LinkState state;
    DWORD error = Seams().QueryLink(record->Link, state);
    if (error == ERROR_SUCCESS) {
        // Pointed at another copy of the game by now, or no link any more: not ours.
        if (state.Type != LinkState::Kind::SymbolicLink || !SameFolderPath(state.Target, record->Target)) return;
        if (Seams().RemoveDirectoryW(record->Link.c_str())) return;
        error = GetLastError();
    }
    ErrorBox(fmt::format(L"清理符号链接失败: {}", ErrorText(error, "remove")), CaptionTError);
}

} // namespace zempa
