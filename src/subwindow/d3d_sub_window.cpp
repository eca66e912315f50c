#include "subwindow/d3d_sub_window.h"

#include <cstring>
#include <mutex>

#include "core/message_box.h"
#include "subwindow/layered_paint.h"
#include "subwindow/outline_layout.h"
#include "subwindow/windows_version.h"

namespace zempa {

namespace {

constexpr wchar_t InitFailedText[] = L"Fail to initialize DirectX!";
constexpr wchar_t ResourcesFailedText[] = L"Fail to create D3D render resources!";

// Rgb values keep red in the low byte.
D2D1_COLOR_F ColorOf(uint32_t rgb, int32_t textAlpha) {
    return D2D1::ColorF(static_cast<float>(rgb & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
                        static_cast<float>((rgb >> 16) & 0xFF) / 255.0f,
                        static_cast<float>(ClampedTextAlpha(textAlpha)) / 255.0f);
}

D2D1_BITMAP_PROPERTIES1 TargetBitmapProperties() {
    return D2D1::BitmapProperties1(D2D1_BITMAP_OPTIONS_TARGET | D2D1_BITMAP_OPTIONS_CANNOT_DRAW,
                                   D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED), 96.0f,
                                   96.0f);
}

float OwnerHeightOf(HWND owner) {
    RECT rect;
    if (!GetWindowRect(owner, &rect)) return 0;
    return static_cast<float>(rect.bottom - rect.top);
}

// Neither exists on Windows 7; the library must still load there.
using DCompositionCreateDeviceFunction = HRESULT(WINAPI*)(IDXGIDevice*, REFIID, void**);
using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);

template <typename Function>
Function SystemFunction(const wchar_t* module, const char* name) {
    HMODULE handle = GetModuleHandleW(module);
    if (handle == nullptr) handle = LoadLibraryW(module);
    if (handle == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

} // namespace

// ---------------------------------------------------------------------------
// Shared part

Direct2DSubWindow::~Direct2DSubWindow() { CloseSubWindow(); }

bool Direct2DSubWindow::InitRenderResources() {
    if (Logger) Logger->debug("Initializing DirectX resources...");
    if (!CreateSharedResources()) {
        ErrorBox(InitFailedText, CaptionSwError);
        return false;
    }
    // The full owner height: the first reposition resizes the window, and
    // WM_SIZE the resources with it.
    RECT ownerRect{};
    GetWindowRect(OwnerWindow.load(), &ownerRect);
    const Placement initial = ComputePlacement(ownerRect, false, Settings);
    if (Logger) Logger->debug("Creating render resources with size {}x{}", initial.Width, initial.Height);
    const auto width = static_cast<uint32_t>(initial.Width);
    const auto height = static_cast<uint32_t>(initial.Height);
    if (!CreatePresentation(width, height)) {
        ErrorBox(ResourcesFailedText, CaptionSwError);
        return false;
    }
    PresentationWidth_ = width;
    PresentationHeight_ = height;
    return true;
}

bool Direct2DSubWindow::CreateSharedResources() {
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels,
                                 ARRAYSIZE(levels), D3D11_SDK_VERSION, &Device, nullptr, &ImmediateContext))) {
        return false;
    }
    ComPtr<IDXGIDevice> dxgiDevice;
    if (FAILED(Device.As(&dxgiDevice))) return false;
    if (FAILED(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory1), nullptr,
                                 reinterpret_cast<void**>(D2DFactory.ReleaseAndGetAddressOf())))) {
        return false;
    }
    if (FAILED(D2DFactory->CreateDevice(dxgiDevice.Get(), &D2DDevice))) return false;
    if (FAILED(D2DDevice->CreateDeviceContext(D2D1_DEVICE_CONTEXT_OPTIONS_NONE, &DeviceContext))) return false;
    if (!PrepareDeviceContext(dxgiDevice.Get())) return false;
    if (FAILED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                   reinterpret_cast<IUnknown**>(WriteFactory.ReleaseAndGetAddressOf())))) {
        return false;
    }
    if (FAILED(WriteFactory->CreateTextFormat(Settings.FontFace.c_str(), nullptr,
                                              static_cast<DWRITE_FONT_WEIGHT>(Settings.FontWeight),
                                              DWRITE_FONT_STYLE_NORMAL, DWRITE_FONT_STRETCH_NORMAL, Settings.FontSize,
                                              LocaleName.c_str(), &TextFormat))) {
        return false;
    }
    if (FAILED(DeviceContext->CreateSolidColorBrush(ColorOf(Settings.TextColor, Settings.TextAlpha), &TextBrush)) ||
        FAILED(DeviceContext->CreateSolidColorBrush(ColorOf(Settings.OutlineColor, Settings.TextAlpha),
                                                    &OutlineBrush))) {
        return false;
    }
    const auto strokeProperties =
        D2D1::StrokeStyleProperties(D2D1_CAP_STYLE_ROUND, D2D1_CAP_STYLE_ROUND, D2D1_CAP_STYLE_ROUND,
                                    D2D1_LINE_JOIN_ROUND, 10.0f, D2D1_DASH_STYLE_SOLID, 0.0f);
    return SUCCEEDED(D2DFactory->CreateStrokeStyle(strokeProperties, nullptr, 0, &StrokeStyle));
}

