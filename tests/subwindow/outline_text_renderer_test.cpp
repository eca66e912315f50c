// The text renderer that turns glyph runs into geometry: its COM rules, what
// it answers DirectWrite, and the outline it writes.

#include "subwindow/outline_text_renderer.h"

#include <gtest/gtest.h>
#include <wrl/client.h>

namespace zempa {
namespace {

using Microsoft::WRL::ComPtr;

ULONG RefCountOf(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

class OutlineTextRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_HRESULT_SUCCEEDED(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory),
                                                   nullptr, reinterpret_cast<void**>(factory_.GetAddressOf())));
        const auto properties = D2D1::RenderTargetProperties(
            D2D1_RENDER_TARGET_TYPE_DEFAULT, D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED),
            144.0f, 144.0f);
        ASSERT_HRESULT_SUCCEEDED(factory_->CreateDCRenderTarget(&properties, &target_));
        ASSERT_HRESULT_SUCCEEDED(factory_->CreatePathGeometry(&geometry_));
        ASSERT_HRESULT_SUCCEEDED(geometry_->Open(&sink_));
    }

    // A renderer the test owns one reference of.
    ComPtr<OutlineTextRenderer> Make(ID2D1RenderTarget* target) {
        ComPtr<OutlineTextRenderer> renderer;
        renderer.Attach(new OutlineTextRenderer(factory_.Get(), target, sink_.Get()));
        return renderer;
    }

    ComPtr<ID2D1Factory> factory_;
    ComPtr<ID2D1DCRenderTarget> target_;
    ComPtr<ID2D1PathGeometry> geometry_;
    ComPtr<ID2D1GeometrySink> sink_;
};

TEST_F(OutlineTextRendererTest, AnswersItsThreeInterfacesWithItselfAndCountsReferences) {
    const ULONG sinkReferences = RefCountOf(sink_.Get());
    auto* renderer = new OutlineTextRenderer(factory_.Get(), target_.Get(), sink_.Get());
    // It holds the sink until its last reference goes.
    EXPECT_EQ(RefCountOf(sink_.Get()), sinkReferences + 1);
    const IID own[] = {__uuidof(IDWriteTextRenderer), __uuidof(IDWritePixelSnapping), IID_IUnknown};
    ULONG expected = 1;
    for (const IID& iid : own) {
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(renderer->QueryInterface(iid, &object), S_OK);
        EXPECT_EQ(object, static_cast<IDWriteTextRenderer*>(renderer));
        EXPECT_EQ(RefCountOf(renderer), ++expected);
    }
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(renderer->QueryInterface(__uuidof(ID2D1Factory), &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(renderer->QueryInterface(__uuidof(IDWriteTextRenderer), nullptr), E_POINTER);
    EXPECT_EQ(RefCountOf(renderer), expected);

    for (; expected > 1; --expected) EXPECT_EQ(renderer->Release(), expected - 1);
    EXPECT_EQ(renderer->Release(), 0u);
    EXPECT_EQ(RefCountOf(sink_.Get()), sinkReferences);
}

TEST_F(OutlineTextRendererTest, SnapsToTheTargetsTransformAndDpiAndRefusesWithoutOne) {
    const auto renderer = Make(target_.Get());
    const auto detached = Make(nullptr);
    WINBOOL disabled = TRUE;
    EXPECT_EQ(renderer->IsPixelSnappingDisabled(nullptr, &disabled), S_OK);
    EXPECT_EQ(disabled, FALSE);
    EXPECT_EQ(renderer->IsPixelSnappingDisabled(nullptr, nullptr), E_POINTER);

    target_->SetTransform(D2D1::Matrix3x2F(2, 0, 0, 3, 5, 7));
    DWRITE_MATRIX transform{};
    EXPECT_EQ(renderer->GetCurrentTransform(nullptr, &transform), S_OK);
    EXPECT_EQ(transform.m11, 2);
    EXPECT_EQ(transform.m22, 3);
    EXPECT_EQ(transform.dx, 5);
    EXPECT_EQ(transform.dy, 7);
    EXPECT_EQ(renderer->GetCurrentTransform(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(detached->GetCurrentTransform(nullptr, &transform), E_UNEXPECTED);
    EXPECT_EQ(detached->GetCurrentTransform(nullptr, nullptr), E_POINTER);

    FLOAT pixelsPerDip = 0;
    EXPECT_EQ(renderer->GetPixelsPerDip(nullptr, &pixelsPerDip), S_OK);
    EXPECT_FLOAT_EQ(pixelsPerDip, 1.5f);
    EXPECT_EQ(renderer->GetPixelsPerDip(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(detached->GetPixelsPerDip(nullptr, &pixelsPerDip), E_UNEXPECTED);

    EXPECT_EQ(renderer->DrawUnderline(nullptr, 0, 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(renderer->DrawStrikethrough(nullptr, 0, 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(renderer->DrawInlineObject(nullptr, 0, 0, nullptr, FALSE, FALSE, nullptr), S_OK);
}

TEST_F(OutlineTextRendererTest, EveryGlyphRunOfALayoutLandsInTheSinkAtItsBaseline) {
    ComPtr<IDWriteFactory> writeFactory;
    ASSERT_HRESULT_SUCCEEDED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                                 reinterpret_cast<IUnknown**>(writeFactory.GetAddressOf())));
    ComPtr<IDWriteTextFormat> format;
    ASSERT_HRESULT_SUCCEEDED(writeFactory->CreateTextFormat(L"WenQuanYi Micro Hei", nullptr, DWRITE_FONT_WEIGHT_NORMAL,
                                                            DWRITE_FONT_STYLE_NORMAL, DWRITE_FONT_STRETCH_NORMAL, 40,
                                                            L"zh-CN", &format));
    // Two lines, so two runs go into the one sink.
    const std::wstring text = L"中文\n测试";
    ComPtr<IDWriteTextLayout> layout;
    ASSERT_HRESULT_SUCCEEDED(
        writeFactory->CreateTextLayout(text.c_str(), static_cast<UINT32>(text.size()), format.Get(), 500, 500, &layout));
    target_->SetTransform(D2D1::Matrix3x2F::Identity());
    const auto renderer = Make(target_.Get());
    EXPECT_HRESULT_SUCCEEDED(layout->Draw(nullptr, renderer.Get(), 100, 200));
    ASSERT_HRESULT_SUCCEEDED(sink_->Close());

    UINT32 figures = 0;
    geometry_->GetFigureCount(&figures);
    EXPECT_GE(figures, 4u);
    D2D1_RECT_F bounds{};
    ASSERT_HRESULT_SUCCEEDED(geometry_->GetBounds(nullptr, &bounds));
    DWRITE_TEXT_METRICS metrics{};
    layout->GetMetrics(&metrics);
    // Inside the layout's box at (100, 200), and taller than one line.
    EXPECT_GE(bounds.left, 100);
    EXPECT_LT(bounds.left, 110);
    EXPECT_GE(bounds.top, 200);
    EXPECT_LE(bounds.bottom, 200 + metrics.height + 1);
    EXPECT_GT(bounds.bottom - bounds.top, 60);
}

} // namespace
} // namespace zempa
