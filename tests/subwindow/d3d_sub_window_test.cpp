// The Direct2D back ends over owner windows of the tests' own: what each does
// when it cannot start, and what the legacy one puts on the screen.

#include "subwindow/d3d_sub_window.h"
#include "subwindow/gdi_frame.h"

#include "overlay_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

namespace zempa {
namespace {

using test::OwnerWindow;
using test::WaitUntil;

std::vector<test::CapturedBox> BoxesBut(const test::MessageBoxCapture& capture, std::wstring_view ignoredPrefix) {
    std::vector<test::CapturedBox> kept;
    for (const auto& box : capture.Boxes())
        if (box.Text.rfind(ignoredPrefix, 0) != 0) kept.push_back(box);
    return kept;
}

// Settings a readable overlay needs; the configuration path names no file,
// so they stay as set here.
void ReadableSettings(SubWindowSettings& s) {
    s.FontFace = L"WenQuanYi Micro Hei";
    s.FontSize = 40;
    s.FontWeight = 600;
    s.TextAlpha = 255;
    s.OutlineWidth = 3;
    s.NormalLineSpacing = 5;
    s.NormalParagraphSpacing = 20;
    // Neither reads the same with red and blue swapped.
    s.TextColor = 0x0080FF;    // 255,128,0: orange
    s.OutlineColor = 0xFF4000; // 0,64,255: blue
    s.BackLogSeCount = 3;
}

template <typename Overlay>
std::unique_ptr<Overlay> Open(HWND owner, SubWindowModes modes, const std::function<void(Overlay&)>& prepare = {}) {
    auto overlay = std::make_unique<Overlay>(owner, test::MissingIniPath, L"ja-JP", modes);
    ReadableSettings(overlay->Settings);
    if (prepare) prepare(*overlay);
    overlay->OpenSubWindow();
    WaitUntil([&] { return overlay->IsReady(); });
    return overlay;
}

TEST(D3DSubWindowTest, WithoutDirectCompositionItShowsItsBoxAndNoOverlay) {
    test::MessageBoxCapture boxes;
    OwnerWindow owner(100, 80, 800, 600);
    D3DSubWindow probe(owner.Handle(), test::MissingIniPath, L"ja-JP");
    EXPECT_EQ(probe.GetWindowClassName(), L"sa-melo-D3DSubWindowClass");
    EXPECT_EQ(probe.GetExStyle(), 0x08280020u);

    // Wine has no DirectComposition device: the start fails the way any
    // machine without one does.
    auto overlay = Open<D3DSubWindow>(owner.Handle(), {});
    EXPECT_EQ(overlay->WindowHandle(), nullptr);
    EXPECT_EQ(FindWindowW(overlay->WindowClassName.c_str(), nullptr), nullptr);
    const auto shown = BoxesBut(boxes, L"Fail to load ini file: ");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, L"Fail to initialize DirectX!");
    EXPECT_EQ(shown[0].Caption, L"SW-ERROR");
    EXPECT_EQ(shown[0].Flags, static_cast<UINT>(MB_ICONERROR));
    // The rest of the process is untouched: the owner still answers.
    EXPECT_TRUE(IsWindow(owner.Handle()));
    overlay->CloseSubWindow();
}

TEST(D3DSubWindowTest, ALegacyFrameTooLargeToMakeShowsItsBoxAndNoOverlay) {
    test::MessageBoxCapture boxes;
    OwnerWindow owner(100, 80, 800, 600);
    auto overlay = Open<D3DSubWindowLegacy>(owner.Handle(), {},
                                            [](D3DSubWindowLegacy& o) { o.Settings.WindowWidthOffset = INT32_MAX; });
    EXPECT_EQ(overlay->WindowHandle(), nullptr);
    const auto shown = BoxesBut(boxes, L"Fail to load ini file: ");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, L"Fail to create D3D render resources!");
    EXPECT_EQ(shown[0].Caption, L"SW-ERROR");
    EXPECT_EQ(shown[0].Flags, static_cast<UINT>(MB_ICONERROR));
}

// Counts of the exact colours (0xRRGGBB) in a window's rectangle, read from the screen (a
// layered window's contents show there under Wine, not in its own DC).
struct ScreenColors {
    int Text = 0;
    int Outline = 0;
    int Other = 0; // neither, nor the owner's black
};

