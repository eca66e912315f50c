// Steps that read what the player sees: the screen's pixels under the
// overlay, and a picture of the game window with its overlay. A layered
// window's contents show only in the screen DC (under Wine neither the
// window DC nor PrintWindow has them), so both read the screen.

#include "host_report.h"
#include "host_steps.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace hostgame {

namespace {

// The screen's pixels inside the rectangle as 0x00RRGGBB, row by row from the top.
std::vector<uint32_t> CaptureScreen(const RECT& rect, HBITMAP* keep = nullptr) {
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    std::vector<uint32_t> pixels;
    if (width <= 0 || height <= 0) return pixels;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY | CAPTUREBLT);
        GdiFlush();
        const auto* source = static_cast<const uint32_t*>(bits);
        pixels.assign(source, source + static_cast<size_t>(width) * height);
        for (uint32_t& pixel : pixels) pixel &= 0xFFFFFF;
        SelectObject(memory, old);
        if (keep != nullptr) *keep = bitmap;
        else DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

bool Near(uint32_t pixel, uint32_t colour, int tolerance) {
    for (int shift : {0, 8, 16}) {
        int a = static_cast<int>((pixel >> shift) & 0xFF);
        int b = static_cast<int>((colour >> shift) & 0xFF);
        if (std::abs(a - b) > tolerance) return false;
    }
    return true;
}

// GDI+'s flat interface, loaded only for a picture so no other run has it.
using GdiplusStartupFn = int(WINAPI*)(ULONG_PTR*, const void*, void*);
using GdiplusShutdownFn = void(WINAPI*)(ULONG_PTR);
using CreateFromHbitmapFn = int(WINAPI*)(HBITMAP, HPALETTE, void**);
using SaveImageFn = int(WINAPI*)(void*, const wchar_t*, const CLSID*, const void*);
using DisposeImageFn = int(WINAPI*)(void*);

bool SavePng(HBITMAP bitmap, const std::wstring& path) {
    HMODULE gdiplus = LoadLibraryW(L"gdiplus.dll");
    if (gdiplus == nullptr) return false;
    auto startup = reinterpret_cast<GdiplusStartupFn>(GetProcAddress(gdiplus, "GdiplusStartup"));
    auto shutdown = reinterpret_cast<GdiplusShutdownFn>(GetProcAddress(gdiplus, "GdiplusShutdown"));
    auto create = reinterpret_cast<CreateFromHbitmapFn>(GetProcAddress(gdiplus, "GdipCreateBitmapFromHBITMAP"));
    auto save = reinterpret_cast<SaveImageFn>(GetProcAddress(gdiplus, "GdipSaveImageToFile"));
    auto dispose = reinterpret_cast<DisposeImageFn>(GetProcAddress(gdiplus, "GdipDisposeImage"));
    bool saved = false;
    if (startup != nullptr && shutdown != nullptr && create != nullptr && save != nullptr && dispose != nullptr) {
        struct {
            UINT32 Version = 1;
            void* DebugEventCallback = nullptr;
            BOOL SuppressBackgroundThread = FALSE;
            BOOL SuppressExternalCodecs = FALSE;
        } input;
        ULONG_PTR token = 0;
        if (startup(&token, &input, nullptr) == 0) {
            void* image = nullptr;
            if (create(bitmap, nullptr, &image) == 0) {
                // The PNG encoder GDI+ ships with.
                const CLSID png = {0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
                saved = save(image, path.c_str(), &png, nullptr) == 0;
                dispose(image);
            }
            shutdown(token);
        }
    }
    FreeLibrary(gdiplus);
    return saved;
}

std::string Hex(uint32_t colour) {
    char text[8];
    snprintf(text, sizeof text, "%06X", static_cast<unsigned>(colour & 0xFFFFFF));
    return text;
}


struct ColourCount {
    uint32_t Colour = 0;
    size_t Count = 0;
    long Top = -1;
    long Bottom = -1;
};

std::vector<ColourCount> CountColours(const std::vector<uint32_t>& pixels, int width,
                                      const std::vector<uint32_t>& colours, int tolerance) {
    std::vector<ColourCount> counts;
    for (uint32_t colour : colours) {
        ColourCount count{colour};
        for (size_t i = 0; i < pixels.size(); ++i) {
            if (!Near(pixels[i], colour, tolerance)) continue;
            ++count.Count;
            const long row = static_cast<long>(i / static_cast<size_t>(width));
            if (count.Top < 0) count.Top = row;
            count.Bottom = row;
        }
        counts.push_back(count);
    }
    return counts;
}


} // namespace

void StepPixels(GameState&, const StepArgs& args) {
    HWND overlay = FindOverlayWindow();
    if (overlay == nullptr) {
        Report("pixels", {"none"});
        return;
    }
    const int tolerance = args.size() > 1 && !args[1].empty() ? std::stoi(args[1]) : 24;
    // With a wait, the screen is read again until the first colour shows:
    // the overlay's thread paints when it gets to it, later on a loaded machine.
    const DWORD wait = args.size() > 2 && !args[2].empty() ? static_cast<DWORD>(std::stoul(args[2])) : 0;
    std::vector<uint32_t> colours;
    if (!args.empty() && !args[0].empty())
        for (const std::wstring& colour : SplitAt(args[0], L','))
            colours.push_back(static_cast<uint32_t>(std::stoul(colour, nullptr, 16)));
    const DWORD begin = GetTickCount();
    RECT rect{};
    std::vector<ColourCount> counts;
    for (;;) {
        GetWindowRect(overlay, &rect);
        counts = CountColours(CaptureScreen(rect), rect.right - rect.left, colours, tolerance);
        if (counts.empty() || counts[0].Count > 0 || GetTickCount() - begin >= wait) break;
        PumpFor(50);
    }
    std::vector<std::string> fields{std::to_string(rect.right - rect.left), std::to_string(rect.bottom - rect.top)};
    for (const ColourCount& count : counts) {
        fields.push_back(Hex(count.Colour) + ":" + std::to_string(count.Count) + ":" +
                         (count.Top < 0 ? "-" : std::to_string(count.Top)) + ":" +
                         (count.Bottom < 0 ? "-" : std::to_string(count.Bottom)));
    }
    Report("pixels", fields);
}

void StepScreenshot(GameState& state, const StepArgs& args) {
    if (args.empty() || args[0].empty()) {
        Report("screenshot", {"error", "no path"});
        return;
    }
    RECT rect{};
    GetWindowRect(state.Window, &rect);
    if (HWND overlay = FindOverlayWindow(); overlay != nullptr && IsWindowVisible(overlay)) {
        RECT other{};
        GetWindowRect(overlay, &other);
        UnionRect(&rect, &rect, &other);
    }
    HBITMAP bitmap = nullptr;
    CaptureScreen(rect, &bitmap);
    const bool saved = bitmap != nullptr && SavePng(bitmap, args[0]);
    if (bitmap != nullptr) DeleteObject(bitmap);
    Report("screenshot", {saved ? "ok" : "error", std::to_string(rect.right - rect.left),
                          std::to_string(rect.bottom - rect.top)});
}

} // namespace hostgame