bool Direct2DSubWindow::SetTargetSurface(IDXGISurface* surface) {
    const D2D1_BITMAP_PROPERTIES1 properties = TargetBitmapProperties();
    if (FAILED(DeviceContext->CreateBitmapFromDxgiSurface(surface, &properties, &TargetBitmap))) return false;
    DeviceContext->SetTarget(TargetBitmap.Get());
    return true;
}

void Direct2DSubWindow::ReleaseRenderResources() {
    ReleasePresentation();
    ReleaseSharedResources();
}

void Direct2DSubWindow::ReleaseSharedResources() {
    TextFormat.Reset();
    StrokeStyle.Reset();
    OutlineBrush.Reset();
    TextBrush.Reset();
    WriteFactory.Reset();
    TargetBitmap.Reset();
    DeviceContext.Reset();
    D2DDevice.Reset();
    D2DFactory.Reset();
    ImmediateContext.Reset();
    Device.Reset();
    ShownValid_ = false;
}

bool Direct2DSubWindow::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    result = 0;
    switch (message) {
    case WM_SIZE:
        OnSize(LOWORD(lParam), HIWORD(lParam));
        return true;
    case WM_DPICHANGED:
        if (DeviceContext) {
            DeviceContext->SetDpi(LOWORD(wParam), HIWORD(wParam));
            ShownValid_ = false;
        }
        PostMessageW(window, WM_SUBWINDOW_REPOSITION, 0, 0);
        return true;
    case WM_PAINT:
        Paint();
        ValidateRect(window, nullptr);
        return true;
    default:
        return false;
    }
}

void Direct2DSubWindow::OnSize(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || !DeviceContext) return;
    // UpdateLayeredWindow resizes the window to the frame's size and sends
    // this message while it still reads the frame: the resources of that
    // size stay.
    if (width == PresentationWidth_ && height == PresentationHeight_ && HasPresentation()) return;
    DeviceContext->SetTarget(nullptr);
    TargetBitmap.Reset();
    ShownValid_ = false;
    ResizePresentation(width, height);
    PresentationWidth_ = width;
    PresentationHeight_ = height;
}

Direct2DSubWindow::FrameInputs Direct2DSubWindow::CollectFrameInputs() {
    FrameInputs inputs;
    inputs.Sentences = CollectShownSentences();
    inputs.BackLogView = BackLogView;
    const D2D1_SIZE_F size = DeviceContext->GetSize();
    inputs.Width = size.width;
    inputs.Height = size.height;
    DeviceContext->GetDpi(&inputs.DpiX, &inputs.DpiY);
    inputs.OwnerHeight = OwnerHeightOf(OwnerWindow.load());
    const SubWindowSettings& s = Settings;
    inputs.FontFace = s.FontFace;
    inputs.FontSize = s.FontSize;
    inputs.FontWeight = s.FontWeight;
    inputs.TextAlpha = s.TextAlpha;
    inputs.OutlineWidth = s.OutlineWidth;
    inputs.NormalLineSpacing = s.NormalLineSpacing;
    inputs.NormalParagraphSpacing = s.NormalParagraphSpacing;
    inputs.BackLogLineSpacing = s.BackLogLineSpacing;
    inputs.BackLogParagraphSpacing = s.BackLogParagraphSpacing;
    inputs.TextColor = s.TextColor;
    inputs.OutlineColor = s.OutlineColor;
    inputs.TextOffset = s.TextOffset;
    inputs.BackLogOffset = s.BackLogOffset;
    inputs.Debug = s.Debug;
    return inputs;
}

void Direct2DSubWindow::SetBrushColors() {
    TextBrush->SetColor(ColorOf(Settings.TextColor, Settings.TextAlpha));
    OutlineBrush->SetColor(ColorOf(Settings.OutlineColor, Settings.TextAlpha));
}

