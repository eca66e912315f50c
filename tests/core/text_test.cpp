/*
 * Checks the text helpers: natural ordering of names, case folding and comparison limited to ASCII
 * letters, and conversion between wide text and code-page bytes in both directions. The conversion
 * tests pin exact byte strings for code pages 932 and 936, and check that the used-default flag
 * reports characters a code page lacks and that invalid input is replaced. The last test puts
 * counting wrappers into the Original slots of the two Windows conversion functions and restores
 * them before any check runs.
 */
#include "core/text.h"

#include "hook/api_hook.h"

#include <gtest/gtest.h>

#include <string>

namespace zempa {
namespace {

// Expected is the sign wanted for A against B: -1, 0 or 1. The loop also checks B against A for
// the negated sign, so each row tests both orders.
struct OrderCase {
    const wchar_t* A;
    const wchar_t* B;
    int Expected;
};

TEST(NaturalCompareTest, OrdersNamesNaturally) {
    // Digit runs compare by value: a2 precedes a10 because 2 < 10, though unit by unit '1' would
    // sort first. Equal values with different run lengths put the longer run first, so x001 < x01
    // < x1 and 00 < 0. Letters fold to lower case before comparing, which is why _ (0x5F) precedes
    // A: A becomes a (0x61).
    const OrderCase cases[] = {
        {L"a2", L"a10", -1},
        {L"A1", L"a1", 0},
        {L"file", L"file1", -1},
        {L"x001", L"x01", -1},
        {L"x01", L"x1", -1},
        {L"x001", L"x1", -1},
        {L"00", L"0", -1},
        {L"abc", L"ABD", -1},
        {L"9", L"a", -1},
        {L"_", L"A", -1},
        {L"", L"a", -1},
        {L"", L"", 0},
        {L"pack_2.pswj", L"pack_10.pswj", -1},
        {L"pack_10.pswj", L"PACK_10.PSWJ", 0},
        // Runs longer than any integer still compare by value.
        {L"v99999999999999999999999", L"v100000000000000000000000", -1},
        {L"v123456789012345678901234", L"v123456789012345678901235", -1},
        // Equal values with equal runs go on with the rest of the text.
        {L"a1b2", L"a1b10", -1},
        {L"a01b", L"a01c", -1},
        // A digit met against a non-digit compares as a plain unit.
        {L"a1", L"aa", -1},
        // Only A-Z fold: U+00C4 is above every ASCII unit.
        {L"\u00C4", L"z", 1},
        {L"\u00E4", L"\u00C4", 1},
    };
    for (const OrderCase& c : cases) {
        // &c - cases is the row's index, which names the failing row in the trace.
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(NaturalCompare(c.A, c.B), c.Expected);
        EXPECT_EQ(NaturalCompare(c.B, c.A), -c.Expected);
    }
}

// With length 6 both sides read item12 and are equal, and the xyz after it is ignored. With length
// 5 the first side reads item1, whose run 1 is less than 12.
TEST(NaturalCompareTest, UsesOnlyTheGivenLengths) {
    const wchar_t a[] = L"item12xyz";
    const wchar_t b[] = L"item12";
    EXPECT_EQ(NaturalCompare(a, 6, b, 6), 0);
    EXPECT_EQ(NaturalCompare(a, 5, b, 6), -1);
}

TEST(CaseTest, ToLowerAsciiFoldsOnlyAsciiLetters) {
    EXPECT_EQ(ToLowerAscii(L"\u00C4BC"), L"\u00C4bc");
    EXPECT_EQ(ToLowerAscii(L"Z["), L"z[");
    // Each unit here sits just outside A-Z or a-z, the edges a range check could get wrong; only
    // the letters change.
    EXPECT_EQ(ToLowerAscii(L"@AZ`az{"), L"@az`az{");
    const wchar_t text[] = L"C:\\GAME\\Data.PSWJ";
    EXPECT_EQ(ToLowerAscii(text, 7), L"c:\\game");
    EXPECT_EQ(ToLowerAscii(std::wstring(L"\u0130I")), L"\u0130i");
    EXPECT_EQ(ToLowerAscii(L""), L"");
}

TEST(CaseTest, EqualsIgnoreCase) {
    EXPECT_TRUE(EqualsIgnoreCase(L"ja-jp", L"ja-JP"));
    EXPECT_FALSE(EqualsIgnoreCase(L"JP", L"JPN"));
    EXPECT_FALSE(EqualsIgnoreCase(L"", L"JP"));
    EXPECT_TRUE(EqualsIgnoreCase(L"", L""));
    EXPECT_TRUE(EqualsIgnoreCase(L"KERNEL32.DLL", L"kernel32.dll"));
    EXPECT_FALSE(EqualsIgnoreCase(L"zh-CN", L"zh_CN"));
    EXPECT_FALSE(EqualsIgnoreCase(L"\u00C4", L"\u00E4"));

    EXPECT_TRUE(EqualsIgnoreCaseA("kernel32.dll", "KERNEL32.DLL"));
    EXPECT_FALSE(EqualsIgnoreCaseA("user32.dll", "user32.dl"));
    EXPECT_FALSE(EqualsIgnoreCaseA("", "a"));
    EXPECT_TRUE(EqualsIgnoreCaseA("", ""));
    // '[' and '{' are 0x20 apart, the same gap as upper and lower letters, yet they must stay
    // unequal because only letters fold.
    EXPECT_FALSE(EqualsIgnoreCaseA("a[", "A{"));
}

constexpr UINT Japanese = 932;
constexpr UINT Chinese = 936;

TEST(ConversionTest, RoundTripsJapaneseAndChinese) {
    const struct {
        UINT CodePage;
        std::wstring Text;
        std::string Bytes;
    } cases[] = {
        {Japanese, L"\u65E5\u672C\u8A9E\u30C6\u30AD\u30B9\u30C8abc", "\x93\xFA\x96\x7B\x8C\xEA\x83\x65\x83\x4C\x83\x58\x83\x67" "abc"},
        {Chinese, L"\u4E2D\u6587\u6D4B\u8BD5 1", "\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.CodePage);
        // Starting at TRUE means the EXPECT_FALSE below passes only if the conversion writes FALSE
        // when every character maps.
        BOOL usedDefault = TRUE;
        EXPECT_EQ(WideToMultiByte(c.Text.data(), c.Text.size(), c.CodePage, &usedDefault), c.Bytes);
        EXPECT_FALSE(usedDefault);
        EXPECT_EQ(MultiByteToWString(c.Bytes.data(), c.Bytes.size(), c.CodePage), c.Text);
    }
}

TEST(ConversionTest, UsedDefaultFlagReportsMissingCharacters) {
    // Hangul is in neither code page; simplified-only hanzi is not in 932.
    const std::wstring hangul = L"a\uD55Cb";
    BOOL usedDefault = FALSE;
    const std::string japanese = WideToMultiByte(hangul.data(), hangul.size(), Japanese, &usedDefault);
    EXPECT_TRUE(usedDefault);
    EXPECT_EQ(japanese.size(), 3u);
    EXPECT_EQ(japanese.front(), 'a');
    EXPECT_EQ(japanese.back(), 'b');

    usedDefault = FALSE;
    EXPECT_FALSE(WideToMultiByte(hangul.data(), hangul.size(), Chinese, &usedDefault).empty());
    EXPECT_TRUE(usedDefault);

    usedDefault = FALSE;
    const std::wstring simplified = L"\u6D4B";
    WideToMultiByte(simplified.data(), simplified.size(), Japanese, &usedDefault);
    EXPECT_TRUE(usedDefault);

    // Without a flag the conversion still happens.
    EXPECT_EQ(WideToMultiByte(hangul.data(), hangul.size(), Japanese).size(), 3u);
}

TEST(ConversionTest, EmptyInputLeavesTheFlagUntouched) {
    // 12345 is neither TRUE nor FALSE, so any write to the flag would show.
    BOOL usedDefault = 12345;
    // The pointer names three units but the length is 0, and the length alone decides the result.
    EXPECT_EQ(WideToMultiByte(L"abc", 0, Japanese, &usedDefault), "");
    EXPECT_EQ(usedDefault, 12345);
    EXPECT_EQ(MultiByteToWString("abc", 0, Chinese), L"");
}

TEST(ConversionTest, InvalidSequencesAreReplacedNotFatal) {
    // A lone lead byte at the end of Shift-JIS text.
    const std::string shiftJis = "\x82\xA0" "\x82";
    const std::wstring japanese = MultiByteToWString(shiftJis.data(), shiftJis.size(), Japanese);
    // Two units: the first byte pair decodes to U+3042, and the lone lead byte still yields a unit
    // rather than being dropped.
    ASSERT_EQ(japanese.size(), 2u);
    EXPECT_EQ(japanese[0], L'\u3042');

    // UTF-8 without the invalid-character flag gives U+FFFD (the translation map relies on it).
    const std::string utf8 = "a\xFF" "b";
    EXPECT_EQ(MultiByteToWString(utf8.data(), utf8.size(), CP_UTF8), L"a\uFFFD" L"b");
    EXPECT_EQ(WideToMultiByte(L"\u4E2D", 1, CP_UTF8), "\xE4\xB8\xAD");
}

// The conversions must reach the real functions through the Original slots,
// so they keep working whatever hooks are installed.
int CountedCalls = 0;
// Counts the call, then forwards every argument unchanged to the real function, so the helper's
// result stays correct.
int WINAPI CountingMultiByteToWideChar(UINT codePage, DWORD flags, LPCCH text, int length, LPWSTR out, int size) {
    ++CountedCalls;
    return MultiByteToWideChar(codePage, flags, text, length, out, size);
}
int WINAPI CountingWideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH text, int length, LPSTR out, int size,
                                       LPCCH defaultChar, LPBOOL usedDefault) {
    ++CountedCalls;
    return WideCharToMultiByte(codePage, flags, text, length, out, size, defaultChar, usedDefault);
}

TEST(ConversionTest, CallsThroughOriginalSlots) {
    // Saved before swapping and written back right after the two calls, ahead of any EXPECT, so a
    // failed check still leaves the slots restored.
    const uint64_t savedToWide = api::MultiByteToWideChar.Original;
    const uint64_t savedToBytes = api::WideCharToMultiByte.Original;
    api::MultiByteToWideChar.Original = reinterpret_cast<uintptr_t>(&CountingMultiByteToWideChar);
    api::WideCharToMultiByte.Original = reinterpret_cast<uintptr_t>(&CountingWideCharToMultiByte);
    CountedCalls = 0;
    const std::wstring wide = MultiByteToWString("abc", 3, CP_ACP);
    const std::string narrow = WideToMultiByte(L"abc", 3, CP_ACP);
    api::MultiByteToWideChar.Original = savedToWide;
    api::WideCharToMultiByte.Original = savedToBytes;
    EXPECT_EQ(wide, L"abc");
    EXPECT_EQ(narrow, "abc");
    EXPECT_EQ(CountedCalls, 4); // size query and conversion each
}

} // namespace
} // namespace zempa
