// The overlay over owner windows of the tests' own: its window and thread,
// placement and owner tracking, the backlog, and closing.

#include "subwindow/mouse_control.h"
#include "subwindow/sub_window.h"
#include "subwindow/windows_version.h"

#include "overlay_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>

namespace zempa {
namespace {

using namespace std::chrono_literals;
using test::OpenOverlay;
using test::OwnerWindow;
using test::RecordingSubWindow;
using test::WaitUntil;
using test::WindowRectOf;

// Boxes go to the capture; the recording back end draws nothing real.
class OverlayTest : public ::testing::Test {
protected:
    // Boxes other than the one for the configuration file these overlays lack.
    std::vector<test::CapturedBox> OtherBoxes() const {
        std::vector<test::CapturedBox> other;
        for (const auto& box : boxes_.Boxes())
            if (box.Text.rfind(L"Fail to load ini file: ", 0) != 0) other.push_back(box);
        return other;
    }
    test::MessageBoxCapture boxes_;
};

bool RectIs(HWND window, LONG left, LONG top, LONG width, LONG height) {
    RECT rect = WindowRectOf(window);
    return rect.left == left && rect.top == top && rect.right - rect.left == width && rect.bottom - rect.top == height;
}

TEST_F(OverlayTest, OpensItsOwnClassAndWindowHiddenWithThePanel) {
    OwnerWindow owner(100, 80, 800, 600);
    auto overlay = OpenOverlay(owner.Handle());
    HWND window = overlay->WindowHandle();
    ASSERT_NE(window, nullptr);
    const std::wstring name = L"zempa-RecordingSubWindowClass( " + std::to_wstring(overlay->InstanceNumber) + L" )";
    EXPECT_EQ(overlay->WindowClassName, name);
    EXPECT_EQ(test::ClassNameOf(window), name);
    EXPECT_EQ(test::TitleOf(window), name);
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
    EXPECT_EQ(exStyle & 0x08080020u, 0x08080020u);
    EXPECT_TRUE(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & WS_POPUP);
    // The panel waits for the toggle key.
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_FALSE(overlay->IsVisible());
    EXPECT_TRUE(overlay->BackLogView);
    EXPECT_EQ(overlay->InitCalls, 1);
    // Every overlay gets a number of its own.
    auto second = OpenOverlay(owner.Handle());
    EXPECT_EQ(second->InstanceNumber, overlay->InstanceNumber + 1);
}

TEST_F(OverlayTest, WithoutThePanelItIsShownOverTheOwnersFullHeight) {
    OwnerWindow owner(100, 80, 800, 600);
    auto overlay = OpenOverlay(owner.Handle(), {.BackLogPanel = false});
    HWND window = overlay->WindowHandle();
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(window) && RectIs(window, 100, 80, 580, 600); }))
        << WindowRectOf(window).right;
    EXPECT_FALSE(overlay->BackLogView);
}

struct PlacementCase {
    const char* Name;
    RECT Owner;
    bool Panel;
    int32_t X, Y, W, H; // offsets
    RECT Expected;      // left, top, width, height
};

TEST(SubWindowPlacement, FollowsTheOwnerRectangleWithOffsetsAndClamps) {
    const PlacementCase cases[] = {
        {"1000 wide", {0, 0, 1000, 500}, true, 0, 0, 0, 0, {0, 0, 725, 200}},
        {"full height", {10, 20, 1010, 520}, false, 0, 0, 0, 0, {10, 20, 725, 500}},
        {"offsets", {10, 20, 1010, 520}, true, 5, -7, 11, -3, {15, 13, 736, 197}},
        {"tiny owner", {0, 0, 2, 2}, true, 0, 0, 0, 0, {0, 0, 1, 1}},
        {"offset eats it", {0, 0, 1000, 500}, false, 0, 0, -724, -499, {0, 0, 1, 1}},
        {"extreme offsets", {100, 100, 1100, 600}, true, INT_MAX, INT_MIN, INT_MAX, INT_MIN,
         {INT_MAX, INT_MIN + 100, INT_MAX, 1}},
        {"extreme low offsets", {-100, 100, 900, 600}, false, INT_MIN, INT_MAX, INT_MIN, INT_MAX,
         {INT_MIN, INT_MAX, 1, INT_MAX}},
    };
    for (const PlacementCase& c : cases) {
        SubWindowSettings settings;
        settings.HorizontalCoordinateOffset = c.X;
        settings.VerticalCoordinateOffset = c.Y;
        settings.WindowWidthOffset = c.W;
        settings.WindowHeightOffset = c.H;
        const auto placement = SubWindow::ComputePlacement(c.Owner, c.Panel, settings);
        EXPECT_EQ(placement.X, c.Expected.left) << c.Name;
        EXPECT_EQ(placement.Y, c.Expected.top) << c.Name;
        EXPECT_EQ(placement.Width, c.Expected.right) << c.Name;
        EXPECT_EQ(placement.Height, c.Expected.bottom) << c.Name;
    }
}