void Direct2DSubWindow::Paint() {
    if (!DeviceContext || !HasPresentation()) return;
    // Held from collecting the Sentences to the end of the presentation, so
    // the script text hook waits while a frame is drawn.
    std::lock_guard lock(Mutex);
    FrameInputs inputs = CollectFrameInputs();
    if (ShownValid_ && inputs == Shown_) return;
    ShownValid_ = false;
    DrawFrame(inputs);
    if (DeviceContext->EndDraw() != S_OK || !Present()) return;
    Shown_ = std::move(inputs);
    ShownValid_ = true;
}

void Direct2DSubWindow::DrawFrame(const FrameInputs& inputs) {
    DeviceContext->BeginDraw();
    DeviceContext->Clear(D2D1::ColorF(0, 0, 0, 0));
    if (Settings.Debug) {
        ComPtr<ID2D1SolidColorBrush> frameBrush;
        if (SUCCEEDED(DeviceContext->CreateSolidColorBrush(D2D1::ColorF(1, 0, 0, 1), &frameBrush))) {
            DeviceContext->DrawRectangle(D2D1::RectF(1, 1, inputs.Width - 1, inputs.Height - 1), frameBrush.Get(),
                                         2.0f);
        }
    }
    if (inputs.Sentences.empty() || !TextFormat) return;
    if (Settings.Debug) SetBrushColors();
    const OutlineLayoutObjects objects{D2DFactory.Get(), WriteFactory.Get(), TextFormat.Get(), DeviceContext.Get()};
    OutlineLayoutInput layoutInput;
    layoutInput.Width = inputs.Width;
    layoutInput.Height = inputs.Height;
    layoutInput.OwnerHeight = inputs.OwnerHeight;
    layoutInput.BackLogView = inputs.BackLogView;
    layoutInput.Settings = &Settings;
    for (const OutlinedSentence& sentence : LayOutSentences(objects, layoutInput, inputs.Sentences)) {
        if (!sentence.Geometry) continue;
        if (Settings.OutlineWidth > 0) {
            DeviceContext->DrawGeometry(sentence.Geometry.Get(), OutlineBrush.Get(), Settings.OutlineWidth,
                                        StrokeStyle.Get());
        }
        DeviceContext->FillGeometry(sentence.Geometry.Get(), TextBrush.Get());
    }
}

// ---------------------------------------------------------------------------
// D3DSubWindow: composition swap chain

D3DSubWindow::~D3DSubWindow() { CloseSubWindow(); }

bool D3DSubWindow::PrepareDeviceContext(IDXGIDevice* dxgiDevice) {
    if (IsWindowsVersionOrGreater(10, 0)) {
        static const auto getDpiForWindow = SystemFunction<GetDpiForWindowFunction>(L"user32.dll", "GetDpiForWindow");
        if (getDpiForWindow != nullptr) {
            const auto dpi = static_cast<float>(getDpiForWindow(Window.load()));
            DeviceContext->SetDpi(dpi, dpi);
        }
    }
    static const auto createDevice =
        SystemFunction<DCompositionCreateDeviceFunction>(L"dcomp.dll", "DCompositionCreateDevice");
    if (createDevice == nullptr) return false;
    if (FAILED(createDevice(dxgiDevice, __uuidof(IDCompositionDevice),
                            reinterpret_cast<void**>(CompositionDevice.ReleaseAndGetAddressOf())))) {
        return false;
    }
    if (FAILED(CompositionDevice->CreateTargetForHwnd(Window.load(), TRUE, &CompositionTarget))) return false;
    if (FAILED(CompositionDevice->CreateVisual(&CompositionVisual))) return false;
    return SUCCEEDED(CompositionTarget->SetRoot(CompositionVisual.Get()));
}

bool D3DSubWindow::CreatePresentation(uint32_t width, uint32_t height) {
    ComPtr<IDXGIDevice> dxgiDevice;
    ComPtr<IDXGIAdapter> adapter;
    ComPtr<IDXGIFactory2> factory;
    if (FAILED(Device.As(&dxgiDevice)) || FAILED(dxgiDevice->GetAdapter(&adapter)) ||
        FAILED(adapter->GetParent(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(factory.GetAddressOf())))) {
        return false;
    }
    DXGI_SWAP_CHAIN_DESC1 description{};
    description.Width = width;
    description.Height = height;
    description.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    description.Stereo = FALSE;
    description.SampleDesc = {1, 0};
    description.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    description.BufferCount = 2;
    description.Scaling = DXGI_SCALING_STRETCH;
    description.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
    description.AlphaMode = DXGI_ALPHA_MODE_PREMULTIPLIED;
    description.Flags = 0;
    if (FAILED(factory->CreateSwapChainForComposition(Device.Get(), &description, nullptr, &SwapChain))) return false;
    if (FAILED(CompositionVisual->SetContent(SwapChain.Get())) || FAILED(CompositionDevice->Commit())) return false;
    return CreateTargetBitmap();
}

