#include "tiny_font.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zempa::test {

namespace {

// Big-endian writer, the byte order of every sfnt table.
struct Table {
    std::string Bytes;

    Table& U8(uint8_t value) {
        Bytes.push_back(static_cast<char>(value));
        return *this;
    }
    Table& U16(uint16_t value) { return U8(static_cast<uint8_t>(value >> 8)).U8(static_cast<uint8_t>(value)); }
    Table& I16(int16_t value) { return U16(static_cast<uint16_t>(value)); }
    Table& U32(uint32_t value) { return U16(static_cast<uint16_t>(value >> 16)).U16(static_cast<uint16_t>(value)); }
    Table& Zeros(size_t count) {
        Bytes.append(count, '\0');
        return *this;
    }
    Table& Text(std::string_view text) {
        Bytes.append(text);
        return *this;
    }
    Table& Utf16(std::wstring_view text) {
        for (wchar_t unit : text) U16(static_cast<uint16_t>(unit));
        return *this;
    }
};

constexpr uint16_t UnitsPerEm = 1000;
constexpr int16_t Ascender = 800;
constexpr int16_t Descender = -200;
constexpr int16_t GlyphLeft = 100;
constexpr int16_t GlyphRight = 900;
constexpr uint32_t JapaneseCodePageBit = 1u << 17;

uint32_t Checksum(const std::string& bytes) {
    uint32_t sum = 0;
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t word = 0;
        for (size_t j = 0; j < 4; ++j) {
            word = (word << 8) | (i + j < bytes.size() ? static_cast<uint8_t>(bytes[i + j]) : 0u);
        }
        sum += word;
    }
    return sum;
}

Table Head() {
    Table t;
    t.U32(0x00010000).U32(0x00010000).U32(0).U32(0x5F0F3CF5); // version, revision, adjustment, magic
    t.U16(0x000B).U16(UnitsPerEm).Zeros(16);                  // flags, units, created and modified
    t.I16(GlyphLeft).I16(0).I16(GlyphRight).I16(Ascender);    // bounding box
    t.U16(0).U16(8).I16(2).I16(0).I16(0);                     // style, smallest size, direction, short loca
    return t;
}

Table HorizontalHeader() {
    Table t;
    t.U32(0x00010000).I16(Ascender).I16(Descender).I16(0).U16(UnitsPerEm);
    t.I16(0).I16(UnitsPerEm - GlyphRight).I16(GlyphRight); // bearings and extent
    t.I16(1).I16(0).I16(0).Zeros(8).I16(0).U16(2);        // upright caret, two metrics
    return t;
}

Table MaximumProfile() {
    Table t;
    t.U32(0x00010000).U16(2).U16(4).U16(1).U16(0).U16(0).U16(2); // glyphs, points, contours, zones
    return t.Zeros(16);
}

Table Os2() {
    Table t;
    t.U16(1).I16(UnitsPerEm).U16(400).U16(5).U16(0); // version 1: code page ranges, regular, normal width
    for (int16_t metric : {650, 600, 0, 75, 650, 600, 0, 350, 50, 300}) t.I16(metric); // script, strikeout
    t.I16(0).Zeros(10);                                  // family class, panose
    t.U32(0).U32(1u << 28).U32(0).U32(0);                // Unicode ranges: private use
    t.Text("ZMPA").U16(0x0040);                          // vendor, regular
    t.U16(TinyFontCharacter).U16(TinyFontCharacter);
    t.I16(Ascender).I16(Descender).I16(0).U16(Ascender).U16(static_cast<uint16_t>(-Descender));
    return t.U32(JapaneseCodePageBit).U32(0);
}

