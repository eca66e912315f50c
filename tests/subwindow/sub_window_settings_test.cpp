// The overlay's own settings: every key with its default, a file that sets
// them all, a missing file, a bad value, and the debug reload.

#include "core/message_box.h"
#include "subwindow/sub_window.h"

#include "overlay_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace zempa {
namespace {

using namespace std::chrono_literals;
using test::OwnerWindow;
using test::RecordingSubWindow;
using test::WaitUntil;

constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16; }

struct Expected {
    std::wstring FontFace;
    float FontSize;
    int32_t FontWeight, TextAlpha;
    float OutlineWidth, NormalLine, NormalParagraph, BackLogLine, BackLogParagraph;
    uint32_t TextColor, OutlineColor;
    HotKeyList Toggle, Previous, Next, Back, Forward, Return;
    bool Debug;
    int32_t DisplayMode, SeCount;
    float TextOffset, BackLogOffset;
    int32_t X, Y, W, H;
    bool MouseCtrl, Wheel, TopMost;
};

void ExpectSettings(const SubWindowSettings& s, const Expected& e, const char* name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(s.FontFace, e.FontFace);
    EXPECT_FLOAT_EQ(s.FontSize, e.FontSize);
    EXPECT_EQ(s.FontWeight, e.FontWeight);
    EXPECT_EQ(s.TextAlpha, e.TextAlpha);
    EXPECT_FLOAT_EQ(s.OutlineWidth, e.OutlineWidth);
    EXPECT_FLOAT_EQ(s.NormalLineSpacing, e.NormalLine);
    EXPECT_FLOAT_EQ(s.NormalParagraphSpacing, e.NormalParagraph);
    EXPECT_FLOAT_EQ(s.BackLogLineSpacing, e.BackLogLine);
    EXPECT_FLOAT_EQ(s.BackLogParagraphSpacing, e.BackLogParagraph);
    EXPECT_EQ(s.TextColor, e.TextColor);
    EXPECT_EQ(s.OutlineColor, e.OutlineColor);
    EXPECT_EQ(s.ToggleWindow, e.Toggle);
    EXPECT_EQ(s.PreviousSentence, e.Previous);
    EXPECT_EQ(s.NextSentence, e.Next);
    EXPECT_EQ(s.BackLogBack, e.Back);
    EXPECT_EQ(s.BackLogForward, e.Forward);
    EXPECT_EQ(s.ReturnToCurrentText, e.Return);
    EXPECT_EQ(s.Debug, e.Debug);
    EXPECT_EQ(s.DisplayMode, e.DisplayMode);
    EXPECT_EQ(s.BackLogSeCount, e.SeCount);
    EXPECT_FLOAT_EQ(s.TextOffset, e.TextOffset);
    EXPECT_FLOAT_EQ(s.BackLogOffset, e.BackLogOffset);
    EXPECT_EQ(s.HorizontalCoordinateOffset, e.X);
    EXPECT_EQ(s.VerticalCoordinateOffset, e.Y);
    EXPECT_EQ(s.WindowWidthOffset, e.W);
    EXPECT_EQ(s.WindowHeightOffset, e.H);
    EXPECT_EQ(s.MouseCtrl, e.MouseCtrl);
    EXPECT_EQ(s.MouseWheelToBackLog, e.Wheel);
    EXPECT_EQ(s.AlwaysTopMost, e.TopMost);
}

const Expected Defaults{L"微软雅黑", 22.0f, 600, 175, 2.0f, 5.0f, 20.0f, 5.0f, 30.0f, Rgb(255, 73, 163), 0,
                        {VK_MENU, 'F'}, {VK_F2}, {VK_F3}, {'D'}, {'G'}, {VK_F8}, false, 1, 3, 0, 0, 0, 0, 0, 0,
                        false, false, false};

const char EveryKey[] =
    "[FONT]\r\n字体名称=SimSun\r\n字体大小=30.5\r\n字体粗细=400\r\n文本透明度=255\r\n描边宽度=0\r\n"
    "一般状态行间距=1\r\n一般状态段落增加间距=2\r\nbacklog状态行间距=3\r\nBACKLOG状态段落增加间距=4\r\n"
    "[colors]\r\n文本颜色=1,2,3\r\n描边颜色=10,20,30\r\n"
    "[hotkey]\r\n隐藏/呼出文本窗口=Ctrl+Shift+K\r\n上一句话=F5\r\n下一句话=F6\r\nbacklog回滚N句话=Up\r\n"
    "BackLog前进N句话=Down\r\n返回当前文本=\r\n"
    "[settings]\r\ndebug=true\r\ndisplaymode=7\r\nBACKLOGSECOUNT=5\r\ntextoffset=1.5\r\nBackLogOffset=-2.5\r\n"
    "horizontalcoordinateoffset=11\r\nVerticalCoordinateOffset=-12\r\nWindowWidthOffset=13\r\n"
    "WindowHeightOffset=-14\r\nMouseCtrl=1\r\nMouseWheelToBackLog=yes\r\nAlwaysTopMost=True\r\n";