bool D3DSubWindow::CreateTargetBitmap() {
    ComPtr<IDXGISurface> surface;
    if (FAILED(SwapChain->GetBuffer(0, __uuidof(IDXGISurface), reinterpret_cast<void**>(surface.GetAddressOf()))))
        return false;
    return SetTargetSurface(surface.Get());
}

void D3DSubWindow::ResizePresentation(uint32_t width, uint32_t height) {
    if (!SwapChain) return;
    if (FAILED(SwapChain->ResizeBuffers(2, width, height, DXGI_FORMAT_B8G8R8A8_UNORM, 0))) return;
    CreateTargetBitmap();
}

bool D3DSubWindow::Present() { return SUCCEEDED(SwapChain->Present(1, 0)); }

void D3DSubWindow::ReleasePresentation() {
    SwapChain.Reset();
    CompositionVisual.Reset();
    CompositionTarget.Reset();
    CompositionDevice.Reset();
}

// ---------------------------------------------------------------------------
// D3DSubWindowLegacy: texture, DIB and UpdateLayeredWindow

D3DSubWindowLegacy::~D3DSubWindowLegacy() {
    CloseSubWindow();
    // WM_DESTROY released it unless the window thread ended without one.
    ReleaseDib();
}

bool D3DSubWindowLegacy::CreatePresentation(uint32_t width, uint32_t height) {
    D3D11_TEXTURE2D_DESC description{};
    description.Width = width;
    description.Height = height;
    description.MipLevels = 1;
    description.ArraySize = 1;
    description.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    description.SampleDesc = {1, 0};
    description.Usage = D3D11_USAGE_DEFAULT;
    description.BindFlags = D3D11_BIND_RENDER_TARGET;
    description.CPUAccessFlags = 0;
    if (FAILED(Device->CreateTexture2D(&description, nullptr, &RenderTexture))) return false;
    description.Usage = D3D11_USAGE_STAGING;
    description.BindFlags = 0;
    description.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    if (FAILED(Device->CreateTexture2D(&description, nullptr, &StagingTexture))) return false;
    ComPtr<IDXGISurface> surface;
    if (FAILED(RenderTexture.As(&surface)) || !SetTargetSurface(surface.Get())) return false;

    MemoryDc = CreateCompatibleDC(nullptr);
    if (MemoryDc == nullptr) return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    info.bmiHeader.biHeight = -static_cast<LONG>(height); // top-down, as the texture's rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    Dib = CreateDIBSection(MemoryDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (Dib == nullptr) return false;
    PreviousBitmap = SelectObject(MemoryDc, Dib);
    DibBits = static_cast<uint8_t*>(bits);
    Width = width;
    Height = height;
    return true;
}

void D3DSubWindowLegacy::ResizePresentation(uint32_t width, uint32_t height) {
    ReleasePresentation();
    CreatePresentation(width, height);
}

bool D3DSubWindowLegacy::Present() {
    ImmediateContext->CopyResource(StagingTexture.Get(), RenderTexture.Get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (FAILED(ImmediateContext->Map(StagingTexture.Get(), 0, D3D11_MAP_READ, 0, &mapped))) return false;
    const size_t rowBytes = static_cast<size_t>(Width) * 4;
    for (uint32_t row = 0; row < Height; ++row) {
        std::memcpy(DibBits + row * rowBytes, static_cast<const uint8_t*>(mapped.pData) + row * mapped.RowPitch,
                    rowBytes);
    }
    ImmediateContext->Unmap(StagingTexture.Get(), 0);
    return PresentLayered(Window.load(), MemoryDc, static_cast<int>(Width), static_cast<int>(Height));
}

void D3DSubWindowLegacy::ReleasePresentation() {
    StagingTexture.Reset();
    RenderTexture.Reset();
    ReleaseDib();
}

void D3DSubWindowLegacy::ReleaseDib() {
    if (MemoryDc != nullptr && PreviousBitmap != nullptr) SelectObject(MemoryDc, PreviousBitmap);
    if (Dib != nullptr) DeleteObject(Dib);
    if (MemoryDc != nullptr) DeleteDC(MemoryDc);
    MemoryDc = nullptr;
    Dib = nullptr;
    PreviousBitmap = nullptr;
    DibBits = nullptr;
    Width = 0;
    Height = 0;
}

} // namespace zempa
