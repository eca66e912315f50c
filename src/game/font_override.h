#pragma once
// The family and character set forced on every font the game creates with
// CreateFontIndirectA, and the private fonts loaded for them.

#include <windows.h>

#include <absl/container/btree_map.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zempa {

// Written into every request once the hook is in place; unset at start. Set
// on the start-up thread before the hook exists, only read afterwards.
extern std::optional<std::wstring> FontFaceOverride;
extern std::optional<uint8_t> FontCharSetOverride;

// Gets the request and a null handle; when it returns true, its handle is the
// answer and no font is created. Nothing in this build sets it.
using FontCreateFilter = std::function<bool(const LOGFONTA& request, HFONT& font)>;
extern FontCreateFilter CreateFontFilter;

// Normalised full path of a font file loaded into the process -> the handle
// AddFontMemResourceEx gave for it. Written at start-up, read at detach.
using LoadedFontMap = absl::btree_map<std::wstring, HANDLE>;
extern LoadedFontMap LoadedFonts;

// Set when present, cleared when absent.
void SetFontFaceOverride(std::optional<std::wstring> face);

// The longest whole-character prefix of `face` whose form in the ANSI code
// page fits a LOGFONTA face name with its terminator (31 bytes).
std::string AnsiFaceName(std::wstring_view face);

// A copy of the request with the overrides written in goes to the real
// function; the caller's structure is never changed. A null request reaches
// the real function as it is.
HFONT WINAPI HookedCreateFontIndirectA(const LOGFONTA* request);

} // namespace zempa
