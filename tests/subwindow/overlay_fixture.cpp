#include "overlay_fixture.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <thread>

namespace zempa::test {

std::wstring RecordingSubWindow::GetWindowClassName() {
    if (NameDelayMs != 0) Sleep(NameDelayMs);
    if (TakeClassFirst) {
        WNDCLASSEXW taken{};
        taken.cbSize = sizeof(taken);
        taken.lpfnWndProc = &DefWindowProcW;
        taken.hInstance = GetModuleHandleW(nullptr);
        const std::wstring name = fmt::format(L"{}( {} )", ClassBase, InstanceNumber);
        taken.lpszClassName = name.c_str();
        RegisterClassExW(&taken);
    }
    return ClassBase;
}

bool RecordingSubWindow::InitRenderResources() {
    ++InitCalls;
    return InitResult;
}

void RecordingSubWindow::ReleaseRenderResources() { ++ReleaseCalls; }

bool RecordingSubWindow::HandleMessage(HWND window, UINT message, WPARAM, LPARAM, LRESULT& result) {
    if (message != WM_PAINT) return false;
    PAINTSTRUCT paint;
    BeginPaint(window, &paint);
    std::vector<std::wstring> shown;
    {
        std::lock_guard lock(Mutex);
        shown = CollectShownSentences();
    }
    {
        std::lock_guard lock(paintsLock_);
        paints_.push_back(std::move(shown));
    }
    EndPaint(window, &paint);
    result = 0;
    return true;
}

std::vector<std::vector<std::wstring>> RecordingSubWindow::Paints() {
    std::lock_guard lock(paintsLock_);
    return paints_;
}

size_t RecordingSubWindow::PaintCount() {
    std::lock_guard lock(paintsLock_);
    return paints_.size();
}

void RecordingSubWindow::AddSentences(const std::vector<std::wstring>& sentences, int32_t index) {
    std::lock_guard lock(Mutex);
    BackLog.insert(BackLog.end(), sentences.begin(), sentences.end());
    BackLogIndex = index;
}

namespace {

const wchar_t OwnerClassName[] = L"zempa-test-owner";
std::atomic<int> RightUps{0};

LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_RBUTTONUP) ++RightUps;
    // Alt and a letter would open the window menu, whose focus change makes
    // Wine drop the injected key state; a game without a menu never sees it.
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_KEYMENU) return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterOwnerClass() {
    static const bool registered = [] {
        WNDCLASSEXW ownerClass{};
        ownerClass.cbSize = sizeof(ownerClass);
        ownerClass.lpfnWndProc = &OwnerProc;
        ownerClass.hInstance = GetModuleHandleW(nullptr);
        ownerClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        ownerClass.lpszClassName = OwnerClassName;
        return RegisterClassExW(&ownerClass) != 0;
    }();
    (void)registered;
}

} // namespace

OwnerWindow::OwnerWindow(int x, int y, int width, int height) {
    RegisterOwnerClass();
    window_ = CreateWindowExW(0, OwnerClassName, L"zempa test owner", WS_POPUP, x, y, width, height, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
    ShowWindow(window_, SW_SHOWNOACTIVATE);
    PumpFor(std::chrono::milliseconds(0));
}

OwnerWindow::~OwnerWindow() { Destroy(); }

void OwnerWindow::MoveTo(int x, int y, int width, int height) {
    SetWindowPos(window_, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    RaiseWinEvent(EVENT_OBJECT_LOCATIONCHANGE, window_);
}

void CALLBACK IgnoreWinEvent(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) {}

void RaiseWinEvent(DWORD event, HWND window, LONG objectId, LONG childId) {
    // Wine skips NotifyWinEvent when the raising thread's own hook mask shows
    // no WinEvent hook, and the overlay's hooks for single events do not
    // always show there; a hook of this thread for every event keeps the
    // mask set, so the event reaches the overlay's hooks.
    thread_local const HWINEVENTHOOK listening = SetWinEventHook(
        EVENT_MIN, EVENT_MAX, nullptr, &IgnoreWinEvent, GetCurrentProcessId(), GetCurrentThreadId(),
        WINEVENT_OUTOFCONTEXT);
    (void)listening;
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    NotifyWinEvent(event, window, objectId, childId);
}

int OwnerWindow::RightButtonUps() const { return RightUps.load(); }

void OwnerWindow::Destroy() {
    if (window_ != nullptr) DestroyWindow(window_);
    window_ = nullptr;
}

void PumpFor(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    do {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (std::chrono::steady_clock::now() >= deadline) return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    } while (true);
}

bool WaitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (predicate()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        PumpFor(std::chrono::milliseconds(10));
    }
}

RECT WindowRectOf(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

std::wstring ClassNameOf(HWND window) {
    wchar_t name[256] = L"";
    GetClassNameW(window, name, 256);
    return name;
}

std::wstring TitleOf(HWND window) {
    wchar_t title[256] = L"";
    GetWindowTextW(window, title, 256);
    return title;
}

std::unique_ptr<RecordingSubWindow> OpenOverlay(HWND owner, SubWindowModes modes,
                                                const std::function<void(RecordingSubWindow&)>& prepare) {
    auto overlay = std::make_unique<RecordingSubWindow>(owner, MissingIniPath, L"ja-JP", modes);
    overlay->Settings.BackLogSeCount = 3;
    if (prepare) prepare(*overlay);
    overlay->OpenSubWindow();
    WaitUntil([&] { return overlay->IsReady(); });
    return overlay;
}

} // namespace zempa::test
