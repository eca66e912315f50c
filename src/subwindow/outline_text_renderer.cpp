#include "subwindow/outline_text_renderer.h"

#include <wrl/client.h>

namespace zempa {

using Microsoft::WRL::ComPtr;

namespace {

void AddRefIfAny(IUnknown* object) {
    if (object != nullptr) object->AddRef();
}

void ReleaseIfAny(IUnknown* object) {
    if (object != nullptr) object->Release();
}

// Flattening tolerance of the simplified outline, in DIPs: finer than a
// pixel, so the stroke shows no facets.
constexpr FLOAT OutlineFlatteningTolerance = 0.25f;

} // namespace

OutlineTextRenderer::OutlineTextRenderer(ID2D1Factory* factory, ID2D1RenderTarget* target,
                                         ID2D1GeometrySink* sink) noexcept
    : Factory_(factory), Target_(target), Sink_(sink) {
    AddRefIfAny(Factory_);
    AddRefIfAny(Target_);
    AddRefIfAny(Sink_);
}

OutlineTextRenderer::~OutlineTextRenderer() {
    ReleaseIfAny(Sink_);
    ReleaseIfAny(Target_);
    ReleaseIfAny(Factory_);
}

HRESULT STDMETHODCALLTYPE OutlineTextRenderer::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, __uuidof(IDWriteTextRenderer)) || IsEqualIID(riid, __uuidof(IDWritePixelSnapping)) ||
        IsEqualIID(riid, IID_IUnknown)) {
        *object = static_cast<IDWriteTextRenderer*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE OutlineTextRenderer::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&RefCount_));
}

ULONG STDMETHODCALLTYPE OutlineTextRenderer::Release() {
    const LONG count = InterlockedDecrement(&RefCount_);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE OutlineTextRenderer::IsPixelSnappingDisabled(void*, WINBOOL* disabled) {
    if (disabled == nullptr) return E_POINTER;
    *disabled = FALSE;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE OutlineTextRenderer::GetCurrentTransform(void*, DWRITE_MATRIX* transform) {
    if (transform == nullptr) return E_POINTER;
    if (Target_ == nullptr) return E_UNEXPECTED;
    // Both are six floats in the same order.
    static_assert(sizeof(DWRITE_MATRIX) == sizeof(D2D1_MATRIX_3X2_F));
    Target_->GetTransform(reinterpret_cast<D2D1_MATRIX_3X2_F*>(transform));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE OutlineTextRenderer::GetPixelsPerDip(void*, FLOAT* pixelsPerDip) {
    if (pixelsPerDip == nullptr) return E_POINTER;
    if (Target_ == nullptr) return E_UNEXPECTED;
    FLOAT dpiX = 0;
    FLOAT dpiY = 0;
    Target_->GetDpi(&dpiX, &dpiY);
    *pixelsPerDip = dpiX / 96.0f;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE OutlineTextRenderer::DrawGlyphRun(void*, FLOAT baselineOriginX, FLOAT baselineOriginY,
                                                            DWRITE_MEASURING_MODE, const DWRITE_GLYPH_RUN* glyphRun,
                                                            const DWRITE_GLYPH_RUN_DESCRIPTION*, IUnknown*) {
    if (glyphRun == nullptr || glyphRun->fontFace == nullptr) return E_INVALIDARG;
    ComPtr<ID2D1PathGeometry> runGeometry;
    HRESULT hr = Factory_->CreatePathGeometry(&runGeometry);
    if (FAILED(hr)) return hr;
    ComPtr<ID2D1GeometrySink> runSink;
    hr = runGeometry->Open(&runSink);
    if (FAILED(hr)) return hr;
    // The outline comes at the origin; the run's place on the line is added
    // by the transform below.
    hr = glyphRun->fontFace->GetGlyphRunOutline(glyphRun->fontEmSize, glyphRun->glyphIndices,
                                                glyphRun->glyphAdvances, glyphRun->glyphOffsets, glyphRun->glyphCount,
                                                glyphRun->isSideways, (glyphRun->bidiLevel & 1) != 0, runSink.Get());
    if (FAILED(hr)) return hr;
    hr = runSink->Close();
    if (FAILED(hr)) return hr;
    ComPtr<ID2D1TransformedGeometry> placed;
    hr = Factory_->CreateTransformedGeometry(runGeometry.Get(),
                                             D2D1::Matrix3x2F::Translation(baselineOriginX, baselineOriginY),
                                             &placed);
    if (FAILED(hr)) return hr;
    return placed->Simplify(D2D1_GEOMETRY_SIMPLIFICATION_OPTION_CUBICS_AND_LINES, nullptr, OutlineFlatteningTolerance,
                            Sink_);
}

HRESULT STDMETHODCALLTYPE OutlineTextRenderer::DrawUnderline(void*, FLOAT, FLOAT, const DWRITE_UNDERLINE*,
                                                             IUnknown*) {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE OutlineTextRenderer::DrawStrikethrough(void*, FLOAT, FLOAT, const DWRITE_STRIKETHROUGH*,
                                                                 IUnknown*) {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE OutlineTextRenderer::DrawInlineObject(void*, FLOAT, FLOAT, IDWriteInlineObject*, WINBOOL,
                                                                WINBOOL, IUnknown*) {
    return S_OK;
}

} // namespace zempa
