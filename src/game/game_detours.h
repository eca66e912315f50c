#pragma once
// Replacements that bind the system to the game: the main window's Unicode
// title (and, once the window exists, the overlay and the script text hook),
// the game's message boxes in its own code page, its three mutexes under
// names of our own. Import-table hooks on the game executable.

#include <windows.h>

namespace zempa {

HWND WINAPI HookedCreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                                  int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
LRESULT WINAPI HookedSendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int WINAPI HookedMessageBoxA(HWND window, LPCSTR text, LPCSTR caption, UINT type);
HANDLE WINAPI HookedCreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);

// Hooks the four in the game executable's import table, whatever the
// global hook mode says; a function the game does not import stays as it is.
void InstallGameDetours();

} // namespace zempa
