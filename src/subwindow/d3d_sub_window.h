#pragma once
// The Direct2D overlay back ends (SubWindowBackend 1): DirectWrite lays the
// text out, OutlineTextRenderer turns it into geometry, and Direct2D strokes
// and fills it on a Direct3D 11 device. D3DSubWindow presents through a
// composition swap chain (Windows 8 and later); D3DSubWindowLegacy copies
// each frame into a DIB for UpdateLayeredWindow.

#include <windows.h>
#include <d2d1_1.h>
#include <d3d11.h>
#include <dcomp.h>
#include <dwrite.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <cstdint>
#include <string>
#include <vector>

#include "subwindow/sub_window.h"

namespace zempa {

// What both back ends share: the device, the Direct2D and DirectWrite
// objects, painting, and the handling of size and DPI changes. The back end
// adds its presentation objects.
class Direct2DSubWindow : public SubWindow {
public:
    using SubWindow::SubWindow;
    ~Direct2DSubWindow() override;

    bool InitRenderResources() override;
    void ReleaseRenderResources() override;
    // WM_SIZE, WM_DPICHANGED and WM_PAINT.
    bool HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

protected:
    template <typename T>
    using ComPtr = Microsoft::WRL::ComPtr<T>;

    // Between the device context and the DirectWrite objects: per-window DPI
    // and composition (D3DSubWindow). False fails the start.
    virtual bool PrepareDeviceContext(IDXGIDevice* dxgiDevice) = 0;
    // The presentation objects and the target bitmap at a size.
    virtual bool CreatePresentation(uint32_t width, uint32_t height) = 0;
    // WM_SIZE, after the target bitmap was released.
    virtual void ResizePresentation(uint32_t width, uint32_t height) = 0;
    virtual bool HasPresentation() const = 0;
    // Shows the frame just drawn.
    virtual bool Present() = 0;
    // Releases the back end's own objects; the shared ones follow.
    virtual void ReleasePresentation() = 0;

    // The target bitmap over a DXGI surface, set as the device context's target.
    bool SetTargetSurface(IDXGISurface* surface);
    // The shared objects, in the reverse order of their creation.
    void ReleaseSharedResources();

    ComPtr<ID3D11Device> Device;
    ComPtr<ID3D11DeviceContext> ImmediateContext;
    ComPtr<ID2D1Factory1> D2DFactory;
    ComPtr<ID2D1Device> D2DDevice;
    ComPtr<ID2D1DeviceContext> DeviceContext;
    ComPtr<ID2D1Bitmap1> TargetBitmap;
    ComPtr<IDWriteFactory> WriteFactory;
    ComPtr<ID2D1SolidColorBrush> TextBrush;
    ComPtr<ID2D1SolidColorBrush> OutlineBrush;
    ComPtr<ID2D1StrokeStyle> StrokeStyle;
    ComPtr<IDWriteTextFormat> TextFormat;

private:
    // What one frame depends on. A paint whose inputs equal those of the
    // frame on screen keeps that frame: the timer asks for one every 10 ms.
    struct FrameInputs {
        std::vector<std::wstring> Sentences;
        bool BackLogView = false;
        float Width = 0, Height = 0, DpiX = 0, DpiY = 0;
        float OwnerHeight = 0;
        std::wstring FontFace;
        float FontSize = 0;
        int32_t FontWeight = 0;
        int32_t TextAlpha = 0;
        float OutlineWidth = 0;
        float NormalLineSpacing = 0, NormalParagraphSpacing = 0;
        float BackLogLineSpacing = 0, BackLogParagraphSpacing = 0;
        uint32_t TextColor = 0, OutlineColor = 0;
        float TextOffset = 0, BackLogOffset = 0;
        bool Debug = false;
        bool operator==(const FrameInputs&) const = default;
    };

    bool CreateSharedResources();
    void Paint();
    void DrawFrame(const FrameInputs& inputs);
    FrameInputs CollectFrameInputs();
    void SetBrushColors();
    void OnSize(uint32_t width, uint32_t height);

    FrameInputs Shown_;
    bool ShownValid_ = false;
    uint32_t PresentationWidth_ = 0, PresentationHeight_ = 0;
};

class D3DSubWindow final : public Direct2DSubWindow {
public:
    using Direct2DSubWindow::Direct2DSubWindow;
    ~D3DSubWindow() override;
    std::wstring GetWindowClassName() override { return L"sa-melo-D3DSubWindowClass"; }
    // Composition content needs no redirection bitmap.
    DWORD GetExStyle() override { return SubWindow::GetExStyle() | WS_EX_NOREDIRECTIONBITMAP; }

protected:
    bool PrepareDeviceContext(IDXGIDevice* dxgiDevice) override;
    bool CreatePresentation(uint32_t width, uint32_t height) override;
    void ResizePresentation(uint32_t width, uint32_t height) override;
    bool HasPresentation() const override { return SwapChain != nullptr && TargetBitmap != nullptr; }
    bool Present() override;
    void ReleasePresentation() override;

private:
    bool CreateTargetBitmap();

    ComPtr<IDXGISwapChain1> SwapChain;
    ComPtr<IDCompositionDevice> CompositionDevice;
    ComPtr<IDCompositionTarget> CompositionTarget;
    ComPtr<IDCompositionVisual> CompositionVisual;
};

class D3DSubWindowLegacy final : public Direct2DSubWindow {
public:
    using Direct2DSubWindow::Direct2DSubWindow;
    ~D3DSubWindowLegacy() override;
    std::wstring GetWindowClassName() override { return L"sa-melo-D3DSubWindowClass.Legacy"; }

protected:
    bool PrepareDeviceContext(IDXGIDevice*) override { return true; }
    bool CreatePresentation(uint32_t width, uint32_t height) override;
    void ResizePresentation(uint32_t width, uint32_t height) override;
    bool HasPresentation() const override { return StagingTexture != nullptr && TargetBitmap != nullptr && Dib; }
    bool Present() override;
    void ReleasePresentation() override;

private:
    void ReleaseDib();

    ComPtr<ID3D11Texture2D> RenderTexture;
    ComPtr<ID3D11Texture2D> StagingTexture;
    HDC MemoryDc = nullptr;
    HBITMAP Dib = nullptr;
    HGDIOBJ PreviousBitmap = nullptr;
    uint8_t* DibBits = nullptr;
    uint32_t Width = 0;
    uint32_t Height = 0;
};

} // namespace zempa