TEST_F(OverlayTest, FollowsTheOwnerOnLocationChangesAndIgnoresOtherEvents) {
    OwnerWindow owner(100, 80, 800, 600);
    OwnerWindow other(0, 0, 300, 300);
    auto overlay = OpenOverlay(owner.Handle(), {.BackLogPanel = false}, [](RecordingSubWindow& o) {
        o.Settings.HorizontalCoordinateOffset = 4;
        o.Settings.VerticalCoordinateOffset = -6;
    });
    HWND window = overlay->WindowHandle();
    ASSERT_TRUE(WaitUntil([&] { return RectIs(window, 104, 74, 580, 600); }));

    owner.MoveTo(50, 60, 1000, 500);
    ASSERT_TRUE(WaitUntil([&] { return RectIs(window, 54, 54, 725, 500); }));

    // Not the owner, a child object, or a part of the window: ignored.
    SetWindowPos(owner.Handle(), nullptr, 200, 200, 400, 400, SWP_NOZORDER | SWP_NOACTIVATE);
    test::RaiseWinEvent(EVENT_OBJECT_LOCATIONCHANGE, other.Handle());
    test::RaiseWinEvent(EVENT_OBJECT_LOCATIONCHANGE, owner.Handle(), OBJID_WINDOW, 1);
    test::RaiseWinEvent(EVENT_OBJECT_LOCATIONCHANGE, owner.Handle(), OBJID_CLIENT);
    test::PumpFor(300ms);
    EXPECT_TRUE(RectIs(window, 54, 54, 725, 500));

    // A tiny owner gives a 1x1 overlay.
    owner.MoveTo(0, 0, 1, 1);
    ASSERT_TRUE(WaitUntil([&] { return RectIs(window, 4, -6, 1, 1); }));
}

TEST_F(OverlayTest, MinimisedOwnerHidesTheOverlayAndRestoringShowsIt) {
    OwnerWindow owner(100, 80, 800, 600);
    auto overlay = OpenOverlay(owner.Handle(), {.BackLogPanel = false});
    HWND window = overlay->WindowHandle();
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(window) && RectIs(window, 100, 80, 580, 600); }));
    ShowWindow(owner.Handle(), SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(owner.Handle()));
    ASSERT_TRUE(WaitUntil([&] {
        test::RaiseWinEvent(EVENT_SYSTEM_MINIMIZESTART, owner.Handle());
        return !IsWindowVisible(window);
    }));
    ShowWindow(owner.Handle(), SW_RESTORE);
    ASSERT_TRUE(WaitUntil([&] {
        test::RaiseWinEvent(EVENT_SYSTEM_MINIMIZEEND, owner.Handle());
        return IsWindowVisible(window) && RectIs(window, 100, 80, 580, 600);
    }));
}

TEST_F(OverlayTest, StaysJustAboveTheOwnerOrTopMostWhenAsked) {
    OwnerWindow owner(100, 80, 800, 600);
    auto overlay = OpenOverlay(owner.Handle(), {.BackLogPanel = false});
    HWND window = overlay->WindowHandle();
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(window) != FALSE; }));
    // Placed by the window thread's tick, which a loaded machine may run late.
    EXPECT_TRUE(WaitUntil([&] { return GetWindow(owner.Handle(), GW_HWNDPREV) == window; }));
    EXPECT_FALSE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST);

    // Another window comes between them; the next location change puts the
    // overlay back right above the owner.
    OwnerWindow intruder(0, 0, 200, 200);
    SetWindowPos(intruder.Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    owner.MoveTo(120, 80, 800, 600);
    ASSERT_TRUE(WaitUntil([&] { return GetWindow(owner.Handle(), GW_HWNDPREV) == window; }));

    auto topMost = OpenOverlay(owner.Handle(), {.BackLogPanel = false},
                               [](RecordingSubWindow& o) { o.Settings.AlwaysTopMost = true; });
    HWND topWindow = topMost->WindowHandle();
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(topWindow) != FALSE; }));
    EXPECT_TRUE(GetWindowLongW(topWindow, GWL_EXSTYLE) & WS_EX_TOPMOST);
}

