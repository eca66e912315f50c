#include "core/message_box.h"

#include "child_scenario.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace zempa {
namespace {

const wchar_t BoxText[] = L"C:\\new\\root\\\\x\nsecond line\r\nthird";

ZEMPA_CHILD_SCENARIO(ShowBoxesIntoTheCaptureFile) {
    ErrorBox(BoxText, CaptionVWarning);
    ShowMessageBox(nullptr, L"ZEMPA_EXTERN_FUNC", CaptionDmInfo, MB_OK);
    return 0;
}

TEST(MessageBoxTest, CaptionsCarryTheirIcons) {
    EXPECT_EQ(CaptionIcon(CaptionDmInfo), static_cast<UINT>(MB_OK));
    EXPECT_EQ(CaptionIcon(CaptionTWarning), static_cast<UINT>(MB_ICONWARNING));
    EXPECT_EQ(CaptionIcon(CaptionVWarning), static_cast<UINT>(MB_ICONWARNING));
    for (auto caption : {CaptionTError, CaptionDmError, CaptionFcError, CaptionSwError, CaptionVError, CaptionLepError}) {
        EXPECT_EQ(CaptionIcon(caption), static_cast<UINT>(MB_ICONERROR));
    }
}

TEST(MessageBoxTest, ChildProcessBoxesReachTheCaptureFileUnchanged) {
    test::TempDir dir;
    test::ChildOptions options;
    options.Environment[L"ZEMPA_MESSAGEBOX_LOG"] = (dir / L"boxes.log").wstring();
    const auto result = test::RunChildScenario("ShowBoxesIntoTheCaptureFile", options);
    ASSERT_FALSE(result.TimedOut);
    EXPECT_EQ(result.ExitCode, 0u);
    const auto boxes = test::ReadMessageBoxLog(dir / L"boxes.log");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Caption, L"V-WARNING");
    EXPECT_EQ(boxes[0].Flags, static_cast<UINT>(MB_ICONWARNING));
    EXPECT_EQ(boxes[0].Text, BoxText);
    EXPECT_EQ(boxes[1].Caption, L"DM-INFO");
    EXPECT_EQ(boxes[1].Flags, static_cast<UINT>(MB_OK));
}

TEST(MessageBoxTest, AsyncBoxShowsOnAnotherThreadAndReturnsAtOnce) {
    static DWORD boxThread = 0;
    struct Seam {
        static int Record(std::wstring_view, std::wstring_view, UINT) {
            boxThread = GetCurrentThreadId();
            return IDOK;
        }
    };
    SetMessageBoxSeam(&Seam::Record);
    std::wstring text = L"Pswj file ra broken";
    ShowErrorBoxAsync(text, CaptionVError);
    text.assign(100, L'x'); // the thread owns its copies
    for (int i = 0; i < 200 && boxThread == 0; ++i) Sleep(10);
    SetMessageBoxSeam(nullptr);
    EXPECT_NE(boxThread, 0u);
    EXPECT_NE(boxThread, GetCurrentThreadId());
}

} // namespace
} // namespace zempa
