#include "overlay_bench.h"

#include <windows.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "bench_windows.h"
#include "core/message_box.h"
#include "subwindow/sub_window.h"

namespace {

using namespace zempa;
using bench::PumpFor;

// Long enough for the coarse thread times some systems keep (10 ms steps).
constexpr DWORD MeasureMs = 8000;
constexpr double TargetRatio = 2.0;

// Paints nothing: the row is about the tick, not about drawing.
class IdleSubWindow : public SubWindow {
public:
    using SubWindow::SubWindow;
    ~IdleSubWindow() override { CloseSubWindow(); }
    std::wstring GetWindowClassName() override { return L"zempa-bench-IdleSubWindowClass"; }
    bool HandleMessage(HWND window, UINT message, WPARAM, LPARAM, LRESULT& result) override {
        if (message != WM_PAINT) return false;
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        result = 0;
        return true;
    }
};

double ThreadCpuSeconds(HANDLE thread) {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return 0;
    auto value = [](const FILETIME& time) {
        return static_cast<double>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 1e7;
    };
    return value(kernel) + value(user);
}

// CPU seconds per second of the thread that owns `window`, measured while
// this thread keeps the owner's messages flowing.
double CpuPerSecond(HWND window) {
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, GetWindowThreadProcessId(window, nullptr));
    if (thread == nullptr) return 0;
    PumpFor(300); // settle
    const double before = ThreadCpuSeconds(thread);
    LARGE_INTEGER frequency, from, to;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&from);
    PumpFor(MeasureMs);
    QueryPerformanceCounter(&to);
    const double cpu = ThreadCpuSeconds(thread) - before;
    CloseHandle(thread);
    return cpu / (static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart));
}

// The least a window that follows its owner must do: a 10 ms timer that
// polls the foreground window and the owner's rectangle.
struct BareTimer {
    static inline HWND Owner = nullptr;
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_TIMER) {
            RECT rect;
            if (GetForegroundWindow() == Owner) GetWindowRect(Owner, &rect);
            return 0;
        }
        if (message == WM_DESTROY) {
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    static void Run(HWND owner, std::atomic<HWND>& created) {
        Owner = owner;
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = &Proc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"zempa-bench-BareTimer";
        RegisterClassExW(&windowClass);
        HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                      windowClass.hInstance, nullptr);
        SetTimer(window, 1, 10, nullptr);
        created = window;
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    }
};

} // namespace

int RunOverlayBenchmark() {
    HWND owner = bench::CreateOwnerWindow(L"zempa-bench-owner", 100, 80, 800, 600);
    SetForegroundWindow(owner);
    PumpFor(200);
    if (GetForegroundWindow() != owner) std::fprintf(stderr, "the owner did not get the foreground\n");

    std::atomic<HWND> bareWindow{nullptr};
    std::thread bare([&] { BareTimer::Run(owner, bareWindow); });
    while (bareWindow.load() == nullptr) PumpFor(10);
    const double bareCpu = CpuPerSecond(bareWindow);
    PostMessageW(bareWindow, WM_CLOSE, 0, 0);
    bare.join();

    // The configuration's defaults; the overlay shown (no panel), so every
    // hot key is polled and every tick asks for a reposition.
    const auto folder = std::filesystem::temp_directory_path() / fmt::format(L"zempa_overlay_bench_{}", GetCurrentProcessId());
    std::filesystem::create_directories(folder);
    const auto ini = folder / L"overlay.ini";
    if (FILE* file = _wfopen(ini.c_str(), L"wb")) std::fclose(file);
    double overlayCpu = 0;
    {
        IdleSubWindow overlay(owner, ini.wstring(), L"ja-JP", {.BackLogPanel = false});
        overlay.OpenSubWindow();
        while (!overlay.IsReady()) PumpFor(10);
        if (overlay.WindowHandle() != nullptr) overlayCpu = CpuPerSecond(overlay.WindowHandle());
    }
    DestroyWindow(owner);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);

    const double ratio = bareCpu > 0 ? overlayCpu / bareCpu : 0;
    const bool met = bareCpu > 0 && overlayCpu > 0 && ratio <= TargetRatio;
    std::printf("\n%-36s %12s %12s %8s  %s\n", "overlay idle tick", "ms CPU/s", "bare ms/s", "ratio", "target");
    std::printf("%-36s %12.2f %12.2f %8.2f  <= %.1f %s\n", "owner in front, nothing changes", overlayCpu * 1000,
                bareCpu * 1000, ratio, TargetRatio, met ? "met" : "MISSED");
    return met ? 0 : 1;
}