TEST_F(OverlayTest, OwnerDestroyedKeepsTheOverlayUnlessAskedToClose) {
    for (bool keep : {true, false}) {
        auto owner = std::make_unique<OwnerWindow>(100, 80, 800, 600);
        HWND ownerHandle = owner->Handle();
        auto overlay = OpenOverlay(ownerHandle, {.BackLogPanel = false, .KeepOnOwnerDestroy = keep});
        HWND window = overlay->WindowHandle();
        ASSERT_NE(window, nullptr);
        // Raised while the window is being destroyed, as the system does.
        test::RaiseWinEvent(EVENT_OBJECT_DESTROY, ownerHandle);
        owner->Destroy();
        if (keep) {
            test::PumpFor(300ms);
            EXPECT_TRUE(IsWindow(window));
            EXPECT_EQ(overlay->WindowHandle(), window);
        } else {
            EXPECT_TRUE(WaitUntil([&] { return !IsWindow(window); }));
            EXPECT_EQ(overlay->WindowHandle(), nullptr);
            EXPECT_EQ(overlay->ReleaseCalls, 1);
        }
        overlay->CloseSubWindow();
        EXPECT_FALSE(overlay->WindowThread.joinable());
        EXPECT_FALSE(IsWindow(window));
    }
}

TEST(SubWindowBackLog, ScrollClampsToTheBackLogWithoutOverflow) {
    struct Case {
        size_t Size;
        int32_t Index, Step, Expected;
    };
    const Case cases[] = {
        {0, 5, -3, 0},          {0, 0, 4, 0},          {10, 9, -3, 6},        {10, 6, 3, 9},
        {10, 9, 1, 9},          {10, 0, -1, 0},        {10, 9, INT_MAX, 9},   {10, 0, INT_MIN, 0},
        {10, 9, INT_MIN, 0},    {10, 5, 0, 5},         {1, 0, INT_MAX, 0},    {100, 99, -INT_MAX, 0},
    };
    for (const Case& c : cases) {
        RecordingSubWindow overlay(nullptr, test::MissingIniPath, L"ja-JP");
        overlay.BackLog.assign(c.Size, L"line");
        overlay.BackLogIndex = c.Index;
        overlay.ScrollBackLog(c.Step);
        EXPECT_EQ(overlay.BackLogIndex, c.Expected) << c.Size << " " << c.Index << " " << c.Step;
    }
}

TEST_F(OverlayTest, RedrawPaintsTheShownSentencesOnlyWhileVisible) {
    OwnerWindow owner(100, 80, 800, 600);
    auto hidden = OpenOverlay(owner.Handle());
    hidden->AddSentences({L"a", L"b", L"c", L"d"}, 1);
    PostMessageW(hidden->WindowHandle(), WM_SUBWINDOW_REDRAW, 0, 0);
    test::PumpFor(300ms);
    EXPECT_EQ(hidden->PaintCount(), 0u);

    auto shown = OpenOverlay(owner.Handle(), {.BackLogPanel = false});
    shown->AddSentences({L"a", L"b", L"c", L"d"}, 2);
    const size_t before = shown->PaintCount();
    PostMessageW(shown->WindowHandle(), WM_SUBWINDOW_REDRAW, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return shown->PaintCount() > before; }));
    EXPECT_EQ(shown->Paints().back(), std::vector<std::wstring>{L"c"});
}

TEST(SubWindowSentences, TheViewShowsUpToNFromTheIndex) {
    RecordingSubWindow overlay(nullptr, test::MissingIniPath, L"ja-JP");
    overlay.Settings.BackLogSeCount = 3;
    overlay.BackLog = {L"a", L"b", L"c", L"d"};
    overlay.BackLogView = true;
    overlay.BackLogIndex = 0;
    EXPECT_EQ(overlay.CollectShownSentences(), (std::vector<std::wstring>{L"a", L"b", L"c"}));
    overlay.BackLogIndex = 2;
    EXPECT_EQ(overlay.CollectShownSentences(), (std::vector<std::wstring>{L"c", L"d"}));
    overlay.BackLogIndex = -1;
    EXPECT_TRUE(overlay.CollectShownSentences().empty());
    overlay.BackLogView = false;
    overlay.BackLogIndex = 3;
    EXPECT_EQ(overlay.CollectShownSentences(), (std::vector<std::wstring>{L"d"}));
}

