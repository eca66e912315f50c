#include "subwindow/line_breaking.h"

namespace zempa {

namespace {

// Lines of one "\n"-free segment. Each measure starts at the line's first
// character, so a measure that is not additive (GDI+) still sees exactly
// the text it would draw.
void BreakSegment(std::wstring_view segment, size_t sentence, size_t offset, const LineBreakParams& params,
                  PrefixWidthMeasure measure, std::vector<float>& widths, std::vector<TextLine>& lines) {
    const float advance = params.LineHeight + params.LineSpacing;
    size_t start = 0;
    for (;;) {
        const std::wstring_view rest = segment.substr(start);
        size_t length = rest.size();
        if (rest.size() > 1) {
            widths.resize(rest.size());
            const size_t measured = measure(rest, params.MaxWidth, widths.data());
            for (size_t i = 1; i < measured && i < rest.size(); ++i) {
                if (widths[i] > params.MaxWidth) {
                    length = i;
                    break;
                }
            }
        }
        lines.push_back({sentence, offset + start, length, advance});
        start += length;
        if (start >= segment.size()) return;
    }
}

} // namespace

std::vector<TextLine> BreakLines(const std::vector<std::wstring>& sentences, const LineBreakParams& params,
                                 PrefixWidthMeasure measure) {
    std::vector<TextLine> lines;
    std::vector<float> widths;
    for (size_t index = 0; index < sentences.size(); ++index) {
        if (index > 0 && !lines.empty()) lines.back().Advance += params.ParagraphSpacing;
        const std::wstring_view sentence = sentences[index];
        // A segment starts only inside the Sentence: "" gives none, "a\n"
        // one, "a\n\nb" three with an empty one between.
        for (size_t position = 0; position < sentence.size();) {
            size_t end = sentence.find(L'\n', position);
            if (end == std::wstring_view::npos) end = sentence.size();
            BreakSegment(sentence.substr(position, end - position), index, position, params, measure, widths, lines);
            position = end + 1;
        }
    }
    return lines;
}

} // namespace zempa
