#include "subwindow/outline_layout.h"

#include "subwindow/outline_text_renderer.h"

namespace zempa {

using Microsoft::WRL::ComPtr;

namespace {

// FontSize is given for a drawing 928 DIPs wide.
constexpr float ReferenceWidth = 928.0f;
// Text starts this far in from the left edge and keeps as much from the right.
constexpr float TextMargin = 10.0f;

struct Spacing {
    float FirstLine; // y of the first Sentence
    float Line;      // added to the font size for the line height
    float Paragraph; // after each Sentence
};

Spacing SpacingFor(const OutlineLayoutInput& input) {
    const SubWindowSettings& settings = *input.Settings;
    if (input.BackLogView) {
        return {settings.BackLogOffset + TextMargin, settings.BackLogLineSpacing, settings.BackLogParagraphSpacing};
    }
    return {static_cast<float>(static_cast<double>(input.OwnerHeight) * 0.64 + settings.TextOffset),
            settings.NormalLineSpacing, settings.NormalParagraphSpacing};
}

// The Sentence's outline at (10, top) in a new geometry; null when its
// layout or geometry cannot be made.
ComPtr<ID2D1PathGeometry> OutlineOf(const OutlineLayoutObjects& objects, const OutlineLayoutInput& input,
                                    const std::wstring& sentence, float fontSize, float top, float& textHeight) {
    ComPtr<IDWriteTextLayout> layout;
    const auto length = static_cast<UINT32>(sentence.size());
    if (FAILED(objects.WriteFactory->CreateTextLayout(sentence.c_str(), length, objects.TextFormat,
                                                      input.Width - 2 * TextMargin, input.Height, &layout))) {
        return nullptr;
    }
    const DWRITE_TEXT_RANGE whole{0, length};
    layout->SetFontSize(fontSize, whole);
    if (input.Settings->Debug) {
        // Reloaded settings show at once, without a new text format.
        layout->SetFontFamilyName(input.Settings->FontFace.c_str(), whole);
        layout->SetFontWeight(static_cast<DWRITE_FONT_WEIGHT>(input.Settings->FontWeight), whole);
    }
    ComPtr<ID2D1PathGeometry> geometry;
    ComPtr<ID2D1GeometrySink> sink;
    if (FAILED(objects.Factory->CreatePathGeometry(&geometry)) || FAILED(geometry->Open(&sink))) return nullptr;
    {
        ComPtr<OutlineTextRenderer> renderer;
        renderer.Attach(new OutlineTextRenderer(objects.Factory, objects.SnapTarget, sink.Get()));
        // A run that fails leaves its figure open, and Close then refuses
        // the geometry; the result of Draw itself says no more.
        layout->Draw(nullptr, renderer.Get(), TextMargin, top);
    }
    if (FAILED(sink->Close())) return nullptr;
    DWRITE_TEXT_METRICS metrics{};
    layout->GetMetrics(&metrics);
    textHeight = metrics.height;
    return geometry;
}

} // namespace

float ScaledFontSize(float fontSize, float width) {
    const float size = fontSize * width / ReferenceWidth;
    return size >= 1.0f ? size : 1.0f; // also for NaN
}

std::vector<OutlinedSentence> LayOutSentences(const OutlineLayoutObjects& objects, const OutlineLayoutInput& input,
                                              const std::vector<std::wstring>& sentences) {
    std::vector<OutlinedSentence> laidOut(sentences.size());
    const float fontSize = ScaledFontSize(input.Settings->FontSize, input.Width);
    const Spacing spacing = SpacingFor(input);
    const float lineHeight = spacing.Line + fontSize;
    objects.TextFormat->SetLineSpacing(DWRITE_LINE_SPACING_METHOD_UNIFORM, lineHeight, 0.8f * lineHeight);
    float y = spacing.FirstLine;
    for (size_t i = 0; i < sentences.size(); ++i) {
        OutlinedSentence& out = laidOut[i];
        out.Top = y;
        if (sentences[i].empty()) {
            y += lineHeight;
            continue;
        }
        out.Geometry = OutlineOf(objects, input, sentences[i], fontSize, y, out.TextHeight);
        if (out.Geometry) y += out.TextHeight + spacing.Paragraph;
    }
    return laidOut;
}

} // namespace zempa
