// The game proper: main window and title, the three mutexes, the save
// folder, script lines, the message box and the text font.

#include "game/game_title.h"
#include "host_layout.h"
#include "host_report.h"
#include "host_steps.h"
#include "host_texts.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace hostgame {

namespace {

std::string Hex(unsigned long long value) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), Digits[value & 15]);
        value >>= 4;
    } while (value != 0);
    return "0x" + out;
}

std::string WindowTitle(HWND window) {
    if (window == nullptr) return {};
    // The text the title bar shows: GetWindowTextW of an ANSI window would
    // pass it through the window's ANSI procedure and the ANSI code page.
    wchar_t buffer[1024];
    int length = InternalGetWindowText(window, buffer, 1024);
    return Utf8(std::wstring_view(buffer, static_cast<size_t>(length > 0 ? length : 0)));
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    if (message == WM_RBUTTONUP) Report("click", {"rbuttonup"});
    return DefWindowProcA(window, message, wParam, lParam);
}

void PumpMessages(DWORD milliseconds) {
    DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= milliseconds) return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - elapsed, QS_ALLINPUT);
    }
}

// Kernel object name of a handle, e.g. "\Sessions\1\BaseNamedObjects\Name".
std::wstring ObjectName(HANDLE handle) {
    struct NameInformation {
        USHORT Length;
        USHORT MaximumLength;
        PWSTR Buffer;
        wchar_t Storage[2048];
    } info{};
    using NtQueryObjectFn = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    auto query = reinterpret_cast<NtQueryObjectFn>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject"));
    ULONG size = 0;
    if (query == nullptr || query(handle, 1 /* ObjectNameInformation */, &info, sizeof(info), &size) < 0 ||
        info.Buffer == nullptr) {
        return {};
    }
    return std::wstring(info.Buffer, info.Length / sizeof(wchar_t));
}

void ReportMutex(GameState& state, const char* site, HANDLE mutex, DWORD error) {
    if (mutex == nullptr) {
        Report("mutex", {site, "error", std::to_string(error)});
        state.ExitCode = 3;
        return;
    }
    state.Mutexes.push_back(mutex);
    std::wstring full = ObjectName(mutex);
    std::wstring name = full.substr(full.find_last_of(L'\\') + 1);
    Report("mutex", {site, error == ERROR_ALREADY_EXISTS ? "exists" : "created", Utf8(name), Utf8(full)});
}

// Closes the game's own message box when it appears as a real window on
// the main thread, after reporting what it shows; a box that a hook
// answered without a window never appears.
class BoxWatcher {
public:
    BoxWatcher() : threadId_(GetCurrentThreadId()), thread_([this] { Watch(); }) {}
    ~BoxWatcher() {
        stop_ = true;
        thread_.join();
    }
    BoxWatcher(const BoxWatcher&) = delete;
    BoxWatcher& operator=(const BoxWatcher&) = delete;

private:
    static BOOL CALLBACK FindDialog(HWND window, LPARAM found) {
        wchar_t className[64];
        if (GetClassNameW(window, className, 64) > 0 && lstrcmpW(className, L"#32770") == 0) {
            *reinterpret_cast<HWND*>(found) = window;
            return FALSE;
        }
        return TRUE;
    }

    void Watch() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            HWND dialog = nullptr;
            EnumThreadWindows(threadId_, &FindDialog, reinterpret_cast<LPARAM>(&dialog));
            if (dialog != nullptr && IsWindowVisible(dialog)) {
                // The whole text, however long the game made it.
                HWND label = GetDlgItem(dialog, 0xFFFF);
                const int length = label != nullptr ? GetWindowTextLengthW(label) : 0;
                std::wstring text(static_cast<size_t>(length) + 1, L'\0');
                if (label != nullptr) text.resize(static_cast<size_t>(GetWindowTextW(label, text.data(), length + 1)));
                Report("box-shown", {WindowTitle(dialog), Utf8(text.c_str())});
                PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    DWORD threadId_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string ScriptTextFromArgs(const StepArgs& args, size_t index) {
    return args.size() > index ? ToCodePage(args[index], 932) : std::string("\x81\x75\x81\x63\x81\x76"); // 「…」
}

BOOL CALLBACK ReportOwnWindow(HWND window, LPARAM) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId()) return TRUE;
    wchar_t className[256] = L"";
    GetClassNameW(window, className, 256);
    Report("window-list", {Utf8(className), WindowTitle(window), IsWindowVisible(window) ? "visible" : "hidden",
                           Hex(reinterpret_cast<uintptr_t>(window))});
    return TRUE;
}

} // namespace