TEST(SubWindowSettingsTest, EveryKeyWithItsDefaultOrTheFilesValueInAnyCase) {
    test::TempDir dir;
    test::MessageBoxCapture boxes;
    struct Case {
        const char* Name;
        std::string Text;
        Expected Result;
    };
    Expected every{L"SimSun", 30.5f, 400, 255, 0.0f, 1, 2, 3, 4, Rgb(1, 2, 3), Rgb(10, 20, 30),
                   {VK_CONTROL, VK_SHIFT, 'K'}, {VK_F5}, {VK_F6}, {VK_UP}, {VK_DOWN}, {}, true, 7, 5, 1.5f,
                   -2.5f, 11, -12, 13, -14, true, true, true};
    const Case cases[] = {
        {"empty sections", "[Font]\r\n[Colors]\r\n[HotKey]\r\n[Settings]\r\n", Defaults},
        {"empty file", "", Defaults},
        {"every key", EveryKey, every},
    };
    for (const Case& c : cases) {
        test::WriteFile(dir / L"overlay.ini", c.Text);
        RecordingSubWindow overlay(nullptr, (dir / L"overlay.ini").wstring(), L"ja-JP");
        overlay.LoadSubWindowSettings();
        ExpectSettings(overlay.Settings, c.Result, c.Name);
    }
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST(SubWindowSettingsTest, MissingFileGivesItsBoxAndZeroSettings) {
    test::MessageBoxCapture boxes;
    RecordingSubWindow overlay(nullptr, test::MissingIniPath, L"ja-JP");
    overlay.LoadSubWindowSettings();
    ExpectSettings(overlay.Settings, Expected{}, "missing");
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Caption, L"SW-ERROR");
    EXPECT_EQ(shown[0].Flags, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(shown[0].Text, std::wstring(L"Fail to load ini file: ") + test::MissingIniPath);
}

TEST(SubWindowSettingsTest, BadValueGivesTheConversionBoxAndKeepsThePreviousValue) {
    test::TempDir dir;
    test::MessageBoxCapture boxes;
    test::WriteFile(dir / L"overlay.ini", "[Settings]\r\nBackLogSeCount=many\r\nWindowWidthOffset=9\r\n");
    RecordingSubWindow overlay(nullptr, (dir / L"overlay.ini").wstring(), L"ja-JP");
    overlay.Settings.BackLogSeCount = 42;
    overlay.LoadSubWindowSettings();
    EXPECT_EQ(overlay.Settings.BackLogSeCount, 42);
    EXPECT_EQ(overlay.Settings.WindowWidthOffset, 9);
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Caption, L"T-ERROR");
    EXPECT_EQ(shown[0].Text, L"Failed to convert ini value many to type: 1");
}

TEST(SubWindowSettingsTest, DebugReloadMovesTheOverlayAndAMissingFileShowsNoBox) {
    test::TempDir dir;
    test::MessageBoxCapture boxes;
    const auto ini = dir / L"overlay.ini";
    test::WriteFile(ini, "[Settings]\r\nDebug=True\r\n");
    OwnerWindow owner(100, 80, 800, 600);
    RecordingSubWindow overlay(owner.Handle(), ini.wstring(), L"ja-JP", {.BackLogPanel = false});
    overlay.OpenSubWindow();
    ASSERT_TRUE(WaitUntil([&] { return overlay.IsReady() && test::WindowRectOf(overlay.WindowHandle()).left == 100; }));
    test::WriteFile(ini, "[Settings]\r\nDebug=True\r\nHorizontalCoordinateOffset=40\r\nWindowHeightOffset=-100\r\n");
    ASSERT_TRUE(WaitUntil([&] {
        RECT rect = test::WindowRectOf(overlay.WindowHandle());
        return rect.left == 140 && rect.bottom - rect.top == 500;
    }));
    std::filesystem::remove(ini);
    test::PumpFor(400ms);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(test::WindowRectOf(overlay.WindowHandle()).left, 140);
}

// A box that pumps the thread's messages while it is open, as a modal box does.
std::atomic<int> BoxDepth{0};
std::atomic<int> DeepestBox{0};
std::atomic<int> BoxCount{0};
int PumpingBox(std::wstring_view, std::wstring_view, UINT) {
    const int depth = ++BoxDepth;
    if (depth > DeepestBox) DeepestBox = depth;
    ++BoxCount;
    // Dispatches everything for a while; a quit ends it and is posted again,
    // as a modal loop does.
    const auto deadline = std::chrono::steady_clock::now() + 250ms;
    bool quit = false;
    while (!quit && std::chrono::steady_clock::now() < deadline) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));
                quit = true;
                break;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (!quit) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    --BoxDepth;
    return IDOK;
}

TEST(SubWindowSettingsTest, ABadValueDuringDebugReloadsNeverNestsBoxes) {
    test::TempDir dir;
    const auto ini = dir / L"overlay.ini";
    test::WriteFile(ini, "[Settings]\r\nDebug=True\r\nBackLogSeCount=x\r\n");
    OwnerWindow owner(100, 80, 800, 600);
    SetMessageBoxSeam(&PumpingBox);
    {
        RecordingSubWindow overlay(owner.Handle(), ini.wstring(), L"ja-JP");
        overlay.OpenSubWindow();
        WaitUntil([&] { return BoxCount >= 4; }, 5000ms);
        overlay.CloseSubWindow();
    }
    SetMessageBoxSeam(nullptr);
    EXPECT_GE(BoxCount, 2);
    EXPECT_EQ(DeepestBox, 1);
}

} // namespace
} // namespace zempa
