/*
 * Holds a compile-time table of system DLLs, each paired with the exported functions the import
 * test accepts from it as present on the targeted Windows 7 baseline. A reader walks the array,
 * matches an import's DLL name against the lower-case Dll field, then splits that entry's Names
 * text on white space and looks for the function. The table is plain constant data with no
 * functions of its own, so its only rules are those of the text format.
 */
#pragma once
// Functions the library may import: each was checked against its documented
// minimum version (Windows 7 SP1 or earlier, without KB2533623 or the
// Platform Update). A function missing here fails the import test; add it
// only after that check, and resolve newer ones at run time instead.

#include <string_view>

namespace zempa::test {

// Pairs one DLL with its allowed exports. Both fields are std::string_view over string literals,
// so an entry owns nothing and points at storage that lasts for the whole program; a reader may
// keep the views without copying them.
struct Windows7DllExports {
    // Always written in lower case with its .dll extension, as in kernel32.dll. The table itself
    // does no folding, so a reader has to lower-case the DLL name from an import entry before
    // comparing, or a name such as KERNEL32.dll would miss its entry.
    std::string_view Dll;   // lower case
    // Each list is a raw string literal that starts and ends with a newline and is indented, so
    // separators include spaces and line breaks, and the first and last tokens are surrounded by
    // them; a reader has to skip runs of white space rather than split on single spaces, or it
    // would produce empty names. Names keep their exported letter case, lower-case ones such as
    // socket and strtol beside the WSA family, and nothing here folds them. Groups within one list
    // follow each other without overall sorting, as in user32.dll, so a lookup cannot rely on
    // sorted order.
    std::string_view Names; // separated by white space
};

// Holds one entry per DLL, and no DLL appears twice, so the first match on Dll is the only one.
// Being inline constexpr in a header, every file that includes it shares a single definition built
// at compile time, needing no dynamic initialisation. The element count comes from the
// initializer, so adding a DLL needs only a new entry. kernel32.dll lists neither AddDllDirectory
// nor SetDefaultDllDirectories: SetupDllSearchPath looks those up through the GetProcAddress slot
// at run time, which is where the start-up tests hide them to reach its KB2533623 message.
inline constexpr Windows7DllExports Windows7Sp1Exports[] = {
    {"kernel32.dll", R"(
        AcquireSRWLockExclusive AcquireSRWLockShared AddVectoredExceptionHandler AllocConsole AreFileApisANSI CancelIo
        CancelIoEx CloseHandle CreateDirectoryA CreateDirectoryW CreateEventA CreateEventW CreateFileA CreateFileMappingA
        CreateFileMappingW CreateFileW CreateHardLinkW CreateMutexA CreateMutexW CreateProcessW CreateSemaphoreA
        CreateSemaphoreW CreateSymbolicLinkW CreateThread CreateToolhelp32Snapshot DeleteCriticalSection
        DeleteFileA DeleteFileW DeleteProcThreadAttributeList DeviceIoControl DuplicateHandle EnterCriticalSection ExitProcess ExitThread
        FileTimeToSystemTime FindClose FindFirstFileA FindFirstFileExW FindFirstFileW FindFirstVolumeW
        FindNextFileA FindNextFileW FindNextVolumeW FindVolumeClose FlushFileBuffers FlushInstructionCache
        FlushViewOfFile FormatMessageA FormatMessageW FreeLibrary GetACP GetConsoleMode GetConsoleScreenBufferInfo
        GetCurrentDirectoryA GetCurrentDirectoryW GetCurrentProcess GetCurrentProcessId GetCurrentThread
        GetCurrentThreadId GetDiskFreeSpaceExW GetDynamicTimeZoneInformation GetEnvironmentVariableA
        GetEnvironmentVariableW GetExitCodeProcess GetFileAttributesA GetFileAttributesExA GetFileAttributesExW
        GetFileAttributesW GetFileInformationByHandle GetFileInformationByHandleEx GetFileSize GetFileSizeEx
        GetFileTime GetFileType GetFinalPathNameByHandleA GetFinalPathNameByHandleW GetFullPathNameA
        GetFullPathNameW GetHandleInformation GetLastError GetModuleFileNameA GetModuleFileNameW GetModuleHandleA
        GetModuleHandleExW GetModuleHandleW GetNativeSystemInfo GetOverlappedResult GetProcAddress GetProcessAffinityMask
        GetProcessHeap GetProcessTimes GetProcessWorkingSetSize GetStdHandle GetSystemDefaultLCID
        GetSystemDirectoryA GetSystemDirectoryW GetSystemInfo GetSystemTimeAdjustment GetSystemTimeAsFileTime
        GetTempPathW GetThreadContext GetThreadId GetThreadPriority GetThreadTimes GetTickCount GetTickCount64
        GetVersionExW GetVolumeInformationW GetWindowsDirectoryW GetWriteWatch GlobalFree GlobalMemoryStatusEx
        HeapAlloc HeapFree
        InitOnceExecuteOnce InitOnceInitialize InitializeConditionVariable InitializeCriticalSection InitializeCriticalSectionAndSpinCount
        InitializeCriticalSectionEx InitializeProcThreadAttributeList InitializeSRWLock IsDBCSLeadByteEx
        IsDebuggerPresent K32EnumProcessModules K32GetModuleBaseNameW K32GetModuleInformation LeaveCriticalSection
        LoadLibraryA LoadLibraryExA LoadLibraryExW LoadLibraryW LocalFree MapViewOfFile MapViewOfFileEx MoveFileA
        MoveFileExA MoveFileExW MoveFileW MultiByteToWideChar OpenMutexW OpenProcess OpenThread
        OutputDebugStringA OutputDebugStringW QueryPerformanceCounter QueryPerformanceFrequency QueueUserAPC
        RaiseException ReadFile ReadFileEx ReadProcessMemory ReleaseMutex ReleaseSRWLockExclusive
        ReleaseSRWLockShared ReleaseSemaphore RemoveDirectoryW RemoveVectoredExceptionHandler ResetEvent
        ResumeThread SetConsoleMode SetConsoleOutputCP SetConsoleTextAttribute SetCurrentDirectoryA
        SetCurrentDirectoryW SetEndOfFile SetEnvironmentVariableW SetEvent SetFilePointer SetFilePointerEx
        SetLastError SetProcessAffinityMask SetSystemTime SetThreadContext SetThreadPriority Sleep
        SleepConditionVariableCS SleepConditionVariableSRW SleepEx SuspendThread SwitchToThread TerminateProcess
        Thread32First Thread32Next TlsAlloc TlsFree TlsGetValue TlsSetValue TryAcquireSRWLockExclusive
        TryEnterCriticalSection UnmapViewOfFile UpdateProcThreadAttribute VerSetConditionMask VerifyVersionInfoW
        VirtualAlloc VirtualFree VirtualLock VirtualProtect VirtualQuery VirtualUnlock WaitForMultipleObjects
        WaitForSingleObject WaitForSingleObjectEx WakeAllConditionVariable WakeConditionVariable
        WideCharToMultiByte WriteConsoleA WriteConsoleW WriteFile WriteProcessMemory lstrcmpiA lstrcmpiW
    )"},
    {"gdiplus.dll", R"(
        GdiplusStartup
        GdipAddPathString GdipAlloc GdipCloneBrush GdipCloneImage GdipCreateBitmapFromScan0 GdipCreateFont
        GdipCreateFontFamilyFromName GdipCreateHBITMAPFromBitmap GdipCreatePath GdipCreatePen1 GdipCreateSolidFill
        GdipCreateStringFormat GdipDeleteBrush GdipDeleteFont GdipDeleteFontFamily GdipDeleteGraphics GdipDeletePath
        GdipDeletePen GdipDeleteStringFormat GdipDisposeImage GdipDrawPath GdipDrawRectangleI GdipFillPath GdipFree
        GdipGetFontHeight GdipGetImageGraphicsContext GdipGraphicsClear GdipMeasureString GdipSetPenLineJoin
        GdipSetSmoothingMode GdipSetTextRenderingHint
    )"},
    {"d2d1.dll", R"(
        D2D1CreateFactory
    )"},
    {"d3d11.dll", R"(
        D3D11CreateDevice
    )"},
    {"dwrite.dll", R"(
        DWriteCreateFactory
    )"},
    {"user32.dll", R"(
        CreateWindowExA CreateWindowExW DefWindowProcA DefWindowProcW DestroyWindow DispatchMessageW DrawTextA
        DrawTextExA DrawTextExW DrawTextW GetMessageW GetShellWindow GetWindowThreadProcessId LoadStringA
        LoadStringW MessageBoxA MessageBoxW PeekMessageW PostMessageW PostThreadMessageW RegisterClassExW
        SendMessageA SendMessageTimeoutW SendMessageW SetDlgItemTextA SetDlgItemTextW SetWindowTextA SetWindowTextW
        ShowWindow TranslateMessage
        CallNextHookEx GetAsyncKeyState GetForegroundWindow GetWindow GetWindowLongW GetWindowPlacement
        GetWindowRect InvalidateRect KillTimer PostQuitMessage SetTimer SetWinEventHook SetWindowLongW
        SetWindowPos SetWindowsHookExW UnhookWinEvent UnhookWindowsHookEx UnregisterClassW UpdateWindow
        UpdateLayeredWindow ValidateRect BeginPaint EndPaint GetClientRect
    )"},
    {"gdi32.dll", R"(
        AddFontMemResourceEx CreateFontA CreateFontIndirectA CreateFontIndirectW CreateFontW EnumFontFamiliesExA
        EnumFontFamiliesExW ExtTextOutA ExtTextOutW GetGlyphOutlineA GetGlyphOutlineW GetTextExtentPoint32A
        GetTextExtentPoint32W RemoveFontMemResourceEx RemoveFontResourceW TextOutA TextOutW
        CreateCompatibleDC CreateDIBSection DeleteDC DeleteObject GdiFlush GetTextExtentExPointW GetTextFaceW
        GetTextMetricsW SelectObject SetBkMode SetTextColor
    )"},
    {"advapi32.dll", R"(
        AllocateAndInitializeSid CheckTokenMembership CryptAcquireContextA CryptAcquireContextW CryptCreateHash
        CryptDestroyHash CryptDestroyKey CryptEncrypt CryptGenRandom CryptGetHashParam CryptHashData
        CryptImportKey CryptReleaseContext FreeSid RegCloseKey RegOpenKeyExA RegOpenKeyExW RegQueryValueExW
        SystemFunction036
    )"},
    {"shell32.dll", R"(
        SHGetFolderPathA SHGetFolderPathW SHGetKnownFolderPath ShellExecuteExW ShellExecuteW
    )"},
    {"shlwapi.dll", R"(
        PathFileExistsA PathFileExistsW PathMatchSpecW
    )"},
    {"ole32.dll", R"(
        CoCreateInstance CoInitializeEx CoInitializeSecurity CoSetProxyBlanket CoTaskMemAlloc CoTaskMemFree
        CoUninitialize
    )"},
    {"oleaut32.dll", R"(
        SysAllocString SysFreeString SysStringLen VariantClear VariantInit
    )"},
    {"ntdll.dll", R"(
        NtCreateFile NtQueryInformationProcess RtlGetVersion
    )"},
    {"ws2_32.dll", R"(
        __WSAFDIsSet WSACleanup WSACloseEvent WSACreateEvent WSAEnumNetworkEvents WSAEventSelect WSAGetLastError
        WSAIoctl WSAResetEvent WSASetEvent WSASetLastError WSAStartup WSAWaitForMultipleEvents accept bind closesocket
        connect freeaddrinfo getaddrinfo gethostname getpeername getsockname getsockopt htonl htons ioctlsocket
        listen ntohs recv select send setsockopt socket
    )"},
    {"crypt32.dll", R"(
        CertAddCertificateContextToStore CertCloseStore CertCreateCertificateChainEngine
        CertEnumCertificatesInStore CertFindCertificateInStore CertFindExtension CertFreeCertificateChain
        CertFreeCertificateChainEngine CertFreeCertificateContext CertGetCertificateChain CertGetNameStringA
        CertOpenStore CryptDecodeObjectEx CryptQueryObject CryptStringToBinaryA PFXImportCertStore
    )"},
    {"bcrypt.dll", R"(
        BCryptGenRandom
    )"},
    {"msvcrt.dll", R"(
        _wcsnicmp bsearch qsort strrchr strtol
        __mb_cur_max _amsg_exit _beginthreadex _close _endthreadex _errno _fdopen _filelength _filelengthi64
        _findclose _fileno _fstat64 _get_osfhandle _initterm _iob _isatty _lock _lseeki64 _open _read _setjmp3
        _strdup _telli64 _ultoa _unlock _wchdir _wchmod _wcsicmp _wfindfirst _wfindnext _wfopen _wfopen_s
        _wfsopen _wfullpath _wgetcwd _wmkdir _wopen _wremove _wrename _write _wstat _wstat64 _wtoi _wutime abort
        atoi calloc exit fclose fflush fgetpos fgetwc fopen fprintf fputc fputs fputwc fread free freopen_s fseek
        fsetpos ftell fwprintf fwrite getc getenv getwc gmtime isalnum isalpha iswctype localeconv localtime longjmp
        malloc memchr memcmp memcpy memmove memset printf putc putwc realloc setlocale setvbuf strchr strcmp
        strcoll strerror strftime strlen strncmp strtoul strxfrm time tolower towlower towupper ungetc ungetwc
        vfprintf wcscat wcscmp wcscoll wcscpy wcsftime wcslen wcstol wcstoul wcsxfrm
        _fstati64 _fullpath _stati64 _sys_errlist _sys_nerr _unlink feof fgets islower isspace isupper iswspace
        mbstowcs qsort strcpy strcspn strncpy strpbrk strrchr strspn strstr wcsncmp wcsncpy wcstombs
    )"},
    {"winhttp.dll", R"(
        WinHttpGetIEProxyConfigForCurrentUser
    )"},
};

} // namespace zempa::test
