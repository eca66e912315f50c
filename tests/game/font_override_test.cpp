// The font replacement in this process: what it hands the real function for
// each combination of overrides, and what GDI realises from that.

#include "game/font_override.h"

#include "hook/api_hook.h"
#include "original_recorder.h"
#include "test_support.h"
#include "tiny_font.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace zempa {
namespace {

constexpr wchar_t TinyFamily[] = L"zempaoverride";

// What the replacement passed to the real function, and how often.
LOGFONTA Passed;
const LOGFONTA* PassedPointer;
int PassedCount;

HFONT WINAPI RecordCreateFontIndirectA(const LOGFONTA* font) {
    ++PassedCount;
    PassedPointer = font;
    if (font != nullptr) Passed = *font;
    return test::RealTarget(api::CreateFontIndirectA)(font);
}

// The ANSI code page taken as 936: a double-byte ANSI code page in a process
// whose own is single-byte.
int WINAPI WideCharToMultiByteIn936(UINT codePage, DWORD flags, LPCWCH text, int length, LPSTR out, int outSize,
                                    LPCCH defaultChar, LPBOOL usedDefault) {
    return test::RealTarget(api::WideCharToMultiByte)(codePage == CP_ACP ? 936 : codePage, flags, text, length, out,
                                                      outSize, defaultChar, usedDefault);
}

struct Realised {
    std::wstring Face;
    int CharSet = -1;
    bool HasGlyph = false;
};

Realised Realise(HFONT font) {
    Realised realised;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, font);
    wchar_t face[LF_FACESIZE] = L"";
    GetTextFaceW(dc, LF_FACESIZE, face);
    realised.Face = face;
    realised.CharSet = GetTextCharset(dc);
    const wchar_t character = test::TinyFontCharacter;
    WORD glyph = 0xFFFF;
    realised.HasGlyph =
        GetGlyphIndicesW(dc, &character, 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS) == 1 && glyph != 0xFFFF;
    SelectObject(dc, previous);
    DeleteDC(dc);
    return realised;
}

LOGFONTA Request(LONG height, const char* face, BYTE charSet) {
    LOGFONTA font{};
    font.lfHeight = height;
    font.lfWeight = FW_BOLD;
    font.lfItalic = TRUE;
    font.lfQuality = ANTIALIASED_QUALITY;
    font.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    font.lfCharSet = charSet;
    std::strcpy(font.lfFaceName, face);
    return font;
}

class FontOverrideTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string image = test::TinyTrueTypeFont(TinyFamily);
        DWORD count = 0;
        TinyFont = AddFontMemResourceEx(const_cast<char*>(image.data()), static_cast<DWORD>(image.size()), nullptr,
                                        &count);
        ASSERT_NE(TinyFont, nullptr);
    }
    static void TearDownTestSuite() { RemoveFontMemResourceEx(TinyFont); }

    void SetUp() override { PassedCount = 0; }
    void TearDown() override {
        SetFontFaceOverride(std::nullopt);
        FontCharSetOverride.reset();
        CreateFontFilter = nullptr;
    }

    static inline HANDLE TinyFont = nullptr;
};

struct OverrideCase {
    const char* Name;
    std::optional<std::wstring> Face;
    std::optional<uint8_t> CharSet;
    bool DoubleByteCodePage;
    const char* ExpectedFace; // what the real function gets
    BYTE ExpectedCharSet;
};

