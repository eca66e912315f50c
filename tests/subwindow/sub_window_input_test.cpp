// Hot keys and mouse control with real input (SendInput) to real windows,
// the owner in the foreground.

#include "subwindow/mouse_control.h"
#include "subwindow/sub_window.h"

#include "overlay_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <set>

namespace zempa {
namespace {

using namespace std::chrono_literals;
using test::OwnerWindow;
using test::RecordingSubWindow;
using test::WaitUntil;

void SendKey(WORD key, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof(input));
}

void SendMouse(DWORD flags, int32_t data = 0) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    input.mi.mouseData = static_cast<DWORD>(data);
    SendInput(1, &input, sizeof(input));
}

// Every key a test presses; released after each test.
const WORD UsedKeys[] = {VK_MENU, 'F', VK_CONTROL, VK_SHIFT, 'K', 'D', 'G', VK_F2, VK_F3, VK_F8};

class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::make_unique<test::TempDir>();
        owner_ = std::make_unique<OwnerWindow>(100, 80, 800, 600);
        other_ = std::make_unique<OwnerWindow>(1000, 700, 100, 100);
        SetCursorPos(800, 600); // over the owner, beside the overlay
    }
    void TearDown() override {
        for (WORD key : UsedKeys) SendKey(key, false);
        test::PumpFor(30ms);
    }

    std::unique_ptr<RecordingSubWindow> Open(const std::string& ini, SubWindowModes modes = {}) {
        test::WriteFile(*dir_ / L"overlay.ini", ini);
        auto overlay = std::make_unique<RecordingSubWindow>(owner_->Handle(), (*dir_ / L"overlay.ini").wstring(),
                                                            L"ja-JP", modes);
        overlay->OpenSubWindow();
        EXPECT_TRUE(WaitUntil([&] { return overlay->IsReady(); }));
        return overlay;
    }

    void Foreground(HWND window) {
        SetForegroundWindow(window);
        ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == window; }));
    }

    // Presses the keys in order, holds them until `done` or `hold` passes,
    // releases them in reverse. Held keys repeat their key-down, as a
    // keyboard does: under Wine an injected Alt does not stay down once a
    // letter joins it, and the repeat brings it back.
    bool Press(std::initializer_list<WORD> keys, const std::function<bool()>& done, std::chrono::milliseconds hold = 2000ms) {
        for (WORD key : keys) {
            SendKey(key, true);
            test::PumpFor(20ms);
        }
        bool happened = WaitUntil([&] {
            for (WORD key : keys) SendKey(key, true);
            return done();
        }, hold);
        for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) SendKey(*key, false);
        test::PumpFor(30ms);
        return happened;
    }

    static int32_t IndexOf(RecordingSubWindow& overlay) {
        std::lock_guard lock(overlay.Mutex);
        return overlay.BackLogIndex;
    }
    static bool ViewOf(RecordingSubWindow& overlay) {
        std::lock_guard lock(overlay.Mutex);
        return overlay.BackLogView;
    }
    static std::vector<std::wstring> Lines(int count) {
        std::vector<std::wstring> lines;
        for (int i = 0; i < count; ++i) lines.push_back(L"line " + std::to_wstring(i));
        return lines;
    }

    test::MessageBoxCapture boxes_;
    std::unique_ptr<test::TempDir> dir_;
    std::unique_ptr<OwnerWindow> owner_;
    std::unique_ptr<OwnerWindow> other_;
};

