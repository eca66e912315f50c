#pragma once
// Laying the shown Sentences out into outline geometry: where each goes, at
// what size, in DIPs of the drawing area. Needs no Direct3D device and no
// window, so the placement rules can be checked on their own.

#include <windows.h>
#include <d2d1_1.h>
#include <dwrite.h>
#include <wrl/client.h>

#include <string>
#include <vector>

#include "subwindow/sub_window.h"

namespace zempa {

// What the drawing is made with; the overlay's own objects while it paints.
struct OutlineLayoutObjects {
    ID2D1Factory* Factory = nullptr;
    IDWriteFactory* WriteFactory = nullptr;
    // Shared by every Sentence; its line spacing is set for each layout run.
    IDWriteTextFormat* TextFormat = nullptr;
    // Transform and DPI the glyphs snap to (the device context).
    ID2D1RenderTarget* SnapTarget = nullptr;
};

struct OutlineLayoutInput {
    float Width = 0;  // drawing area in DIPs
    float Height = 0;
    float OwnerHeight = 0; // owner window's outer height: the first line's place outside the backlog view
    bool BackLogView = false;
    const SubWindowSettings* Settings = nullptr;
};

// One per input Sentence. Geometry is null for an empty Sentence and for one
// whose layout or geometry could not be made.
struct OutlinedSentence {
    Microsoft::WRL::ComPtr<ID2D1PathGeometry> Geometry;
    float Top = 0;        // y of the layout's origin (its left edge is x 10)
    float TextHeight = 0; // the layout's text height
};

// The font size at a drawing width: FontSize is defined at 928 DIPs.
float ScaledFontSize(float fontSize, float width);

std::vector<OutlinedSentence> LayOutSentences(const OutlineLayoutObjects& objects, const OutlineLayoutInput& input,
                                              const std::vector<std::wstring>& sentences);

} // namespace zempa