TEST_F(FontOverrideTest, WritesTheOverridesIntoACopyOfTheRequest) {
    const std::wstring longAscii(40, L'w');
    const std::wstring ideographs(16, L'字'); // two bytes each in code page 936
    const std::string ideographs936 = [] {
        std::string bytes;
        for (int i = 0; i < 15; ++i) bytes += "\xD7\xD6";
        return bytes;
    }();
    const OverrideCase cases[] = {
        {"both", std::wstring(TinyFamily), SHIFTJIS_CHARSET, false, "zempaoverride", SHIFTJIS_CHARSET},
        {"none", std::nullopt, std::nullopt, false, "Courier New", ANSI_CHARSET},
        {"face only", std::wstring(L"Tahoma"), std::nullopt, false, "Tahoma", ANSI_CHARSET},
        {"character set only", std::nullopt, GB2312_CHARSET, false, "Courier New", GB2312_CHARSET},
        {"31 bytes", std::wstring(31, L'x'), std::nullopt, false, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", ANSI_CHARSET},
        {"overlong", longAscii, std::nullopt, false, "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwww", ANSI_CHARSET},
        // 32 bytes: a cut at 31 would leave the lead byte of the last one.
        {"overlong double-byte", ideographs, std::nullopt, true, ideographs936.c_str(), ANSI_CHARSET},
        {"double-byte that fits", std::wstring(L"a字体"), std::nullopt, true, "a\xD7\xD6\xCC\xE5", ANSI_CHARSET},
    };
    LONG height = -11;
    for (const OverrideCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SetFontFaceOverride(c.Face);
        FontCharSetOverride = c.CharSet;
        // GDI keeps realised fonts per request for the whole process: every
        // case asks for a height of its own.
        const LOGFONTA request = Request(--height, "Courier New", ANSI_CHARSET);
        const LOGFONTA untouched = request;
        HFONT font = nullptr;
        {
            test::OriginalSwap record(api::CreateFontIndirectA, &RecordCreateFontIndirectA);
            std::optional<test::OriginalSwap<decltype(::WideCharToMultiByte)>> codePage;
            if (c.DoubleByteCodePage) codePage.emplace(api::WideCharToMultiByte, &WideCharToMultiByteIn936);
            font = HookedCreateFontIndirectA(&request);
        }
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(std::memcmp(&request, &untouched, sizeof request), 0) << "the caller's request changed";
        ASSERT_EQ(PassedCount, 1);
        EXPECT_NE(PassedPointer, &request);
        EXPECT_STREQ(Passed.lfFaceName, c.ExpectedFace);
        EXPECT_EQ(Passed.lfCharSet, c.ExpectedCharSet);
        // Everything else as requested.
        LOGFONTA rest = Passed;
        std::memcpy(rest.lfFaceName, request.lfFaceName, LF_FACESIZE);
        rest.lfCharSet = request.lfCharSet;
        EXPECT_EQ(std::memcmp(&rest, &request, sizeof rest), 0);

        const Realised realised = Realise(font);
        const bool ownFont = std::string_view(c.Name) == "both";
        EXPECT_EQ(realised.Face == TinyFamily, ownFont) << test::Narrow(realised.Face);
        EXPECT_EQ(realised.HasGlyph, ownFont);
        if (ownFont) {
            EXPECT_EQ(realised.CharSet, SHIFTJIS_CHARSET);
        }
        DeleteObject(font);
        PassedCount = 0;
    }
}

TEST_F(FontOverrideTest, NullRequestFailsTheWindowsWay) {
    SetFontFaceOverride(std::wstring(TinyFamily));
    FontCharSetOverride = SHIFTJIS_CHARSET;
    test::OriginalSwap record(api::CreateFontIndirectA, &RecordCreateFontIndirectA);
    EXPECT_EQ(HookedCreateFontIndirectA(nullptr), nullptr);
    EXPECT_EQ(PassedCount, 1);
    EXPECT_EQ(PassedPointer, nullptr) << "the real function decides how a null request fails";
}

TEST_F(FontOverrideTest, FilterThatAnswersCreatesNoFont) {
    const auto answer = reinterpret_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    LOGFONTA seen{};
    CreateFontFilter = [&](const LOGFONTA& request, HFONT& font) {
        seen = request;
        if (request.lfHeight != -40) return false;
        font = answer;
        return true;
    };
    FontCharSetOverride = SHIFTJIS_CHARSET;
    test::OriginalSwap record(api::CreateFontIndirectA, &RecordCreateFontIndirectA);
    const LOGFONTA answered = Request(-40, "Arial", ANSI_CHARSET);
    EXPECT_EQ(HookedCreateFontIndirectA(&answered), answer);
    EXPECT_EQ(PassedCount, 0);
    EXPECT_STREQ(seen.lfFaceName, "Arial");

    const LOGFONTA passedOn = Request(-41, "Arial", ANSI_CHARSET);
    HFONT font = HookedCreateFontIndirectA(&passedOn);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(PassedCount, 1);
    EXPECT_EQ(Passed.lfCharSet, SHIFTJIS_CHARSET);
    DeleteObject(font);
}

} // namespace
} // namespace zempa
