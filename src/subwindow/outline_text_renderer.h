#pragma once
// A DirectWrite text renderer that draws nothing itself: every glyph run of a
// layout becomes outline geometry in one sink, so the overlay can stroke and
// fill the text as a whole.

#include <windows.h>
#include <d2d1_1.h>
#include <dwrite.h>

namespace zempa {

class OutlineTextRenderer final : public IDWriteTextRenderer {
public:
    // Holds a reference to each. The render target (the device context while
    // painting) gives the transform and scale DirectWrite snaps glyphs to; it
    // may be null, and then those two queries fail.
    OutlineTextRenderer(ID2D1Factory* factory, ID2D1RenderTarget* target, ID2D1GeometrySink* sink) noexcept;
    OutlineTextRenderer(const OutlineTextRenderer&) = delete;
    OutlineTextRenderer& operator=(const OutlineTextRenderer&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE IsPixelSnappingDisabled(void* context, WINBOOL* disabled) override;
    HRESULT STDMETHODCALLTYPE GetCurrentTransform(void* context, DWRITE_MATRIX* transform) override;
    HRESULT STDMETHODCALLTYPE GetPixelsPerDip(void* context, FLOAT* pixelsPerDip) override;
    HRESULT STDMETHODCALLTYPE DrawGlyphRun(void* context, FLOAT baselineOriginX, FLOAT baselineOriginY,
                                           DWRITE_MEASURING_MODE measuringMode, const DWRITE_GLYPH_RUN* glyphRun,
                                           const DWRITE_GLYPH_RUN_DESCRIPTION* description,
                                           IUnknown* drawingEffect) override;
    HRESULT STDMETHODCALLTYPE DrawUnderline(void* context, FLOAT baselineOriginX, FLOAT baselineOriginY,
                                            const DWRITE_UNDERLINE* underline, IUnknown* drawingEffect) override;
    HRESULT STDMETHODCALLTYPE DrawStrikethrough(void* context, FLOAT baselineOriginX, FLOAT baselineOriginY,
                                                const DWRITE_STRIKETHROUGH* strikethrough,
                                                IUnknown* drawingEffect) override;
    HRESULT STDMETHODCALLTYPE DrawInlineObject(void* context, FLOAT originX, FLOAT originY,
                                               IDWriteInlineObject* inlineObject, WINBOOL isSideways,
                                               WINBOOL isRightToLeft, IUnknown* drawingEffect) override;

private:
    // Only Release destroys it.
    ~OutlineTextRenderer();

    volatile LONG RefCount_ = 1;
    ID2D1Factory* Factory_;
    ID2D1RenderTarget* Target_;
    ID2D1GeometrySink* Sink_;
};

} // namespace zempa