TEST_F(OverlayTest, ClosingTwiceOrRightAfterOpeningEndsTheThreadAndFreesTheClass) {
    OwnerWindow owner(100, 80, 800, 600);
    for (int round = 0; round < 3; ++round) {
        RecordingSubWindow overlay(owner.Handle(), test::MissingIniPath, L"ja-JP");
        overlay.OpenSubWindow();
        overlay.CloseSubWindow();
        const auto start = std::chrono::steady_clock::now();
        overlay.CloseSubWindow();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
        EXPECT_FALSE(overlay.WindowThread.joinable());
        EXPECT_EQ(overlay.WindowHandle(), nullptr);
        const std::wstring name = overlay.WindowClassName;
        if (name.empty()) continue; // closed before the class existed
        WNDCLASSEXW again{};
        again.cbSize = sizeof(again);
        again.lpfnWndProc = &DefWindowProcW;
        again.hInstance = overlay.ModuleInstance;
        again.lpszClassName = name.c_str();
        EXPECT_NE(RegisterClassExW(&again), 0) << GetLastError();
        UnregisterClassW(name.c_str(), overlay.ModuleInstance);
    }
}

TEST_F(OverlayTest, CloseDoesNotHangOnABackEndSlowToNameItsClass) {
    OwnerWindow owner(100, 80, 800, 600);
    RecordingSubWindow overlay(owner.Handle(), test::MissingIniPath, L"ja-JP");
    overlay.NameDelayMs = 3600;
    overlay.OpenSubWindow();
    const auto start = std::chrono::steady_clock::now();
    overlay.CloseSubWindow();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_FALSE(overlay.WindowThread.joinable());
    EXPECT_EQ(overlay.WindowHandle(), nullptr);
    EXPECT_EQ(FindWindowW(overlay.WindowClassName.c_str(), nullptr), nullptr);
    // The window existed for a moment and was taken down the normal way.
    EXPECT_EQ(overlay.ReleaseCalls, 1);
}

TEST_F(OverlayTest, ATakenClassNameGivesItsBoxAndNoWindow) {
    OwnerWindow owner(100, 80, 800, 600);
    auto overlay = OpenOverlay(owner.Handle(), {}, [](RecordingSubWindow& o) { o.TakeClassFirst = true; });
    EXPECT_EQ(overlay->WindowHandle(), nullptr);
    EXPECT_TRUE(overlay->WindowClassName.empty());
    EXPECT_EQ(overlay->InitCalls, 0);
    const auto boxes = OtherBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Caption, L"SW-ERROR");
    EXPECT_EQ(boxes[0].Flags, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(boxes[0].Text, L"Fail to register SubWindow class: zempa-RecordingSubWindowClass( " +
                                 std::to_wstring(overlay->InstanceNumber) + L" )");
    const std::wstring taken =
        L"zempa-RecordingSubWindowClass( " + std::to_wstring(overlay->InstanceNumber) + L" )";
    overlay->CloseSubWindow();
    // Not ours to unregister.
    WNDCLASSEXW info{};
    info.cbSize = sizeof(info);
    EXPECT_TRUE(GetClassInfoExW(GetModuleHandleW(nullptr), taken.c_str(), &info));
    UnregisterClassW(taken.c_str(), GetModuleHandleW(nullptr));
}

TEST_F(OverlayTest, FailingRenderResourcesDestroyTheWindow) {
    OwnerWindow owner(100, 80, 800, 600);
    auto overlay = OpenOverlay(owner.Handle(), {}, [](RecordingSubWindow& o) { o.InitResult = false; });
    EXPECT_EQ(overlay->InitCalls, 1);
    EXPECT_EQ(overlay->ReleaseCalls, 1);
    EXPECT_EQ(overlay->WindowHandle(), nullptr);
    EXPECT_EQ(FindWindowW(overlay->WindowClassName.c_str(), nullptr), nullptr);
    EXPECT_TRUE(OtherBoxes().empty());
    overlay->CloseSubWindow();
    EXPECT_FALSE(overlay->WindowThread.joinable());
}

TEST(WindowsVersion, ComparesWithTheVersionRtlGetVersionReports) {
    using RtlGetVersionFn = LONG NTAPI(OSVERSIONINFOW*);
    auto* rtlGetVersion =
        reinterpret_cast<RtlGetVersionFn*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion"));
    ASSERT_NE(rtlGetVersion, nullptr);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_GE(rtlGetVersion(&info), 0);
    const uint32_t major = info.dwMajorVersion, minor = info.dwMinorVersion;
    struct Case {
        uint32_t Major, Minor;
        bool Expected;
    };
    const Case cases[] = {
        {major, minor, true},      {major, minor + 1, false}, {major + 1, 0, false},
        {major - 1, 99, true},     {0, 0, true},              {major, 0, true},
        {6, 2, major > 6 || (major == 6 && minor >= 2)},      {10, 0, major >= 10},
    };
    for (const Case& c : cases) EXPECT_EQ(IsWindowsVersionOrGreater(c.Major, c.Minor), c.Expected) << c.Major << "." << c.Minor;
}

} // namespace
} // namespace zempa
