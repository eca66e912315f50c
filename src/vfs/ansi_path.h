#pragma once
// Path arguments of the narrow replacements, in the wide form the rest
// of the file side works with; the real calls are always the wide functions.

#include <windows.h>

#include <cstddef>
#include <new>
#include <string>

namespace zempa {

// The code page the system's narrow file functions use for names right now:
// ANSI, or OEM after SetFileApisToOEM.
inline UINT FileApiCodePage() noexcept { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

// Converted in FileApiCodePage through the real MultiByteToWideChar (flags
// 0): a null path stays null, an empty or unconvertible one becomes empty.
class WidePathArgument {
public:
    explicit WidePathArgument(LPCSTR path);

    const wchar_t* Data() const noexcept { return isNull_ ? nullptr : text_.c_str(); }
    size_t Length() const noexcept { return text_.size(); }

private:
    std::wstring text_;
    bool isNull_;
};

// Runs `body`; an exception (only allocation failures can occur) becomes the
// Windows way of failing: `failure` with the last error set, since nothing
// may unwind into the caller of a replaced function.
template <typename Result, typename Body>
Result FailWindowsWayOnException(Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } catch (...) {
        SetLastError(ERROR_INTERNAL_ERROR);
    }
    return failure;
}

} // namespace zempa
