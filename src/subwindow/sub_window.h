#pragma once
// The overlay that shows the translated Sentences over the game window. The
// render back ends supply the class name, the drawing objects and painting;
// this class owns the window thread, the placement over the owner, the
// owner tracking, the backlog and closing.

#include <windows.h>

#include <spdlog/logger.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"

namespace zempa {

// Private messages of the overlay window (wParam and lParam 0).
inline constexpr UINT WM_SUBWINDOW_REDRAW = 2025;
inline constexpr UINT WM_SUBWINDOW_REPOSITION = 2026;

inline constexpr UINT_PTR SubWindowTimerId = 1;
inline constexpr UINT SubWindowTimerMs = 10;
inline constexpr size_t BackLogCapacity = 100;

// Behaviour switches fixed for the life of the object. The product uses the
// defaults; the other sides exist for tests and future builds.
struct SubWindowModes {
    bool DedupeSentences = false;   // a Sentence equal to the newest is not stored again
    bool FollowOwnedWindow = false; // once, a foreground window owned by the owner becomes the owner
    bool BackLogPanel = true;       // 0.4 of the owner's height, hidden at start, backlog hot keys only
    bool KeepOnOwnerDestroy = true; // the overlay outlives the owner window
};

// What the configuration file sets; zero until LoadSubWindowSettings runs.
struct SubWindowSettings {
    std::wstring FontFace;
    float FontSize = 0;
    int32_t FontWeight = 0;
    int32_t TextAlpha = 0;
    float OutlineWidth = 0;
    float NormalLineSpacing = 0;
    float NormalParagraphSpacing = 0;
    float BackLogLineSpacing = 0;
    float BackLogParagraphSpacing = 0;
    uint32_t TextColor = 0;    // red in the low byte
    uint32_t OutlineColor = 0; // red in the low byte
    HotKeyList ToggleWindow;
    HotKeyList PreviousSentence;
    HotKeyList NextSentence;
    HotKeyList BackLogBack;
    HotKeyList BackLogForward;
    HotKeyList ReturnToCurrentText;
    bool Debug = false;
    int32_t DisplayMode = 0; // read and kept; nothing depends on it
    int32_t BackLogSeCount = 0;
    float TextOffset = 0;
    float BackLogOffset = 0;
    int32_t HorizontalCoordinateOffset = 0;
    int32_t VerticalCoordinateOffset = 0;
    int32_t WindowWidthOffset = 0;
    int32_t WindowHeightOffset = 0;
    bool MouseCtrl = false;
    bool MouseWheelToBackLog = false;
    bool AlwaysTopMost = false;
};

// TextAlpha as a byte, for every back end: the setting is a free integer, and
// a value outside 0-255 would overflow GDI's composition bytes, wrap GDI+'s
// alpha or make a Direct2D brush more than opaque.
BYTE ClampedTextAlpha(int32_t textAlpha);

class SubWindow {
public:
    SubWindow(HWND owner, std::wstring iniFilePath, std::wstring localeName, SubWindowModes modes = {});
    // The back end's destructor has already closed the window; this one only
    // makes sure (a base destroyed on its own closes too) and logs.
    virtual ~SubWindow();
    SubWindow(const SubWindow&) = delete;
    SubWindow& operator=(const SubWindow&) = delete;

    // Game thread, once, right after construction.
    void OpenSubWindow();
    // Idempotent; never on the window thread, which it joins.
    void CloseSubWindow();
    // Caller holds Mutex.
    void ScrollBackLog(int32_t step);
    // Posts one WM_SUBWINDOW_REPOSITION unless one is already queued.
    void RequestReposition();
    // Window thread only.
    void UpdateSubWindowPosition();
    // The settings of the configuration file (window thread, or the game's
    // thread before the window thread starts).
    void LoadSubWindowSettings();

