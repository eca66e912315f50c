#include "subwindow/sub_window.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/message_box.h"
#include "core/module_helpers.h"
#include "hook/api_hook.h"
#include "subwindow/mouse_control.h"

namespace zempa {

namespace {

std::atomic<uint32_t> InstanceCounter{0};

int32_t ClampToInt32(int64_t value) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Truncated toward zero; a result below 2 becomes 1.
int32_t OverlayExtent(double value) {
    if (!(value >= 2.0)) return 1;
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

// The i686 build computes on the x87 unit, which keeps intermediate results
// in extended precision: 1000 * 0.725 would stay just below 725 there. The
// sizes are defined on double arithmetic, so each step is rounded to double.
double AsDouble(double value) {
    volatile double rounded = value;
    return rounded;
}

} // namespace

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

SubWindow::SubWindow(HWND owner, std::wstring iniFilePath, std::wstring localeName, SubWindowModes modes)
    : OwnerWindow(owner),
      IniFilePath(std::move(iniFilePath)),
      LocaleName(std::move(localeName)),
      DedupeSentences(modes.DedupeSentences),
      FollowOwnedWindow(modes.FollowOwnedWindow),
      BackLogPanel(modes.BackLogPanel),
      KeepOnOwnerDestroy(modes.KeepOnOwnerDestroy),
      HotKeyDeadline(SteadyNowNs()),
      LastSettingsReload(HotKeyDeadline) {}

SubWindow::~SubWindow() {
    CloseSubWindow();
    if (Logger) Logger->info("SubWindow closed");
}

DWORD SubWindow::GetExStyle() { return WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT; }
DWORD SubWindow::GetStyle() { return WS_POPUP; }
bool SubWindow::InitRenderResources() { return true; }
void SubWindow::ReleaseRenderResources() {}

void SubWindow::OpenSubWindow() {
    InstanceNumber = ++InstanceCounter;
    // No outputs: the overlay's messages only matter to a debugger attaching one.
    Logger = std::make_shared<spdlog::logger>(fmt::format("SubWindowLogger( {} )", InstanceNumber));
    Logger->set_level(spdlog::level::info);
    Logger->info("SubWindow opened");
    // Settings.Debug is still off here, so the debug test Sentence never
    // appears; the check is kept out.
    LastSettingsReload = SteadyNowNs();
    LoadSubWindowSettings();
    WindowThread = std::thread([this] { RunSubWindowThread(); });
}

bool SubWindow::RegisterSubWindowClass() {
    const std::wstring name = fmt::format(L"{}( {} )", GetWindowClassName(), InstanceNumber);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &SubWindowProc;
    windowClass.hInstance = ModuleInstance;
    windowClass.lpszClassName = name.c_str();
    if (RegisterClassExW(&windowClass) == 0) {
        WindowClassName.clear();
        ErrorBox(L"Fail to register SubWindow class: " + name, CaptionSwError);
        return false;
    }
    WindowClassName = name;
    return true;
}

void SubWindow::RunSubWindowThread() {
    ModuleInstance = GetModuleFromAddress(reinterpret_cast<const void*>(&SubWindowProc), false);
    if (!RegisterSubWindowClass()) {
        Ready = true;
        return;
    }
    HWND window = api::CreateWindowExW.Call()(GetExStyle(), WindowClassName.c_str(), WindowClassName.c_str(),
                                              GetStyle(), 0, 0, 1, 1, nullptr, nullptr, ModuleInstance, this);
    if (window == nullptr) {
        ErrorBox(L"Fail to create SubWindow!", CaptionSwError);
        Ready = true;
        return;
    }
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetTimer(window, SubWindowTimerId, SubWindowTimerMs, nullptr);
    InstallWinEventHooks();
    JoinMouseControl();
    if (!InitRenderResources()) {
        DestroyWindow(window);
        Ready = true;
        return;
    }
    if (BackLogPanel) {
        Visible = false;
        BackLogView = true;
    } else {
        Visible = true;
        BackLogView = false;
        UpdateSubWindowPosition();
        PostMessageW(window, WM_SUBWINDOW_REDRAW, 0, 0);
    }
    Ready = true;
    // A close that gave up waiting for the window posted WM_CLOSE to nothing;
    // it is either seen here or its WM_CLOSE is already queued.
    if (Closing) {
        DestroyWindow(window);
        return;
    }
    MSG message;
    for (;;) {
        BOOL result = GetMessageW(&message, nullptr, 0, 0);
        if (result == 0) break;
        if (result == -1) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void SubWindow::CloseSubWindow() {
    if (Closing.exchange(true)) return;
    // An overlay that was never opened has no thread to wait for.
    for (int i = 0; i < 30 && !Ready && WindowThread.joinable(); ++i) Sleep(100);
    if (HWND window = Window.load()) PostMessageW(window, WM_CLOSE, 0, 0);
    if (WindowThread.joinable()) {
        if (WindowThread.get_id() == std::this_thread::get_id())
            WindowThread.detach(); // joining itself would never return
        else
            WindowThread.join();
    }
    LeaveMouseControl();
    if (!WindowClassName.empty()) UnregisterClassW(WindowClassName.c_str(), ModuleInstance);
    Window = nullptr;
}

void SubWindow::ScrollBackLog(int32_t step) {
    if (BackLog.empty()) {
        BackLogIndex = 0;
    } else {
        const int64_t moved = static_cast<int64_t>(BackLogIndex) + step;
        BackLogIndex = static_cast<int32_t>(std::clamp<int64_t>(moved, 0, static_cast<int64_t>(BackLog.size()) - 1));
    }
    if (HWND window = Window.load()) PostMessageW(window, WM_SUBWINDOW_REDRAW, 0, 0);
}

void SubWindow::RequestReposition() {
    HWND window = Window.load();
    if (window == nullptr || RepositionPending.exchange(true)) return;
    if (!PostMessageW(window, WM_SUBWINDOW_REPOSITION, 0, 0)) RepositionPending = false;
}

void SubWindow::FollowOwnedWindowStep() {
    if (!FollowOwnedWindow || OwnerFollowed) return;
    HWND foreground = GetForegroundWindow();
    HWND owner = OwnerWindow.load();
    if (foreground == nullptr || foreground == owner || GetWindow(foreground, GW_OWNER) != owner) return;
    bool expected = false;
    if (OwnerFollowed.compare_exchange_strong(expected, true)) OwnerWindow = foreground;
}

SubWindow::Placement SubWindow::ComputePlacement(const RECT& owner, bool backLogPanel,
                                                 const SubWindowSettings& settings) {
    const double ownerWidth = static_cast<double>(owner.right) - owner.left;
    const double ownerHeight = static_cast<double>(owner.bottom) - owner.top;
    Placement placement{};
    placement.Width = OverlayExtent(AsDouble(AsDouble(ownerWidth * 0.725) + settings.WindowWidthOffset));
    placement.Height = backLogPanel
                           ? OverlayExtent(AsDouble(AsDouble(ownerHeight * 0.4) + settings.WindowHeightOffset))
                           : OverlayExtent(ownerHeight + settings.WindowHeightOffset);
    placement.X = ClampToInt32(static_cast<int64_t>(owner.left) + settings.HorizontalCoordinateOffset);
    placement.Y = ClampToInt32(static_cast<int64_t>(owner.top) + settings.VerticalCoordinateOffset);
    return placement;
}

void SubWindow::UpdateSubWindowPosition() {
    HWND window = Window.load();
    if (window == nullptr) return;
    FollowOwnedWindowStep();
    RECT ownerRect;
    if (!GetWindowRect(OwnerWindow.load(), &ownerRect)) return;
    const Placement where = ComputePlacement(ownerRect, BackLogPanel, Settings);

    bool shown = false;
    if (Visible) {
        FollowOwnedWindowStep();
        WINDOWPLACEMENT ownerPlacement{};
        ownerPlacement.length = sizeof(ownerPlacement);
        const bool minimized = GetWindowPlacement(OwnerWindow.load(), &ownerPlacement) &&
                               ownerPlacement.showCmd == SW_SHOWMINIMIZED;
        shown = !minimized;
    }

    HWND insertAfter = HWND_TOPMOST;
    bool zOrderHolds;
    const bool topMost = (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    if (Settings.AlwaysTopMost) {
        zOrderHolds = topMost && GetWindow(window, GW_HWNDPREV) == nullptr;
    } else {
        HWND above = GetWindow(OwnerWindow.load(), GW_HWNDPREV);
        insertAfter = (above == nullptr || above == window) ? HWND_TOP : above;
        zOrderHolds = !topMost && above == window;
    }

    // A tick that changes nothing neither moves nor repaints the overlay.
    const bool sameGeometry = Applied.Valid && Applied.Where.X == where.X && Applied.Where.Y == where.Y &&
                              Applied.Where.Width == where.Width && Applied.Where.Height == where.Height;
    if (sameGeometry && Applied.Shown == shown && (!shown || zOrderHolds)) return;

    const UINT flags = SWP_NOACTIVATE | (shown ? SWP_SHOWWINDOW : SWP_HIDEWINDOW);
    SetWindowPos(window, insertAfter, where.X, where.Y, where.Width, where.Height, flags);
    const bool resized = !Applied.Valid || Applied.Where.Width != where.Width || Applied.Where.Height != where.Height;
    const bool appeared = shown && !Applied.Shown;
    Applied = {where, shown, true};
    // What is drawn depends on the size; a window that appears shows the
    // text of now, not of when it was hidden.
    if (resized || appeared) PostMessageW(window, WM_SUBWINDOW_REDRAW, 0, 0);
}

std::vector<std::wstring> SubWindow::CollectShownSentences() const {
    std::vector<std::wstring> shown;
    const int64_t count = BackLogView ? Settings.BackLogSeCount : 1;
    for (int64_t i = 0, index = BackLogIndex; i < count; ++i, ++index) {
        if (index < 0 || index >= static_cast<int64_t>(BackLog.size())) break;
        shown.push_back(BackLog[static_cast<size_t>(index)]);
    }
    return shown;
}

} // namespace zempa
