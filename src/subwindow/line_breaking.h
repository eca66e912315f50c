#pragma once
// Line breaking of the GDI and GDI+ overlays: Sentences cut at "\n", and
// each piece at the last character that still fits the width.

#include <absl/functional/function_ref.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zempa {

struct TextLine {
    size_t Sentence = 0; // index into the Sentences broken
    size_t Start = 0;    // first character within that Sentence
    size_t Length = 0;   // characters; 0 for the empty line of "\n\n"
    float Advance = 0;   // vertical distance to the next line
};

// Writes widths[i] = the drawn width of text[0 .. i] for every i below
// text.size(). It may stop after the first i >= 1 whose width exceeds
// limit; it returns how many widths it wrote.
using PrefixWidthMeasure = absl::FunctionRef<size_t(std::wstring_view text, float limit, float* widths)>;

struct LineBreakParams {
    float MaxWidth = 0;         // the client width less both margins
    float LineHeight = 0;       // the font's height
    float LineSpacing = 0;      // added to every line's advance
    float ParagraphSpacing = 0; // added after every Sentence but the last
};

// Every line of the Sentences in drawing order. A line holds at least one
// character, so a character wider than the width stands on a line of its
// own; a trailing "\n" adds no line; an empty Sentence adds only the
// paragraph spacing.
std::vector<TextLine> BreakLines(const std::vector<std::wstring>& sentences, const LineBreakParams& params,
                                 PrefixWidthMeasure measure);

} // namespace zempa