void StepWindow(GameState& state, const StepArgs& args) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    std::string className = ToCodePage(WindowClassName, CP_ACP);
    windowClass.lpszClassName = className.c_str();
    RegisterClassExA(&windowClass);
    std::string title = args.empty() ? std::string(zempa::GameBuildTitleCp932) : ToCodePage(args[0], 932);
    state.Window = CreateWindowExA(0, className.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW,
                                   CW_USEDEFAULT, CW_USEDEFAULT, 640, 480, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    if (state.Window == nullptr) {
        Report("window", {"error", std::to_string(GetLastError())});
        state.ExitCode = 3;
        return;
    }
    ShowWindow(state.Window, SW_SHOWNOACTIVATE);
    PumpMessages(0);
    Report("window", {"ok", WindowTitle(state.Window)});
}

void StepTitle(GameState& state) {
    LRESULT result = host_set_title(state.Window, zempa::GameBuildTitleCp932.data());
    Report("title", {std::to_string(result), WindowTitle(state.Window)});
}

void StepTitleOther(GameState& state) {
    // The same message from a call site the library does not bind to.
    LRESULT result = SendMessageA(state.Window, WM_SETTEXT, 0,
                                  reinterpret_cast<LPARAM>(zempa::GameBuildTitleCp932.data()));
    Report("title-other", {std::to_string(result), WindowTitle(state.Window)});
}

void StepMutexes(GameState& state) {
    HANDLE mutex = host_create_mutex_init(TRUE, MutexNameInit);
    ReportMutex(state, "init", mutex, GetLastError());
    mutex = host_create_mutex_exe(FALSE, MutexNameExe);
    ReportMutex(state, "exe", mutex, GetLastError());
    mutex = host_create_mutex_directory(FALSE, MutexNameDirectory);
    ReportMutex(state, "directory", mutex, GetLastError());
}

void StepMutexOther(GameState& state, const StepArgs& args) {
    std::string name = args.empty() ? std::string("TessavarinoliOtherMutex") : ToCodePage(args[0], CP_ACP);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    ReportMutex(state, "other", mutex, GetLastError());
}

void StepSave(GameState& state, const StepArgs& args) {
    int result = host_save_folder_routine();
    std::string folder(host_save_folder_buffer, strnlen(host_save_folder_buffer, sizeof(host_save_folder_buffer)));
    Report("save-folder", {std::to_string(result), folder});
    std::string path = folder + (args.empty() ? std::string(SaveFileName) : ToCodePage(args[0], CP_ACP));
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Report("save", {path, "error", std::to_string(GetLastError())});
        state.ExitCode = 3;
        return;
    }
    DWORD written = 0;
    BOOL ok = WriteFile(file, SaveContent.data(), static_cast<DWORD>(SaveContent.size()), &written, nullptr);
    CloseHandle(file);
    Report("save", {path, ok && written == SaveContent.size() ? "ok" : "error", std::to_string(written)});
}

void StepScript(GameState&, const StepArgs& args) {
    static ScriptState script{};
    script.FileNumber = static_cast<uint16_t>(args.size() > 0 ? std::stoul(args[0], nullptr, 0) : 0);
    script.Position = static_cast<uint32_t>(args.size() > 1 ? std::stoul(args[1], nullptr, 0) : 0);
    host_script_state_ptr = &script;
    host_show_script_line(ScriptTextFromArgs(args, 2).c_str());
}

void StepScriptNull(GameState&, const StepArgs& args) {
    host_script_state_ptr = nullptr;
    host_show_script_line(ScriptTextFromArgs(args, 0).c_str());
}

