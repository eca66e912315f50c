// Line breaking of the GDI and GDI+ overlays with a measure of known widths.

#include "subwindow/line_breaking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zempa::test {
namespace {

// Every character 10 wide but 'W' (50), plus 3 per measured text, as GDI+
// pads its measures: a breaker that sums single characters would break
// elsewhere.
size_t FakeMeasure(std::wstring_view text, float, float* widths) {
    // Widths are cumulative: widths[i] is the width of the first i + 1 characters plus the padding
    // of 3. For "abc" this gives 13, 23, 33, and "aW" measures 63.
    float sum = 3;
    for (size_t i = 0; i < text.size(); ++i) {
        sum += text[i] == L'W' ? 50.0f : 10.0f;
        widths[i] = sum;
    }
    return text.size();
}

// Advance is how far y moves after the line. It is line height plus line spacing (25), plus
// paragraph spacing on a Sentence's last line before another Sentence.
struct Expected {
    std::wstring Text;
    float Advance;
};

// Each TextLine's Sentence index, Start and Length are turned back into the substring it covers.
std::vector<Expected> Broken(const std::vector<std::wstring>& sentences, float maxWidth) {
    // Line height 20, line spacing 5, paragraph spacing 100.
    const std::vector<TextLine> lines = BreakLines(sentences, {maxWidth, 20, 5, 100}, FakeMeasure);
    std::vector<Expected> out;
    for (const TextLine& line : lines)
        out.push_back({sentences.at(line.Sentence).substr(line.Start, line.Length), line.Advance});
    return out;
}

// Declared in the same namespace as Expected so that gtest finds them and can compare and print
// lines.
bool operator==(const Expected& a, const Expected& b) { return a.Text == b.Text && a.Advance == b.Advance; }
void PrintTo(const Expected& line, std::ostream* out) {
    *out << "{\"" << std::string(line.Text.begin(), line.Text.end()) << "\", " << line.Advance << "}";
}

TEST(LineBreakingTest, BreaksAsTheOverlayDrawsThem) {
    struct Case {
        const char* Name;
        std::vector<std::wstring> Sentences;
        float MaxWidth;
        std::vector<Expected> Lines;
    };
    // In "hello world" at 45, four characters measure 43 and five measure 53, so the first line is
    // "hell". A character wider than the limit, such as W alone at 53, still takes a line of its
    // own. This means every line holds at least one character, even at width 0.
    const Case cases[] = {
        // 3 + 30 fits exactly; a fourth character exceeds.
        {"fits up to the width", {L"abcdef"}, 33, {{L"abc", 25}, {L"def", 25}}},
        {"a long word breaks inside", {L"hello world"}, 45, {{L"hell", 25}, {L"o wo", 25}, {L"rld", 25}}},
        {"a wide character stands alone", {L"aWb"}, 33, {{L"a", 25}, {L"W", 25}, {L"b", 25}}},
        {"a lone wide character", {L"W"}, 10, {{L"W", 25}}},
        {"everything fits", {L"abc"}, 1000, {{L"abc", 25}}},
        {"trailing line break adds nothing", {L"ab\n"}, 1000, {{L"ab", 25}}},
        {"two line breaks add an empty line", {L"a\n\nb"}, 1000, {{L"a", 25}, {L"", 25}, {L"b", 25}}},
        {"a lone line break is one empty line", {L"\n"}, 1000, {{L"", 25}}},
        {"leading line break", {L"\nab"}, 1000, {{L"", 25}, {L"ab", 25}}},
        {"a segment breaks on its own", {L"abcd\nef"}, 33, {{L"abc", 25}, {L"d", 25}, {L"ef", 25}}},
        {"paragraph spacing between Sentences", {L"a", L"b"}, 1000, {{L"a", 125}, {L"b", 25}}},
        {"an empty Sentence adds only spacing", {L"a", L"", L"b"}, 1000, {{L"a", 225}, {L"b", 25}}},
        {"nothing before the first line", {L"", L"a"}, 1000, {{L"a", 25}}},
        {"no Sentences", {}, 1000, {}},
        {"no width at all", {L"ab"}, 0, {{L"a", 25}, {L"b", 25}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Broken(c.Sentences, c.MaxWidth), c.Lines) << c.Name;
}

// Start indexes the whole Sentence: "d" begins at 3, and "ef" at 5, because the line break at 4
// belongs to no line.
TEST(LineBreakingTest, LinesPointIntoTheirSentence) {
    const std::vector<std::wstring> sentences{L"x", L"abcd\nef"};
    const std::vector<TextLine> lines = BreakLines(sentences, {33, 20, 5, 100}, FakeMeasure);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].Sentence, 1u);
    EXPECT_EQ(lines[1].Start, 0u);
    EXPECT_EQ(lines[2].Start, 3u);
    EXPECT_EQ(lines[3].Start, 5u);
}

// This measure stops filling widths once a prefix of at least two characters exceeds the limit.
// "abcdefg" at 30 returns 4, so the line is "abc". "defg" likewise returns 4, giving "def", and
// the final "g" is never measured.
TEST(LineBreakingTest, AMeasureMayStopAtTheFirstTooWidePrefix) {
    std::vector<size_t> measured;
    auto stopping = [&](std::wstring_view text, float limit, float* widths) -> size_t {
        measured.push_back(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            widths[i] = 10.0f * static_cast<float>(i + 1);
            if (i >= 1 && widths[i] > limit) return i + 1;
        }
        return text.size();
    };
    const std::vector<TextLine> lines = BreakLines({L"abcdefg"}, {30, 20, 0, 0}, stopping);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].Length, 3u);
    EXPECT_EQ(lines[2].Length, 1u);
    // Each measure starts at its line's first character; a last single
    // character needs none.
    EXPECT_EQ(measured, (std::vector<size_t>{7, 4}));
}

} // namespace
} // namespace zempa::test
