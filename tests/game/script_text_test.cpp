// A script line turned into its Sentence in the overlay's backlog, on an
// overlay that is never opened: the lookup, the backlog's bound and index,
// a miss that takes no lock, and the choice of back end.

#include <gtest/gtest.h>

#include <windows.h>

#include <climits>
#include <future>
#include <string>
#include <thread>

#include "game/game_overlay.h"
#include "game/script_text.h"
#include "game/translation_map.h"
#include "subwindow/render_backends.h"

namespace zempa::test {
namespace {

class TestOverlay : public SubWindow {
public:
    explicit TestOverlay(SubWindowModes modes = {}) : SubWindow(nullptr, L"none.ini", L"ja-JP", modes) {}
    std::wstring GetWindowClassName() override { return L"TestOverlay"; }
    bool HandleMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&) override { return false; }
};

ScriptPosition Line(uint16_t file, uint32_t position) { return {position, file}; }

class ScriptTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        TranslationMap.clear();
        for (uint32_t i = 0; i < 200; ++i)
            TranslationMap[TranslationKey(1, i)] = TranslationEntry{L"", L"line " + std::to_wstring(i)};
        TranslationMap[TranslationKey(2, 0)] = TranslationEntry{L"Name", L""};
        TranslationMap[TranslationKey(2, 1)] = TranslationEntry{L"", L"message"};
        TranslationMap[TranslationKey(2, 2)] = TranslationEntry{L"", L""};
        TranslationMap[TranslationKey(2, 3)] = TranslationEntry{L"Speaker", L"says"};
    }
    void TearDown() override { TranslationMap.clear(); }
};

TEST_F(ScriptTextTest, NothingWithoutOverlayStateOrTranslation) {
    TestOverlay overlay;
    OnScriptText(nullptr, Line(1, 1));
    OnScriptText(&overlay, std::nullopt); // null state or position 0
    OnScriptText(&overlay, Line(9, 1));   // no translation
    EXPECT_TRUE(overlay.BackLog.empty());

    // A miss takes no lock: it returns while another thread holds Mutex.
    std::unique_lock held(overlay.Mutex);
    auto miss = std::async(std::launch::async, [&] { OnScriptText(&overlay, Line(9, 1)); });
    EXPECT_EQ(miss.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST_F(ScriptTextTest, SentencesOfNamesAndMessages) {
    TestOverlay overlay;
    OnScriptText(&overlay, Line(2, 1)); // name alone
    OnScriptText(&overlay, Line(2, 2)); // message alone
    OnScriptText(&overlay, Line(2, 3)); // both empty: nothing stored
    OnScriptText(&overlay, Line(2, 4));
    ASSERT_EQ(overlay.BackLog.size(), 3u);
    EXPECT_EQ(overlay.BackLog[0], L"Name");
    EXPECT_EQ(overlay.BackLog[1], L"message");
    EXPECT_EQ(overlay.BackLog[2], L"Speakersays");
    EXPECT_EQ(overlay.LastName, L"Speaker");
    EXPECT_EQ(overlay.LastMessage, L"says");
    EXPECT_TRUE(overlay.PendingName.empty());
    EXPECT_TRUE(overlay.PendingMessage.empty());
}

TEST_F(ScriptTextTest, TheBackLogKeepsTheNewestHundredAndItsIndexFollows) {
    TestOverlay overlay;
    overlay.Settings.BackLogSeCount = 3;
    OnScriptText(&overlay, Line(1, 1));
    EXPECT_EQ(overlay.BackLogIndex, 0);
    for (uint32_t position = 2; position <= 5; ++position) OnScriptText(&overlay, Line(1, position));
    EXPECT_EQ(overlay.BackLogIndex, 2); // five lines, three shown
    for (uint32_t position = 6; position <= 101; ++position) OnScriptText(&overlay, Line(1, position));
    ASSERT_EQ(overlay.BackLog.size(), 100u);
    EXPECT_EQ(overlay.BackLog.front(), L"line 1"); // line 0 went with the 101st
    EXPECT_EQ(overlay.BackLog.back(), L"line 100");

    SubWindowModes noPanel;
    noPanel.BackLogPanel = false;
    TestOverlay plain(noPanel);
    plain.BackLogView = true;
    OnScriptText(&plain, Line(1, 1));
    OnScriptText(&plain, Line(1, 2));
    EXPECT_EQ(plain.BackLogIndex, 1);
    EXPECT_FALSE(plain.BackLogView);
}

TEST(BackLogIndexTest, AnyCountLandsInsideTheBackLog) {
    struct Case {
        size_t Size;
        bool Panel;
        int32_t Count;
        int32_t Index;
    };
    const Case cases[] = {
        {0, true, 3, 0},         {1, true, 3, 0},        {5, true, 3, 2},          {100, true, 1, 99},
        {5, true, INT32_MIN, 4}, {5, true, INT32_MAX, 0}, {5, true, 0, 4},          {5, true, -7, 4},
        {5, false, 3, 4},        {0, false, 3, 0},       {100, false, INT32_MIN, 99},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BackLogIndexAfterLine(c.Size, c.Panel, c.Count), c.Index)
            << c.Size << " lines, panel " << c.Panel << ", count " << c.Count;
    }
}

TEST(OverlayBackendTest, TheSettingChoosesTheBackEnd) {
    struct Case {
        int32_t Setting;
        bool Windows8;
        const wchar_t* ClassName;
    };
    const Case cases[] = {
        {1, true, L"sa-melo-D3DSubWindowClass"},
        {1, false, L"sa-melo-D3DSubWindowClass.Legacy"},
        {0, true, L"sa-melo-D3DSubWindowClass"},
        {-5, false, L"sa-melo-D3DSubWindowClass.Legacy"},
        {2, true, L"sa-melo-GDIPlusSubWindowClass"}, {2, false, L"sa-melo-GDIPlusSubWindowClass"},
        {3, false, L"sa-melo-GDISubWindowClass"},     {7, true, L"sa-melo-GDISubWindowClass"},
    };
    for (const Case& c : cases) {
        const auto overlay = MakeOverlayBackend(c.Setting, nullptr, c.Windows8);
        ASSERT_NE(overlay, nullptr);
        EXPECT_EQ(overlay->GetWindowClassName(), c.ClassName) << c.Setting << " " << c.Windows8;
    }
    const auto gdi = MakeOverlayBackend(3, nullptr, true);
    EXPECT_EQ(static_cast<GDISubWindow&>(*gdi).FontCharSet, SHIFTJIS_CHARSET); // chosen before it opens
    EXPECT_EQ(ChosenGdiCharSet(L"zh-cn"), GB2312_CHARSET);
    EXPECT_EQ(ChosenGdiCharSet(L"JP"), SHIFTJIS_CHARSET);
    EXPECT_EQ(ChosenGdiCharSet(L"en-US"), DEFAULT_CHARSET);
}

} // namespace
} // namespace zempa::test