void StepScriptRaw(GameState&, const StepArgs& args) {
    // Without the register values the routine expects: its check must count them.
    host_script_text_routine(ScriptTextFromArgs(args, 0).c_str());
}

void StepBox(GameState& state, const StepArgs& args) {
    std::wstring form = args.empty() ? L"" : args[0];
    // "long": 100,000 characters of the game's code page, as a box the game
    // builds from a whole file would have.
    std::string longText;
    if (form == L"long") {
        for (int i = 0; i < 100000; ++i) longText += "\xb4\xe6";
    }
    const char* text = form == L"null" ? nullptr : form == L"long" ? longText.c_str() : BoxTextCp936;
    const char* caption = form == L"null" || form == L"nocaption" ? nullptr : BoxCaptionCp936;
    int result = 0;
    {
        BoxWatcher watcher;
        result = MessageBoxA(state.Window, text, caption, MB_OK | MB_ICONWARNING);
    }
    Report("box", {std::to_string(result)});
}

void StepFont(GameState&) {
    LOGFONTA requested{};
    requested.lfHeight = -24;
    requested.lfWeight = FW_NORMAL;
    requested.lfCharSet = SHIFTJIS_CHARSET;
    lstrcpynA(requested.lfFaceName, FontFaceCp932, LF_FACESIZE);
    HFONT font = CreateFontIndirectA(&requested);
    if (font == nullptr) {
        Report("font", {"error", std::to_string(GetLastError())});
        return;
    }
    LOGFONTW created{};
    GetObjectW(font, sizeof(created), &created);
    // What GDI realised for the request, and whether that face has a glyph
    // for the character only the project's font maps.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, font);
    wchar_t face[LF_FACESIZE] = L"";
    GetTextFaceW(dc, LF_FACESIZE, face);
    const int charset = GetTextCharset(dc);
    const wchar_t character = FontTestCharacter;
    WORD glyph = 0xFFFF;
    const bool hasGlyph =
        GetGlyphIndicesW(dc, &character, 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS) == 1 && glyph != 0xFFFF;
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(font);
    Report("font", {"ok", Utf8(created.lfFaceName), std::to_string(created.lfCharSet),
                    std::to_string(created.lfHeight), std::to_string(created.lfWeight), Utf8(face),
                    std::to_string(charset), hasGlyph ? "glyph" : "no-glyph"});
}

void StepWindowList(GameState&) { EnumWindows(&ReportOwnWindow, 0); }

void StepHold(GameState&, const StepArgs& args) {
    PumpMessages(static_cast<DWORD>(args.empty() ? 1000 : std::stoul(args[0])));
}

void StepFreeze(GameState&, const StepArgs& args) {
    Report("freeze", {"start"});
    Sleep(static_cast<DWORD>(args.empty() ? 1000 : std::stoul(args[0])));
}

void StepClose(GameState& state) {
    if (state.Window != nullptr) DestroyWindow(state.Window);
    state.Window = nullptr;
    PumpMessages(0);
    Report("close");
}

std::string ToCodePage(const std::wstring& text, UINT codePage) {
    if (text.empty()) return {};
    int size = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                   nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                            nullptr);
    return out;
}

std::wstring FromCodePage(const std::string& bytes, UINT codePage) {
    if (bytes.empty()) return {};
    int size = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), size);
    return out;
}

} // namespace hostgame

extern "C" void host_on_script_text(const char* text) {
    using namespace hostgame;
    const ScriptState* script = host_script_state_ptr;
    std::string shown = Utf8(FromCodePage(text ? text : "", 932));
    std::string faults = std::to_string(host_script_register_faults);
    if (script == nullptr) {
        Report("script-text", {"null", "-", shown, faults});
    } else {
        Report("script-text", {std::to_string(script->FileNumber), Hex(script->Position), shown, faults});
    }
}

extern "C" int host_fill_save_folder(char* buffer) {
    using namespace hostgame;
    lstrcpynA(buffer, OwnSaveFolder, 260);
    std::string folder(OwnSaveFolder, sizeof(OwnSaveFolder) - 2); // without the trailing backslash
    if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return 0;
    return 1;
}