TEST_F(InputTest, AltFTogglesTheOverlayWhichThenFollowsARealMove) {
    auto overlay = Open("");
    HWND window = overlay->WindowHandle();
    Foreground(owner_->Handle());
    ASSERT_TRUE(Press({VK_MENU, 'F'}, [&] { return IsWindowVisible(window) != FALSE; }));
    EXPECT_TRUE(WaitUntil([&] {
        RECT rect = test::WindowRectOf(window);
        return rect.left == 100 && rect.top == 80 && rect.right - rect.left == 580 && rect.bottom - rect.top == 240;
    }));
    // Moved without any event: the tick finds it.
    SetWindowPos(owner_->Handle(), nullptr, 150, 90, 1000, 500, SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(WaitUntil([&] {
        RECT rect = test::WindowRectOf(window);
        return rect.left == 150 && rect.top == 90 && rect.right - rect.left == 725 && rect.bottom - rect.top == 200;
    }));
    test::PumpFor(350ms); // past the repeat delay
    ASSERT_TRUE(Press({VK_MENU, 'F'}, [&] { return !IsWindowVisible(window); }));
}

TEST_F(InputTest, AHeldToggleActsOncePer300Milliseconds) {
    auto overlay = Open("");
    HWND window = overlay->WindowHandle();
    Foreground(owner_->Handle());
    int changes = 0;
    bool last = IsWindowVisible(window) != FALSE;
    SendKey(VK_MENU, true);
    SendKey('F', true);
    const auto end = std::chrono::steady_clock::now() + 1000ms;
    while (std::chrono::steady_clock::now() < end) {
        SendKey(VK_MENU, true); // the keyboard's repeat
        SendKey('F', true);
        test::PumpFor(5ms);
        const bool now = IsWindowVisible(window) != FALSE;
        if (now != last) ++changes;
        last = now;
    }
    SendKey('F', false);
    SendKey(VK_MENU, false);
    EXPECT_GE(changes, 2);
    EXPECT_LE(changes, 4);
}

TEST_F(InputTest, AThreeKeyComboFiresInAnyOrderOnlyWithAllThreeDown) {
    auto overlay = Open("[HotKey]\r\n隐藏/呼出文本窗口=Ctrl+Shift+K\r\n");
    HWND window = overlay->WindowHandle();
    Foreground(owner_->Handle());
    EXPECT_FALSE(Press({VK_CONTROL, 'K'}, [&] { return IsWindowVisible(window) != FALSE; }, 200ms));
    ASSERT_TRUE(Press({'K', VK_SHIFT, VK_CONTROL}, [&] { return IsWindowVisible(window) != FALSE; }));
    test::PumpFor(350ms);
    ASSERT_TRUE(Press({VK_SHIFT, VK_CONTROL, 'K'}, [&] { return !IsWindowVisible(window); }));
}

TEST_F(InputTest, NothingFiresWhileAnotherWindowHasTheForeground) {
    auto overlay = Open("");
    HWND window = overlay->WindowHandle();
    Foreground(other_->Handle());
    EXPECT_FALSE(Press({VK_MENU, 'F'}, [&] { return IsWindowVisible(window) != FALSE; }, 300ms));
}

TEST_F(InputTest, PanelStepsNSentencesAndIgnoresTheSingleStepKeys) {
    auto overlay = Open("");
    overlay->AddSentences(Lines(10), 9);
    Foreground(owner_->Handle());
    for (WORD key : {VK_F2, VK_F3, VK_F8}) {
        EXPECT_FALSE(Press({key}, [&] { return IndexOf(*overlay) != 9; }, 150ms)) << key;
    }
    ASSERT_TRUE(Press({'D'}, [&] { return IndexOf(*overlay) == 6; }));
    test::PumpFor(350ms);
    ASSERT_TRUE(Press({'G'}, [&] { return IndexOf(*overlay) == 9; }));
    EXPECT_TRUE(ViewOf(*overlay));
}

TEST_F(InputTest, WithoutThePanelEveryKeyHasItsAction) {
    auto overlay = Open("", {.BackLogPanel = false});
    overlay->AddSentences(Lines(10), 9);
    Foreground(owner_->Handle());
    struct Step {
        WORD Key;
        int32_t Index;
        bool View;
    };
    const Step steps[] = {{VK_F2, 8, false}, {'D', 5, true}, {VK_F3, 6, true},
                          {'G', 9, true},    {VK_F2, 8, true}, {VK_F8, 9, false}};
    for (const Step& step : steps) {
        test::PumpFor(350ms);
        EXPECT_TRUE(Press({step.Key}, [&] { return IndexOf(*overlay) == step.Index && ViewOf(*overlay) == step.View; }))
            << step.Key << " gave " << IndexOf(*overlay);
    }
}

using MouseTest = InputTest;

std::set<DWORD> ThreadsOfThisProcess() {
    std::set<DWORD> threads;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) threads.insert(entry.th32ThreadID);
    CloseHandle(snapshot);
    return threads;
}

