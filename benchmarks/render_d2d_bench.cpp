#include "render_d2d_bench.h"

#include <windows.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "bench_windows.h"
#include "subwindow/d3d_sub_window.h"
#include "subwindow/outline_layout.h"

namespace {

using namespace zempa;
using bench::PumpFor;

constexpr double TickSeconds = 0.010;
constexpr double TargetRatio = 0.5;
constexpr int Warmups = 3;
constexpr int Paints = 21;

// The product's defaults but for a font with Chinese glyphs, full alpha and
// the outline of the row.
constexpr char OverlayIni[] = "[Font]\n字体名称=WenQuanYi Micro Hei\n文本透明度=255\n描边宽度=2\n"
                              "[Settings]\nBackLogSeCount=3\n";

// Three Sentences of 120 characters; `variant` changes each one's last
// character, so that two variants never share a frame.
std::vector<std::wstring> Sentences(int variant) {
    const std::wstring pattern = L"今天的天气很好，我们一起去公园散步吧。日本語のテキストも混ぜてみます、";
    std::vector<std::wstring> sentences;
    for (int i = 0; i < 3; ++i) {
        std::wstring sentence;
        while (sentence.size() < 120) sentence += pattern;
        sentence.resize(119);
        sentence += variant % 2 == 0 ? L'。' : L'！';
        sentences.push_back(std::move(sentence));
    }
    return sentences;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The device-free layout step alone, as a paint runs it, median of `Paints`.
double MedianLayout() {
    using Microsoft::WRL::ComPtr;
    ComPtr<ID2D1Factory> factory;
    ComPtr<IDWriteFactory> writeFactory;
    ComPtr<IDWriteTextFormat> format;
    ComPtr<ID2D1DCRenderTarget> snapTarget;
    const auto properties = D2D1::RenderTargetProperties(
        D2D1_RENDER_TARGET_TYPE_DEFAULT, D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED));
    if (FAILED(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory), nullptr,
                                 reinterpret_cast<void**>(factory.GetAddressOf()))) ||
        FAILED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                   reinterpret_cast<IUnknown**>(writeFactory.GetAddressOf()))) ||
        FAILED(writeFactory->CreateTextFormat(L"WenQuanYi Micro Hei", nullptr, DWRITE_FONT_WEIGHT_SEMI_BOLD,
                                              DWRITE_FONT_STYLE_NORMAL, DWRITE_FONT_STRETCH_NORMAL, 22, L"ja-JP",
                                              &format)) ||
        FAILED(factory->CreateDCRenderTarget(&properties, &snapTarget))) {
        return 0;
    }
    SubWindowSettings settings;
    settings.FontFace = L"WenQuanYi Micro Hei";
    settings.FontSize = 22;
    settings.FontWeight = 600;
    settings.BackLogLineSpacing = 5;
    settings.BackLogParagraphSpacing = 30;
    OutlineLayoutInput input;
    input.Width = 928;
    input.Height = 320;
    input.BackLogView = true;
    input.Settings = &settings;
    std::vector<double> times;
    for (int i = 0; i < Paints; ++i) {
        const auto sentences = Sentences(i);
        times.push_back(bench::SecondsOf([&] {
            LayOutSentences({factory.Get(), writeFactory.Get(), format.Get(), snapTarget.Get()}, input, sentences);
        }));
    }
    return Median(times);
}

// Seconds of one synchronous paint each, `Paints` times; `change` runs
// before each (outside the timing).
template <typename Change>
double MedianPaint(HWND window, Change&& change) {
    std::vector<double> times;
    for (int i = 0; i < Warmups + Paints; ++i) {
        change(i);
        const double seconds = bench::SecondsOf([&] { SendMessageW(window, WM_PAINT, 0, 0); });
        if (i >= Warmups) times.push_back(seconds);
    }
    return Median(times);
}

bool PrintRow(const char* name, double seconds) {
    const double ratio = seconds / TickSeconds;
    const bool met = ratio <= TargetRatio;
    std::printf("%-36s %12.2f %12.1f %8.2f  <= %.1f %s\n", name, seconds * 1000, TickSeconds * 1000, ratio,
                TargetRatio, met ? "met" : "MISSED");
    return met;
}

} // namespace

int RunRenderD2DBenchmark() {
    const auto folder =
        std::filesystem::temp_directory_path() / fmt::format(L"zempa_render_d2d_bench_{}", GetCurrentProcessId());
    std::filesystem::create_directories(folder);
    const auto ini = folder / L"overlay.ini";
    std::ofstream(ini, std::ios::binary) << OverlayIni;

    // 1280 wide: an overlay of 928, where the font size is the setting's own.
    HWND owner = bench::CreateOwnerWindow(L"zempa-bench-render-owner", 0, 0, 1280, 800);
    PumpFor(100);

    bool met = false;
    bool drew = false;
    double fullPaint = 0;
    double unchangedPaint = 0;
    {
        D3DSubWindowLegacy overlay(owner, ini.wstring(), L"ja-JP");
        overlay.OpenSubWindow();
        while (!overlay.IsReady()) PumpFor(10);
        HWND window = overlay.WindowHandle();
        if (window != nullptr) {
            // Shown as the toggle key shows it, at its panel size.
            overlay.Visible = true;
            SendMessageW(window, WM_SUBWINDOW_REPOSITION, 0, 0);
            auto show = [&](int variant) {
                std::lock_guard lock(overlay.Mutex);
                const auto sentences = Sentences(variant);
                overlay.BackLog.assign(sentences.begin(), sentences.end());
                overlay.BackLogIndex = 0;
                overlay.BackLogView = true;
            };
            fullPaint = MedianPaint(window, show);
            unchangedPaint = MedianPaint(window, [](int) {});
            drew = true;
        }
    }
    DestroyWindow(owner);
    const double layoutSeconds = drew ? MedianLayout() : 0;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);

    std::printf("\n%-36s %12s %12s %8s  %s\n", "Direct2D overlay paint (legacy)", "ms", "tick ms", "ratio", "target");
    if (!drew) {
        std::printf("%-36s the overlay did not start (no Direct3D 11 device?) MISSED\n", "three Sentences, outline 2");
        return 1;
    }
    // The timer's paint: nothing changed since the frame on screen.
    met = PrintRow("tick repaint, 3 x 120 chars, outline 2", unchangedPaint);
    // A new line (or size, or setting): laid out and drawn anew.
    met = PrintRow("new Sentences, 3 x 120 chars, outline 2", fullPaint) && met;
    std::printf("  of which laying the Sentences out into geometry (no device): %.2f ms\n", layoutSeconds * 1000);
    return met ? 0 : 1;
}
