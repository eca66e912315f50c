#pragma once
// A back end that records what each paint would draw, owner windows of the
// tests' own, and polling that keeps this thread's windows responsive.

#include "subwindow/sub_window.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zempa::test {

class RecordingSubWindow : public SubWindow {
public:
    using SubWindow::SubWindow;
    ~RecordingSubWindow() override { CloseSubWindow(); }

    std::wstring ClassBase = L"zempa-RecordingSubWindowClass";
    DWORD NameDelayMs = 0;        // a back end slow to name its class
    bool TakeClassFirst = false;  // someone else registers the class name first
    bool InitResult = true;
    std::atomic<int> InitCalls{0};
    std::atomic<int> ReleaseCalls{0};

    std::wstring GetWindowClassName() override;
    bool InitRenderResources() override;
    void ReleaseRenderResources() override;
    bool HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    // The Sentences of every paint so far, oldest paint first.
    std::vector<std::vector<std::wstring>> Paints();
    size_t PaintCount();
    // Appends Sentences under Mutex, as the script text hook does.
    void AddSentences(const std::vector<std::wstring>& sentences, int32_t index);

private:
    std::mutex paintsLock_;
    std::vector<std::vector<std::wstring>> paints_;
};

// A visible popup owner window (exact sizes: no frame minimum) on this thread.
class OwnerWindow {
public:
    OwnerWindow(int x, int y, int width, int height);
    ~OwnerWindow();
    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;
    HWND Handle() const { return window_; }
    // Moves or resizes the owner, then raises what the system raises for it.
    void MoveTo(int x, int y, int width, int height);
    void Destroy();
    // WM_RBUTTONUP messages that reached it.
    int RightButtonUps() const;

private:
    HWND window_ = nullptr;
};

// NotifyWinEvent as the system raises it for a change of the window.
void RaiseWinEvent(DWORD event, HWND window, LONG objectId = OBJID_WINDOW, LONG childId = CHILDID_SELF);

// Pumps this thread's messages until the predicate holds or the time-out passes.
bool WaitUntil(const std::function<bool()>& predicate,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
// Pumps this thread's messages for a while (only to let a refused change not happen).
void PumpFor(std::chrono::milliseconds duration);

RECT WindowRectOf(HWND window);
std::wstring ClassNameOf(HWND window);
std::wstring TitleOf(HWND window);

// The overlay, with settings the test chose, opened over an owner and ready.
// The configuration path names no file, so its settings stay as given.
std::unique_ptr<RecordingSubWindow> OpenOverlay(HWND owner, SubWindowModes modes = {},
                                                const std::function<void(RecordingSubWindow&)>& prepare = {});

inline constexpr wchar_t MissingIniPath[] = L"Z:\\zempa-no-such-folder\\missing.ini";

} // namespace zempa::test
