#pragma once
// What the GDI and GDI+ overlays share around a paint: the Sentences and
// spacing a paint draws, and handing the finished bitmap to the layered
// window.

#include <windows.h>

#include <string>
#include <vector>

#include "subwindow/sub_window.h"

namespace zempa {

// One WM_PAINT: BeginPaint when made, EndPaint when it goes, so every way
// out of a paint validates the window (else WM_PAINT comes again at once).
class PaintScope {
public:
    explicit PaintScope(HWND window);
    ~PaintScope();
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;

    HDC Dc() const { return dc_; }
    const RECT& Client() const { return client_; }
    int Width() const { return client_.right - client_.left; }
    int Height() const { return client_.bottom - client_.top; }
    bool Empty() const { return Width() <= 0 || Height() <= 0; }

private:
    HWND window_;
    PAINTSTRUCT paint_{};
    HDC dc_;
    RECT client_{};
};

struct PaintText {
    std::vector<std::wstring> Sentences;
    float StartY = 0;           // of the first line, from the client top
    float LineSpacing = 0;      // added to the font's height per line
    float ParagraphSpacing = 0; // after every Sentence but the last
    bool operator==(const PaintText&) const = default;
};

// Everything a paint's pixels depend on. A repaint with the same inputs
// keeps what the layered window already shows: the system holds its bitmap.
struct PaintInputs {
    int Width = 0;
    int Height = 0;
    PaintText Text;
    SubWindowSettings Settings; // only the drawing settings are compared
    int32_t CharSet = 0;

    bool operator==(const PaintInputs& other) const;
};

// The last paint's inputs. Only a paint presented while the window shows
// counts, and showing or hiding forgets it: what a hidden layered window
// was given need not survive its showing.
class PaintMemo {
public:
    // True when `inputs` equal those of the last presented paint.
    bool Unchanged(const PaintInputs& inputs) const { return valid_ && inputs == last_; }
    void Presented(PaintInputs inputs) {
        if (!shown_) return;
        last_ = std::move(inputs);
        valid_ = true;
    }
    void Forget() { valid_ = false; }
    // Follows WM_WINDOWPOSCHANGED's showing and hiding.
    void Observe(UINT message, LPARAM lParam);

private:
    PaintInputs last_;
    bool valid_ = false;
    bool shown_ = false;
};

// The backlog view draws BackLogSeCount Sentences from its offset at the
// top; outside it the newest Sentence sits at 0.64 of the owner's height.
// Caller holds the overlay's Mutex.
PaintText CollectPaintText(const SubWindow& overlay);

// Shows a premultiplied 32-bit bitmap selected into `source` as the whole
// window, with its per-pixel alpha (also the legacy Direct2D overlay's
// presentation).
bool PresentLayered(HWND window, HDC source, int width, int height);

} // namespace zempa
