#include "render_gdi_bench.h"

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "bench_timing.h"
#include "bench_windows.h"
#include "subwindow/gdi_frame.h"
#include "subwindow/gdi_sub_window.h"
#include "subwindow/gdiplus_sub_window.h"
#include "subwindow/line_breaking.h"

namespace {

using namespace zempa;

constexpr wchar_t Face[] = L"WenQuanYi Micro Hei";
constexpr int OverlayWidth = 725;  // of an owner 1000 pixels wide
constexpr int OverlayHeight = 300; // 0.4 of its 750
constexpr wchar_t OwnerClass[] = L"zempa-bench-render-owner";
constexpr double PeriodSeconds = 0.010;
constexpr double BreakTarget = 3.0;
constexpr double PaintTarget = 0.5;

std::vector<std::wstring> Sentences() {
    const std::wstring pieces[] = {L"早上好，今天也很冷呢。", L"We walked along the shore until dusk. ",
                                   L"她把信放进抽屉里，然后轻轻地关上了门。"};
    std::vector<std::wstring> sentences;
    for (int i = 0; i < 3; ++i) {
        std::wstring sentence;
        for (int j = i; sentence.size() < 120; ++j) sentence += pieces[j % 3];
        sentence.resize(120);
        sentences.push_back(sentence);
    }
    return sentences;
}

void PrintRow(const char* name, double ours, double reference, double target) {
    const double ratio = ours / reference;
    if (target > 0) {
        std::printf("%-44s %10.3f %10.3f %8.2f  <= %.1f %s\n", name, ours * 1000, reference * 1000, ratio, target,
                    ratio <= target ? "met" : "MISSED");
    } else {
        std::printf("%-44s %10.3f %10.3f %8.2f  (reported)\n", name, ours * 1000, reference * 1000, ratio);
    }
}

bool BreakingRows() {
    const std::vector<std::wstring> sentences = Sentences();
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = CreateFontW(OverlayWidth * 22 / 928, 0, 0, 0, 600, FALSE, FALSE, FALSE, GB2312_CHARSET,
                             OUT_OUTLINE_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH | FF_SWISS,
                             Face);
    HGDIOBJ previous = SelectObject(dc, font);
    const PaintText text{sentences, 10, 5, 30};
    std::vector<INT> extents(120);
    size_t lineCount = 0;
    const auto [ours, one] = bench::AlternatingBest(
        300, [&] { lineCount = BreakGdiLines(dc, text, OverlayWidth - 20).size(); },
        [&] {
            SIZE size;
            for (const std::wstring& sentence : sentences)
                GetTextExtentExPointW(dc, sentence.c_str(), static_cast<int>(sentence.size()), 0, nullptr,
                                      extents.data(), &size);
        });
    // Every prefix measured on its own, as GetTextExtentPoint32W gives it.
    const double everyPrefix = bench::BestSeconds(30, [&] {
        BreakLines(sentences, {OverlayWidth - 20.0f, 20, 5, 30}, [&](std::wstring_view line, float limit, float* w) {
            for (size_t i = 0; i < line.size(); ++i) {
                SIZE size{};
                GetTextExtentPoint32W(dc, line.data(), static_cast<int>(i + 1), &size);
                w[i] = static_cast<float>(size.cx);
                if (i >= 1 && w[i] > limit) return i + 1;
            }
            return line.size();
        });
    });
    SelectObject(dc, previous);
    DeleteObject(font);
    DeleteDC(dc);

    std::printf("\n%-44s %10s %10s %8s  %s\n", "render-gdi", "ms", "ref ms", "ratio", "target");
    std::printf("(%zu lines from 3 Sentences of 120 characters at width %d)\n", lineCount, OverlayWidth);
    PrintRow("line breaking vs one extent call each", ours, one, BreakTarget);
    PrintRow("every prefix measured alone vs the same", everyPrefix, one, 0);
    return ours / one <= BreakTarget;
}

struct PaintTimes {
    double Changed = 0;   // the Sentences shown differ from the last paint's
    double Unchanged = 0; // a repaint of the same
};

// Best times of a whole paint (WM_SUBWINDOW_REDRAW sent to the window
// thread, which paints before the call returns) of three Sentences; every
// other run shows the three from the second on, so each paint draws anew.
template <typename Overlay>
PaintTimes TimePaints(HWND owner, const std::filesystem::path& ini, int32_t runs) {
    Overlay overlay(owner, ini.wstring(), L"zh-CN");
    if constexpr (std::is_same_v<Overlay, GDISubWindow>) overlay.FontCharSet = GB2312_CHARSET;
    overlay.OpenSubWindow();
    while (!overlay.IsReady()) bench::PumpFor(10);
    HWND window = overlay.WindowHandle();
    if (window == nullptr) return {};
    std::vector<std::wstring> sentences = Sentences();
    sentences.push_back(sentences.front());
    {
        std::lock_guard lock(overlay.Mutex);
        overlay.BackLog.assign(sentences.begin(), sentences.end());
        overlay.BackLogIndex = 0;
        overlay.BackLogView = true;
    }
    overlay.Visible = true;
    overlay.RequestReposition();
    bench::PumpFor(300);
    PaintTimes times;
    times.Changed = bench::BestSeconds(runs, [&] {
        {
            std::lock_guard lock(overlay.Mutex);
            overlay.BackLogIndex = 1 - overlay.BackLogIndex;
        }
        SendMessageW(window, WM_SUBWINDOW_REDRAW, 0, 0);
    });
    times.Unchanged = bench::BestSeconds(runs, [&] { SendMessageW(window, WM_SUBWINDOW_REDRAW, 0, 0); });
    return times;
}

// The layered window's update alone, of a frame already drawn: the part of
// a paint no drawing technique can save.
double PresentSeconds() {
    HDC screen = GetDC(nullptr);
    SubWindowSettings settings;
    settings.FontFace = Face;
    settings.FontSize = 22;
    settings.FontWeight = 600;
    settings.TextAlpha = 255;
    settings.OutlineWidth = 2;
    GdiFrame frame(screen, RECT{0, 0, OverlayWidth, OverlayHeight});
    ReleaseDC(nullptr, screen);
    if (!frame.Valid()) return 0;
    frame.Draw(settings, GB2312_CHARSET, PaintText{Sentences(), 10, 5, 30});
    HWND layered = CreateWindowExW(WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE, OwnerClass, L"layered",
                                   WS_POPUP, 0, 0, OverlayWidth, OverlayHeight, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    ShowWindow(layered, SW_SHOWNOACTIVATE);
    const double seconds =
        bench::BestSeconds(20, [&] { PresentLayered(layered, frame.ResultDc(), OverlayWidth, OverlayHeight); });
    DestroyWindow(layered);
    return seconds;
}

bool PaintRows() {
    const auto folder =
        std::filesystem::temp_directory_path() / fmt::format(L"zempa_render_gdi_bench_{}", GetCurrentProcessId());
    std::filesystem::create_directories(folder);
    const auto ini = folder / L"overlay.ini";
    std::ofstream(ini, std::ios::binary) << "[Font]\n字体名称=WenQuanYi Micro Hei\n文本透明度=255\n描边宽度=2\n"
                                            "[Settings]\nBackLogSeCount=3\n";

    // In front, as the game is while the overlay paints.
    HWND owner = bench::CreateOwnerWindow(OwnerClass, 0, 0, 1000, 750);
    SetForegroundWindow(owner);
    bench::PumpFor(100);

    ULONG_PTR token = 0;
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&token, &input, nullptr);
    const PaintTimes gdi = TimePaints<GDISubWindow>(owner, ini, 40);
    const PaintTimes gdiplus = TimePaints<GDIPlusSubWindow>(owner, ini, 10);
    const double present = PresentSeconds();
    Gdiplus::GdiplusShutdown(token);
    DestroyWindow(owner);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);

    std::printf("(one paint: 3 Sentences, outline 2, overlay %d x %d, against the %.0f ms tick)\n", OverlayWidth,
                OverlayHeight, PeriodSeconds * 1000);
    PrintRow("GDI paint vs the tick", gdi.Changed, PeriodSeconds, PaintTarget);
    PrintRow("GDI+ paint vs the tick", gdiplus.Changed, PeriodSeconds, 0);
    PrintRow("UpdateLayeredWindow alone vs the tick", present, PeriodSeconds, 0);
    PrintRow("GDI repaint, nothing changed, vs the tick", gdi.Unchanged, PeriodSeconds, 0);
    PrintRow("GDI+ repaint, nothing changed, vs the tick", gdiplus.Unchanged, PeriodSeconds, 0);
    return gdi.Changed > 0 && gdi.Changed / PeriodSeconds <= PaintTarget;
}

} // namespace

int RunRenderGdiBenchmark() {
    const bool breaking = BreakingRows();
    const bool paint = PaintRows();
    return breaking && paint ? 0 : 1;
}