    // Slot 0: class name before the "( n )" suffix.
    virtual std::wstring GetWindowClassName() = 0;
    virtual DWORD GetExStyle();
    virtual DWORD GetStyle();
    // Window thread, once the window exists; false destroys the window.
    virtual bool InitRenderResources();
    // WM_DESTROY.
    virtual void ReleaseRenderResources();
    // Painting and whatever else the back end draws with; true when handled.
    virtual bool HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;

    // Where the overlay goes over an owner rectangle: pure arithmetic, in
    // 64 bits so that extreme offsets clamp instead of wrapping.
    struct Placement {
        int32_t X, Y, Width, Height;
    };
    static Placement ComputePlacement(const RECT& owner, bool backLogPanel, const SubWindowSettings& settings);

    // Up to BackLogSeCount Sentences from BackLogIndex with the backlog view
    // on, else one; stops at either end of the BackLog. Caller holds Mutex.
    std::vector<std::wstring> CollectShownSentences() const;

    HWND WindowHandle() const noexcept { return Window.load(); }
    bool IsReady() const noexcept { return Ready.load(); }
    bool IsVisible() const noexcept { return Visible.load(); }

    // State shared by the game, window and mouse-hook threads.
    std::atomic<HWND> OwnerWindow;
    // Set at WM_NCCREATE, cleared at WM_DESTROY; atomic because a close may
    // race the window's creation.
    std::atomic<HWND> Window{nullptr};
    uint32_t InstanceNumber = 0;
    std::thread WindowThread;
    std::mutex Mutex; // guards BackLog, BackLogIndex, BackLogView, LastName, LastMessage
    std::atomic<bool> Ready{false};
    std::atomic<bool> Closing{false};
    std::atomic<bool> RepositionPending{false};
    // Written on the window thread, read by the mouse-hook thread.
    std::atomic<bool> Visible{false};
    bool BackLogView = true;
    HMODULE ModuleInstance = nullptr;
    std::wstring WindowClassName;
    const std::wstring IniFilePath;
    const std::wstring LocaleName;
    const bool DedupeSentences;
    const bool FollowOwnedWindow;
    const bool BackLogPanel;
    const bool KeepOnOwnerDestroy;
    std::atomic<bool> OwnerFollowed{false};
    std::deque<std::wstring> BackLog;
    int32_t BackLogIndex = 0;
    std::wstring PendingName, PendingMessage, LastName, LastMessage;
    // Written on the window thread; the copy that other threads read
    // (BackLogSeCount, MouseCtrl, MouseWheelToBackLog) is written under Mutex.
    SubWindowSettings Settings;
    int64_t HotKeyDeadline;
    int64_t LastSettingsReload;
    std::shared_ptr<spdlog::logger> Logger;

protected:
    // Window thread state that no other thread reads.
    bool ReloadRunning = false;
    // What the last SetWindowPos applied, so a tick that changes nothing
    // neither moves nor repaints the overlay.
    struct AppliedPlacement {
        Placement Where{};
        bool Shown = false;
        bool Valid = false;
    } Applied;

private:
    friend LRESULT CALLBACK SubWindowProc(HWND, UINT, WPARAM, LPARAM);
    friend void CALLBACK SubWindowWinEventProc(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD);
    friend LRESULT CALLBACK MouseHookProc(int, WPARAM, LPARAM);

    void RunSubWindowThread();
    bool RegisterSubWindowClass();
    void InstallWinEventHooks();
    void JoinMouseControl();
    void LeaveMouseControl();
    // One wheel or right-button event of the mouse hook (mouse-hook thread).
    void OnMouseEvent(WPARAM message, const MSLLHOOKSTRUCT& data);
    void FollowOwnedWindowStep();
    void OnTimer();
    void OnDestroy();
    void HotKeyStep();
    void ReloadSettingsForDebug();
};

// Steady-clock nanoseconds, the unit of HotKeyDeadline and LastSettingsReload.
int64_t SteadyNowNs();

LRESULT CALLBACK SubWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void CALLBACK SubWindowWinEventProc(HWINEVENTHOOK hook, DWORD event, HWND window, LONG objectId, LONG childId,
                                    DWORD eventThread, DWORD eventTime);

} // namespace zempa