ScreenColors ReadScreen(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    ScreenColors colors;
    {
        const DibSurface copy(screen, width, height);
        if (copy.Valid()) {
            BitBlt(copy.Dc(), 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
            const uint32_t* pixels = copy.Plane().Pixels;
            for (int i = 0; i < width * height; ++i) {
                const uint32_t rgb = pixels[i] & 0xFFFFFF; // 0xRRGGBB
                if (rgb == 0xFF8000) ++colors.Text;
                else if (rgb == 0x0040FF) ++colors.Outline;
                else if (rgb != 0) ++colors.Other;
            }
        }
    }
    ReleaseDC(nullptr, screen);
    return colors;
}

class LegacyDrawingTest : public ::testing::Test {
protected:
    void ShowSentence(const std::wstring& sentence) {
        {
            std::lock_guard lock(overlay_->Mutex);
            overlay_->BackLog.push_back(sentence);
            overlay_->BackLogIndex = static_cast<int32_t>(overlay_->BackLog.size()) - 1;
        }
        PostMessageW(overlay_->WindowHandle(), WM_SUBWINDOW_REDRAW, 0, 0);
    }

    test::MessageBoxCapture boxes_;
    OwnerWindow owner_{100, 80, 800, 500};
    // Shown from the start, one Sentence at 0.64 of the owner's height.
    std::unique_ptr<D3DSubWindowLegacy> overlay_ =
        Open<D3DSubWindowLegacy>(owner_.Handle(), {.BackLogPanel = false});
};

TEST_F(LegacyDrawingTest, DrawsTheShownSentenceInTextAndOutlineColours) {
    HWND window = overlay_->WindowHandle();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(BoxesBut(boxes_, L"Fail to load ini file: ").empty());
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(window) != FALSE; }));
    EXPECT_EQ(test::ClassNameOf(window), L"sa-melo-D3DSubWindowClass.Legacy( " +
                                             std::to_wstring(overlay_->InstanceNumber) + L" )");

    ShowSentence(L"中文测试。日本語テスト");
    ScreenColors drawn;
    EXPECT_TRUE(WaitUntil([&] {
        drawn = ReadScreen(window);
        return drawn.Text > 200 && drawn.Outline > 200;
    })) << drawn.Text << " text, " << drawn.Outline << " outline pixels";

    // A size of zero (as a minimised window reports) keeps the frame's
    // resources; a new Sentence replaces the frame, an empty one leaves
    // nothing. (An unchanged one keeps it: the timer asks for a paint every
    // tick.)
    SendMessageW(window, WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(0, 0));
    SendMessageW(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(0, 300));
    ShowSentence(L"");
    EXPECT_TRUE(WaitUntil([&] {
        drawn = ReadScreen(window);
        return drawn.Text == 0 && drawn.Outline == 0;
    })) << drawn.Text << " text, " << drawn.Outline << " outline pixels";
    overlay_->CloseSubWindow();
}

TEST(LegacyAlphaTest, TextAlphaOutsideTheByteIsClampedNotWrapped) {
    test::MessageBoxCapture boxes;
    OwnerWindow owner(100, 80, 800, 500);
    const struct {
        int32_t Alpha;
        bool Opaque; // exact colours on screen, else nothing of the text at all
    } cases[] = {{300, true}, {-20, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Alpha);
        auto overlay = Open<D3DSubWindowLegacy>(owner.Handle(), {.BackLogPanel = false},
                                                [&](D3DSubWindowLegacy& o) { o.Settings.TextAlpha = c.Alpha; });
        HWND window = overlay->WindowHandle();
        ASSERT_NE(window, nullptr);
        {
            std::lock_guard lock(overlay->Mutex);
            overlay->BackLog.push_back(L"中文测试。日本語テスト");
        }
        PostMessageW(window, WM_SUBWINDOW_REDRAW, 0, 0);
        ScreenColors drawn;
        // Over the owner's black, the frame shows exact colours only when
        // opaque; a transparent one leaves only black.
        const bool seen = WaitUntil([&] {
            drawn = ReadScreen(window);
            return c.Opaque ? drawn.Text > 200 && drawn.Outline > 200 : false;
        }, std::chrono::milliseconds(c.Opaque ? 5000 : 1500));
        if (c.Opaque) {
            EXPECT_TRUE(seen) << drawn.Text << " text, " << drawn.Outline << " outline pixels";
        } else {
            EXPECT_EQ(drawn.Text + drawn.Outline + drawn.Other, 0) << drawn.Other << " other pixels";
        }
        overlay->CloseSubWindow();
    }
}

} // namespace
} // namespace zempa
