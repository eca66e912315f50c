// Laying Sentences out into outline geometry, without a device or window:
// where each Sentence goes and at what size.

#include "subwindow/outline_layout.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zempa {
namespace {

using Microsoft::WRL::ComPtr;

// The fixture creates Direct2D and DirectWrite factories, a 22-point semi-bold text format, and a
// premultiplied BGRA DC render target at 96 DPI. No DC is ever bound to the target in these tests.
class OutlineLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_HRESULT_SUCCEEDED(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory),
                                                   nullptr, reinterpret_cast<void**>(factory_.GetAddressOf())));
        ASSERT_HRESULT_SUCCEEDED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                                     reinterpret_cast<IUnknown**>(writeFactory_.GetAddressOf())));
        ASSERT_HRESULT_SUCCEEDED(writeFactory_->CreateTextFormat(
            L"WenQuanYi Micro Hei", nullptr, DWRITE_FONT_WEIGHT_SEMI_BOLD, DWRITE_FONT_STYLE_NORMAL,
            DWRITE_FONT_STRETCH_NORMAL, 22, L"ja-JP", &format_));
        const auto properties = D2D1::RenderTargetProperties(
            D2D1_RENDER_TARGET_TYPE_DEFAULT,
            D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED), 96.0f, 96.0f);
        ASSERT_HRESULT_SUCCEEDED(factory_->CreateDCRenderTarget(&properties, &target_));
        settings_.FontFace = L"WenQuanYi Micro Hei";
        settings_.FontSize = 22;
        settings_.FontWeight = 600;
        settings_.NormalLineSpacing = 5;
        settings_.NormalParagraphSpacing = 20;
        settings_.BackLogLineSpacing = 6;
        settings_.BackLogParagraphSpacing = 30;
        // These offsets set the first top: 4 + 10 in the backlog view, and the owner's height
        // times 0.64 plus 3 otherwise.
        settings_.TextOffset = 3;
        settings_.BackLogOffset = 4;
    }

    // By default the layout is 400 high beneath an owner 1000 high, so the single-Sentence view
    // starts at 643.
    std::vector<OutlinedSentence> LayOut(float width, bool backLogView, const std::vector<std::wstring>& sentences,
                                         float height = 400, float ownerHeight = 1000) {
        OutlineLayoutInput input;
        input.Width = width;
        input.Height = height;
        input.OwnerHeight = ownerHeight;
        input.BackLogView = backLogView;
        input.Settings = &settings_;
        return LayOutSentences({factory_.Get(), writeFactory_.Get(), format_.Get(), target_.Get()}, input, sentences);
    }

    static D2D1_RECT_F BoundsOf(const OutlinedSentence& sentence) {
        D2D1_RECT_F bounds{};
        // A null transform gives the geometry's bounds in its own layout coordinates.
        sentence.Geometry->GetBounds(nullptr, &bounds);
        return bounds;
    }

    ComPtr<ID2D1Factory> factory_;
    ComPtr<IDWriteFactory> writeFactory_;
    ComPtr<IDWriteTextFormat> format_;
    ComPtr<ID2D1DCRenderTarget> target_;
    SubWindowSettings settings_;
};

