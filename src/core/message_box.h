#pragma once
// The one convention for telling the user about an error: an owner-less
// message box with a fixed caption naming the area.

#include <windows.h>

#include <string>
#include <string_view>

namespace zempa {

// Captions with their icons.
inline constexpr std::wstring_view CaptionTError = L"T-ERROR";
inline constexpr std::wstring_view CaptionTWarning = L"T-WARNING";
inline constexpr std::wstring_view CaptionDmError = L"DM-ERROR";
inline constexpr std::wstring_view CaptionDmInfo = L"DM-INFO";
inline constexpr std::wstring_view CaptionFcError = L"FC-ERROR";
inline constexpr std::wstring_view CaptionSwError = L"SW-ERROR";
inline constexpr std::wstring_view CaptionVError = L"V-ERROR";
inline constexpr std::wstring_view CaptionVWarning = L"V-WARNING";
inline constexpr std::wstring_view CaptionLepError = L"LEP-ERROR";

// The icon flag that belongs to a caption (MB_OK for "DM-INFO").
UINT CaptionIcon(std::wstring_view caption);

// Every box the system shows goes through here. Without a seam it is
// MessageBoxW through its Original slot.
int ShowMessageBox(HWND owner, std::wstring_view text, std::wstring_view caption, UINT flags);

// Blocks until the box is closed.
int ErrorBox(std::wstring_view text, std::wstring_view caption);
int ErrorBox(std::wstring_view text, std::wstring_view caption, UINT icon);
// ErrorBox, then ExitProcess(1) without unwinding.
[[noreturn]] void FatalErrorBox(std::wstring_view text, std::wstring_view caption);
// Shows MB_ICONERROR on a detached thread and returns at once.
void ShowErrorBoxAsync(std::wstring_view text, std::wstring_view caption);

// Test seam. A process-wide replacement for the box: gets the text, caption
// and flags and returns the button. In child processes the environment
// variable ZEMPA_MESSAGEBOX_LOG names a file to which each box is appended as
// one UTF-8 line "caption<TAB>flags<TAB>text" (line breaks in the text as
// "\n" and "\r", a backslash doubled); the answer is ZEMPA_MESSAGEBOX_ANSWER
// or IDOK.
using MessageBoxSeam = int (*)(std::wstring_view text, std::wstring_view caption, UINT flags);
void SetMessageBoxSeam(MessageBoxSeam seam);

} // namespace zempa
