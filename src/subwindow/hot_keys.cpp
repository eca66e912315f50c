// The overlay's hot keys, polled on the window thread's timer while the
// owner has the foreground.

#include "subwindow/sub_window.h"

#include <algorithm>
#include <cstdint>

namespace zempa {

namespace {

constexpr int64_t HotKeyRepeatNs = 300'000'000;

// Every key of the list down, tested in order; an empty list never fires.
bool HotKeyDown(const HotKeyList& keys) {
    if (keys.empty()) return false;
    for (int32_t key : keys)
        if ((GetAsyncKeyState(key) & 0x8000) == 0) return false;
    return true;
}

// A step of any 32-bit count, negated or not, that cannot overflow.
int32_t StepOf(int64_t step) {
    return static_cast<int32_t>(std::clamp<int64_t>(step, INT32_MIN, INT32_MAX));
}

enum class HotKeyAction { None, Toggle, Previous, Return, Back, Next, Forward };

} // namespace

void SubWindow::HotKeyStep() {
    const int64_t now = SteadyNowNs();
    if (now < HotKeyDeadline) return;
    HotKeyAction action = HotKeyAction::None;
    if (HotKeyDown(Settings.ToggleWindow)) action = HotKeyAction::Toggle;
    else if (BackLogPanel) {
        if (HotKeyDown(Settings.BackLogBack)) action = HotKeyAction::Back;
        else if (HotKeyDown(Settings.BackLogForward)) action = HotKeyAction::Forward;
    } else {
        if (HotKeyDown(Settings.PreviousSentence)) action = HotKeyAction::Previous;
        else if (HotKeyDown(Settings.ReturnToCurrentText)) action = HotKeyAction::Return;
        else if (HotKeyDown(Settings.BackLogBack)) action = HotKeyAction::Back;
        else if (HotKeyDown(Settings.NextSentence)) action = HotKeyAction::Next;
        else if (HotKeyDown(Settings.BackLogForward)) action = HotKeyAction::Forward;
    }

    if (action == HotKeyAction::None) {
        // The owner may have moved without an event reaching us (not every
        // system raises them); the reposition repaints only what changed.
        RequestReposition();
        return;
    }
    if (action == HotKeyAction::Toggle) {
        if (!Visible) {
            if (HWND window = Window.load()) PostMessageW(window, WM_PAINT, 0, 0);
            Visible = true;
        } else {
            Visible = false;
        }
        RequestReposition();
    } else {
        std::lock_guard lock(Mutex);
        const int32_t count = Settings.BackLogSeCount;
        switch (action) {
        case HotKeyAction::Previous:
            ScrollBackLog(-1);
            break;
        case HotKeyAction::Return:
            BackLogView = false;
            ScrollBackLog(StepOf(static_cast<int64_t>(BackLog.size()) - 1 - BackLogIndex));
            break;
        case HotKeyAction::Back:
            if (!BackLogPanel) BackLogView = true;
            ScrollBackLog(StepOf(-static_cast<int64_t>(count)));
            break;
        case HotKeyAction::Next:
            ScrollBackLog(1);
            break;
        case HotKeyAction::Forward:
            if (!BackLogPanel) BackLogView = true;
            ScrollBackLog(count);
            break;
        default:
            break;
        }
    }
    HotKeyDeadline = now + HotKeyRepeatNs;
}

} // namespace zempa
