#pragma once
// Symbols of fixed_layout.S and the C runtime imports of the stand-in game.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <io.h>

namespace hostgame {

// The engine's script state as far as the game's text routine uses it.
struct ScriptState {
    uint8_t Reserved0[0x20];
    uint32_t Position;   // script position; 0 while nothing is shown
    uint8_t Reserved1[0x18];
    uint16_t FileNumber; // number of the script file "yst#####.ybn"
    uint8_t Reserved2[0x22];
};
static_assert(offsetof(ScriptState, Position) == 0x20);
static_assert(offsetof(ScriptState, FileNumber) == 0x3C);

} // namespace hostgame

extern "C" {

// Fixed call sites and routines.
HANDLE host_create_mutex_init(BOOL initiallyOwned, const char* name);
HANDLE host_create_mutex_exe(BOOL initiallyOwned, const char* name);
HANDLE host_create_mutex_directory(BOOL initiallyOwned, const char* name);
LRESULT host_set_title(HWND window, const char* title);
int host_save_folder_routine();
// The script-text routine expects the register values host_show_script_line sets.
void host_script_text_routine(const char* text);
void host_show_script_line(const char* text);
// Fixed variables.
extern char host_save_folder_buffer[260];
extern hostgame::ScriptState* host_script_state_ptr;
extern volatile LONG host_script_register_faults;
extern void* host_library_import;

// Called from fixed_layout.S.
void host_early_start();
void host_on_script_text(const char* text);
int host_fill_save_folder(char* buffer);

// C runtime file calls, imported from ucrtbase.dll (ucrtbase_import.def).
// The stream is the universal runtime's own; it never meets the MinGW runtime.
struct HostCrtFile;
__declspec(dllimport) HostCrtFile* host_crt_wfopen(const wchar_t* path, const wchar_t* mode);
__declspec(dllimport) HostCrtFile* host_crt_fopen(const char* path, const char* mode);
__declspec(dllimport) size_t host_crt_fread(void* buffer, size_t size, size_t count, HostCrtFile* file);
__declspec(dllimport) int host_crt_fseek(HostCrtFile* file, long offset, int origin);
__declspec(dllimport) long host_crt_ftell(HostCrtFile* file);
__declspec(dllimport) int host_crt_fclose(HostCrtFile* file);
__declspec(dllimport) intptr_t host_crt_wfindfirst(const wchar_t* pattern, _wfinddata64i32_t* data);
__declspec(dllimport) int host_crt_wfindnext(intptr_t handle, _wfinddata64i32_t* data);
__declspec(dllimport) int host_crt_findclose(intptr_t handle);

} // extern "C"

// The universal runtime's layout of the find record (time fields 8-aligned).
static_assert(offsetof(_wfinddata64i32_t, time_create) == 8);
static_assert(offsetof(_wfinddata64i32_t, name) == 36);