TEST_F(MouseTest, WheelClampsAtBothEndsAndEntersTheViewNBack) {
    auto overlay = Open("[Settings]\r\nMouseCtrl=True\r\nMouseWheelToBackLog=True\r\n", {.BackLogPanel = false});
    overlay->AddSentences(Lines(10), 9);
    Foreground(owner_->Handle());
    // Down on the newest stays there.
    SendMouse(MOUSEEVENTF_WHEEL, -WHEEL_DELTA);
    test::PumpFor(150ms);
    EXPECT_EQ(IndexOf(*overlay), 9);
    EXPECT_FALSE(ViewOf(*overlay));
    // Up enters the view N back, then moves one.
    SendMouse(MOUSEEVENTF_WHEEL, WHEEL_DELTA);
    ASSERT_TRUE(WaitUntil([&] { return IndexOf(*overlay) == 6 && ViewOf(*overlay); }));
    SendMouse(MOUSEEVENTF_WHEEL, WHEEL_DELTA);
    ASSERT_TRUE(WaitUntil([&] { return IndexOf(*overlay) == 5; }));
    for (int i = 0; i < 7; ++i) SendMouse(MOUSEEVENTF_WHEEL, WHEEL_DELTA);
    ASSERT_TRUE(WaitUntil([&] { return IndexOf(*overlay) == 0; }));
    test::PumpFor(100ms);
    EXPECT_EQ(IndexOf(*overlay), 0);
    SendMouse(MOUSEEVENTF_WHEEL, -WHEEL_DELTA);
    ASSERT_TRUE(WaitUntil([&] { return IndexOf(*overlay) == 1; }));
}

TEST_F(MouseTest, RightUpLeavesTheViewAndStillReachesTheOwner) {
    auto overlay = Open("[Settings]\r\nMouseCtrl=True\r\n", {.BackLogPanel = false});
    overlay->AddSentences(Lines(10), 4);
    Foreground(owner_->Handle());
    // Outside the view nothing changes; the owner gets the click.
    const int rightUps = owner_->RightButtonUps();
    SendMouse(MOUSEEVENTF_RIGHTDOWN);
    SendMouse(MOUSEEVENTF_RIGHTUP);
    ASSERT_TRUE(WaitUntil([&] { return owner_->RightButtonUps() == rightUps + 1; }));
    EXPECT_EQ(IndexOf(*overlay), 4);
    {
        std::lock_guard lock(overlay->Mutex);
        overlay->BackLogView = true;
    }
    SendMouse(MOUSEEVENTF_RIGHTDOWN);
    SendMouse(MOUSEEVENTF_RIGHTUP);
    ASSERT_TRUE(WaitUntil([&] { return !ViewOf(*overlay) && IndexOf(*overlay) == 9; }));
    EXPECT_TRUE(WaitUntil([&] { return owner_->RightButtonUps() == rightUps + 2; }));
}

TEST_F(MouseTest, NothingChangesWhileHiddenOrNotInTheForeground) {
    auto hidden = Open("[Settings]\r\nMouseCtrl=True\r\n"); // the panel starts hidden
    hidden->AddSentences(Lines(10), 5);
    Foreground(owner_->Handle());
    SendMouse(MOUSEEVENTF_WHEEL, WHEEL_DELTA);
    test::PumpFor(200ms);
    EXPECT_EQ(IndexOf(*hidden), 5);
    hidden.reset();

    auto shown = Open("[Settings]\r\nMouseCtrl=True\r\n", {.BackLogPanel = false});
    shown->AddSentences(Lines(10), 5);
    Foreground(other_->Handle());
    SendMouse(MOUSEEVENTF_WHEEL, WHEEL_DELTA);
    test::PumpFor(200ms);
    EXPECT_EQ(IndexOf(*shown), 5);
}

TEST_F(MouseTest, TheMouseThreadEndsWithTheLastOverlayAlsoAfterAQuickOpenAndClose) {
    const std::set<DWORD> before = ThreadsOfThisProcess();
    auto noNewThreads = [&] {
        for (DWORD thread : ThreadsOfThisProcess())
            if (!before.count(thread)) return false;
        return true;
    };
    {
        auto first = Open("[Settings]\r\nMouseCtrl=True\r\n");
        auto second = Open("[Settings]\r\nMouseCtrl=True\r\n");
        const DWORD mouseThread = MouseHookThreadId;
        EXPECT_NE(mouseThread, 0u);
        first.reset();
        EXPECT_EQ(MouseHookThreadId, mouseThread); // still one overlay left
    }
    EXPECT_EQ(MouseHookThreadId, 0u);
    EXPECT_TRUE(WaitUntil(noNewThreads));
    for (int round = 0; round < 3; ++round) {
        test::WriteFile(*dir_ / L"overlay.ini", "[Settings]\r\nMouseCtrl=True\r\n");
        RecordingSubWindow quick(owner_->Handle(), (*dir_ / L"overlay.ini").wstring(), L"ja-JP");
        quick.OpenSubWindow();
        quick.CloseSubWindow();
    }
    EXPECT_EQ(MouseHookThreadId, 0u);
    EXPECT_TRUE(WaitUntil(noNewThreads));
}

} // namespace
} // namespace zempa
