#include "core/text.h"

#include "hook/api_hook.h"

#include <climits>
#include <cstdint>

namespace zempa {

namespace {

// The Windows conversions count in int; longer input is treated as a failure.
bool FitsInt(size_t length) { return length <= static_cast<size_t>(INT_MAX); }

bool IsAsciiUpper(wchar_t unit) { return unit >= L'A' && unit <= L'Z'; }

wchar_t FoldAscii(wchar_t unit) { return IsAsciiUpper(unit) ? static_cast<wchar_t>(unit | 0x20) : unit; }

bool IsAsciiDigit(wchar_t unit) { return unit >= L'0' && unit <= L'9'; }

int Sign(bool aSmaller) { return aSmaller ? -1 : 1; }

} // namespace

std::wstring MultiByteToWString(const char* text, size_t length, UINT codePage) {
    if (length == 0 || !FitsInt(length)) return {};
    auto convert = api::MultiByteToWideChar.Call();
    const int inputLength = static_cast<int>(length);
    const int size = convert(codePage, 0, text, inputLength, nullptr, 0);
    if (size <= 0) return {};
    std::wstring result(static_cast<size_t>(size), L'\0');
    convert(codePage, 0, text, inputLength, result.data(), size);
    return result;
}

std::string WideToMultiByte(const wchar_t* text, size_t length, UINT codePage, BOOL* usedDefault) {
    if (length == 0 || !FitsInt(length)) return {};
    auto convert = api::WideCharToMultiByte.Call();
    const int inputLength = static_cast<int>(length);
    const int size = convert(codePage, 0, text, inputLength, nullptr, 0, nullptr, usedDefault);
    if (size <= 0) return {};
    std::string result(static_cast<size_t>(size), '\0');
    convert(codePage, 0, text, inputLength, result.data(), size, nullptr, nullptr);
    return result;
}

std::wstring ToLowerAscii(const wchar_t* text, size_t length) {
    std::wstring result(text, length);
    for (wchar_t& unit : result) unit = FoldAscii(unit);
    return result;
}

std::wstring ToLowerAscii(std::wstring_view text) { return ToLowerAscii(text.data(), text.size()); }

namespace {

template <typename Unit>
bool EqualsFoldingAscii(std::basic_string_view<Unit> a, std::basic_string_view<Unit> b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(static_cast<wchar_t>(a[i])) != FoldAscii(static_cast<wchar_t>(b[i]))) return false;
    }
    return true;
}

} // namespace

bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b) { return EqualsFoldingAscii(a, b); }

bool EqualsIgnoreCaseA(std::string_view a, std::string_view b) { return EqualsFoldingAscii(a, b); }

int NaturalCompare(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength) {
    if (aLength == 0 || bLength == 0) {
        if (aLength == bLength) return 0;
        return aLength == 0 ? -1 : 1;
    }
    size_t i = 0;
    size_t j = 0;
    for (;;) {
        if (!IsAsciiDigit(a[i]) || !IsAsciiDigit(b[j])) {
            const auto ua = static_cast<uint16_t>(FoldAscii(a[i]));
            const auto ub = static_cast<uint16_t>(FoldAscii(b[j]));
            if (ua != ub) return Sign(ua < ub);
            ++i;
            ++j;
        } else {
            // Compare the digit runs by value without converting them, so any
            // length works.
            size_t aEnd = i;
            while (aEnd < aLength && IsAsciiDigit(a[aEnd])) ++aEnd;
            size_t bEnd = j;
            while (bEnd < bLength && IsAsciiDigit(b[bEnd])) ++bEnd;
            size_t aSignificant = i;
            while (aSignificant < aEnd && a[aSignificant] == L'0') ++aSignificant;
            size_t bSignificant = j;
            while (bSignificant < bEnd && b[bSignificant] == L'0') ++bSignificant;
            const size_t aDigits = aEnd - aSignificant;
            const size_t bDigits = bEnd - bSignificant;
            if (aDigits != bDigits) return Sign(aDigits < bDigits);
            for (size_t k = 0; k < aDigits; ++k) {
                const wchar_t da = a[aSignificant + k];
                const wchar_t db = b[bSignificant + k];
                if (da != db) return Sign(da < db);
            }
            // Equal values: more leading zeros sorts first ('001' < '01' < '1').
            const size_t aRun = aEnd - i;
            const size_t bRun = bEnd - j;
            if (aRun != bRun) return Sign(aRun > bRun);
            i = aEnd;
            j = bEnd;
        }
        if (i >= aLength) return j >= bLength ? 0 : -1;
        if (j >= bLength) return 1;
    }
}

} // namespace zempa