Table CharacterMap() {
    Table t;
    t.U16(0).U16(1).U16(3).U16(1).U32(12); // one Windows Unicode subtable
    const auto delta = static_cast<uint16_t>(1 - TinyFontCharacter);
    t.U16(4).U16(32).U16(0).U16(4).U16(4).U16(1).U16(0);     // format 4, two segments
    t.U16(TinyFontCharacter).U16(0xFFFF).U16(0);             // ends, pad
    t.U16(TinyFontCharacter).U16(0xFFFF);                    // starts
    t.U16(delta).U16(1).U16(0).U16(0);                       // deltas, range offsets
    return t;
}

// Glyph 0 is empty; glyph 1 a square from the baseline to the ascender.
Table Glyphs() {
    Table t;
    t.I16(1).I16(GlyphLeft).I16(0).I16(GlyphRight).I16(Ascender);
    t.U16(3).U16(0).U8(1).U8(1).U8(1).U8(1); // last point, no instructions, on-curve points
    t.I16(GlyphLeft).I16(0).I16(GlyphRight - GlyphLeft).I16(0);
    t.I16(0).I16(Ascender).I16(0).I16(-Ascender);
    return t;
}

Table Locations(size_t glyphBytes) {
    Table t;
    return t.U16(0).U16(0).U16(static_cast<uint16_t>(glyphBytes / 2));
}

Table HorizontalMetrics() {
    Table t;
    return t.U16(UnitsPerEm).I16(0).U16(UnitsPerEm).I16(GlyphLeft);
}

Table Names(std::wstring_view family) {
    const std::vector<std::pair<uint16_t, std::wstring_view>> names = {
        {1, family}, {2, L"Regular"}, {3, family}, {4, family}, {6, L"ZempaTinyFont"}};
    Table t;
    t.U16(0).U16(static_cast<uint16_t>(names.size())).U16(static_cast<uint16_t>(6 + 12 * names.size()));
    Table strings;
    for (const auto& [id, text] : names) {
        t.U16(3).U16(1).U16(0x0409).U16(id);
        t.U16(static_cast<uint16_t>(text.size() * 2)).U16(static_cast<uint16_t>(strings.Bytes.size()));
        strings.Utf16(text);
    }
    return t.Text(strings.Bytes);
}

Table PostScript() {
    Table t;
    return t.U32(0x00030000).U32(0).I16(-100).I16(50).Zeros(20);
}

} // namespace

std::string TinyTrueTypeFont(std::wstring_view family) {
    const Table glyphs = Glyphs();
    // Tags in ascending byte order, as the table directory must list them.
    const std::map<std::string, std::string> tables = {
        {"OS/2", Os2().Bytes},
        {"cmap", CharacterMap().Bytes},
        {"glyf", glyphs.Bytes},
        {"head", Head().Bytes},
        {"hhea", HorizontalHeader().Bytes},
        {"hmtx", HorizontalMetrics().Bytes},
        {"loca", Locations(glyphs.Bytes.size()).Bytes},
        {"maxp", MaximumProfile().Bytes},
        {"name", Names(family).Bytes},
        {"post", PostScript().Bytes},
    };
    const auto count = static_cast<uint16_t>(tables.size());
    Table directory;
    directory.U32(0x00010000).U16(count).U16(128).U16(3).U16(static_cast<uint16_t>(count * 16 - 128));
    std::string body;
    size_t headOffset = 0;
    size_t offset = 12 + 16 * tables.size();
    for (const auto& [tag, bytes] : tables) {
        directory.Text(tag).U32(Checksum(bytes)).U32(static_cast<uint32_t>(offset)).U32(static_cast<uint32_t>(bytes.size()));
        if (tag == "head") headOffset = offset;
        std::string padded = bytes;
        padded.resize((bytes.size() + 3) & ~size_t{3}, '\0');
        body += padded;
        offset += padded.size();
    }
    std::string font = directory.Bytes + body;
    const uint32_t adjustment = 0xB1B0AFBAu - Checksum(font);
    for (int i = 0; i < 4; ++i) font[headOffset + 8 + i] = static_cast<char>(adjustment >> (24 - 8 * i));
    return font;
}

} // namespace zempa::test