// The size scales linearly from 928 wide: 22 at 464 gives 11 and at 1856 gives 44. Any result
// below 1 becomes 1, as do a zero width, a size of zero or less, and NaN; 22 at 20 would be about
// 0.47.
TEST(OutlineLayoutFontSizeTest, ScalesWithTheWidthAndNeverFallsBelowOne) {
    const struct {
        float FontSize, Width, Expected;
    } cases[] = {
        {22, 928, 22}, {22, 464, 11}, {22, 1856, 44}, {22, 20, 1}, {0, 928, 1}, {-5, 928, 1}, {22, 0, 1}, {NAN, 928, 1},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(ScaledFontSize(c.FontSize, c.Width), c.Expected) << c.FontSize << " at " << c.Width;
}

TEST_F(OutlineLayoutTest, PlacesSentencesFromTheFirstLineDown) {
    // fs = 22 at 928 DIPs.
    const struct {
        bool BackLogView;
        // For the backlog view this is 14; for one Sentence it is 1000 * 0.64 + 3 = 643.
        float FirstTop;   // BackLogOffset + 10, or owner height x 0.64 + TextOffset
        // This is 28 with the backlog spacing of 6 and 27 with the normal spacing of 5.
        float LineHeight; // L + fs
        float Paragraph;
    } cases[] = {
        {true, 4 + 10, 6 + 22, 30},
        {false, 1000 * 0.64f + 3, 5 + 22, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.BackLogView ? "backlog view" : "one Sentence");
        const auto laidOut = LayOut(928, c.BackLogView, {L"中文测试。", L"", L"日本語テスト"}, 2000);
        ASSERT_EQ(laidOut.size(), 3u);
        ASSERT_TRUE(laidOut[0].Geometry);
        // The empty middle Sentence keeps its slot and a Top but gets no geometry.
        EXPECT_FALSE(laidOut[1].Geometry);
        ASSERT_TRUE(laidOut[2].Geometry);
        EXPECT_FLOAT_EQ(laidOut[0].Top, c.FirstTop);
        // One line of uniform spacing is L + fs high.
        EXPECT_FLOAT_EQ(laidOut[0].TextHeight, c.LineHeight);
        // The empty Sentence only moves y by a line.
        EXPECT_FLOAT_EQ(laidOut[1].Top, laidOut[0].Top + laidOut[0].TextHeight + c.Paragraph);
        // After a Sentence with text, y moves by its height plus the paragraph spacing, but the
        // empty one moves y by exactly one line.
        EXPECT_FLOAT_EQ(laidOut[2].Top, laidOut[1].Top + c.LineHeight);
        // The outline starts at x 10 (plus the first glyph's side bearing)
        // and within its line.
        for (const OutlinedSentence* sentence : {&laidOut[0], &laidOut[2]}) {
            const D2D1_RECT_F bounds = BoundsOf(*sentence);
            EXPECT_GE(bounds.left, 10);
            EXPECT_LT(bounds.left, 14);
            EXPECT_GE(bounds.top, sentence->Top);
            // The one-DIP allowance lets the ink reach slightly past the line's computed height.
            EXPECT_LE(bounds.bottom, sentence->Top + sentence->TextHeight + 1);
            EXPECT_GT(bounds.bottom - bounds.top, 12);
        }
    }
}

TEST_F(OutlineLayoutTest, HalfTheWidthDrawsHalfTheSize) {
    const std::wstring sentence = L"中文测试。";
    const D2D1_RECT_F full = BoundsOf(LayOut(928, true, {sentence})[0]);
    const D2D1_RECT_F half = BoundsOf(LayOut(464, true, {sentence})[0]);
    // Both the ink height and the extent from the left margin of 10 must halve within 0.06.
    const float ratio = (half.bottom - half.top) / (full.bottom - full.top);
    EXPECT_NEAR(ratio, 0.5f, 0.06f);
    EXPECT_NEAR((half.right - 10) / (full.right - 10), 0.5f, 0.06f);
}

TEST_F(OutlineLayoutTest, LongSentencesWrapWithinTheMargins) {
    // About 950 DIPs of text in 380: three lines.
    const std::wstring sentence(100, L'测');
    const auto laidOut = LayOut(400, true, {sentence, L"次"});
    ASSERT_TRUE(laidOut[0].Geometry);
    const D2D1_RECT_F bounds = BoundsOf(laidOut[0]);
    EXPECT_LE(bounds.right, 400 - 10 + 1);
    const float lineHeight = 6 + ScaledFontSize(22, 400);
    // Three lines at 6 + 9.48 each, less a small float allowance.
    EXPECT_GT(laidOut[0].TextHeight, 3 * lineHeight - 0.01f);
    // The next Sentence starts below the wrapped one plus the backlog paragraph spacing of 30.
    EXPECT_FLOAT_EQ(laidOut[1].Top, laidOut[0].Top + laidOut[0].TextHeight + 30);
}

TEST_F(OutlineLayoutTest, ASentenceWithoutLayoutIsSkippedWithoutMovingDown) {
    // Narrower than the two margins: no layout can be made.
    const auto laidOut = LayOut(12, true, {L"中文", L"", L"测试"});
    ASSERT_EQ(laidOut.size(), 3u);
    EXPECT_FALSE(laidOut[0].Geometry);
    EXPECT_FLOAT_EQ(laidOut[1].Top, laidOut[0].Top);
    // The failed first Sentence does not move y, and the empty one moves it by one line, 6 + 1.
    EXPECT_FLOAT_EQ(laidOut[2].Top, laidOut[0].Top + 6 + 1);
    EXPECT_FALSE(laidOut[2].Geometry);
}

} // namespace
} // namespace zempa
