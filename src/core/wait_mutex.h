#pragma once
// Named mutexes on which a launcher and the game process it starts hand over
// to each other. The name is built from a tag (who holds it) and the full
// path of the game executable, so copies in different folders never meet.

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zempa {

// 64-bit FNV-1a over the UTF-16 units of `path`, each unit taken whole, with
// only 'A'..'Z' folded to lower case. No other normalisation.
uint64_t HashWaitMutexPath(std::wstring_view path);

// L"Local\\ZEMPA.Wait.<tag>.0x<16 upper-case hex digits of the path hash>".
std::wstring FormatWaitMutexName(std::wstring_view tag, std::wstring_view path);

// CreateMutexW(no security attributes, initially owned, the name above); null
// on failure. When the mutex already exists it is opened and not owned. The
// caller keeps the handle until its process ends, which abandons the mutex and
// so wakes the waiter.
HANDLE CreateWaitMutex(std::wstring_view tag, std::wstring_view path);

} // namespace zempa
