/* Stand-in for the locale-emulation loader. LepCreateProcess writes what it
   received to the file named by ZEMPA_LEPSTUB_LOG (UTF-8 "key=value" lines,
   the parameter block in hex), then starts the process with CreateProcessW
   and the arguments as given, and returns ZEMPA_LEPSTUB_RESULT (decimal,
   default 0). A negative chosen result starts nothing; a start that fails
   returns -2. After a start it stays until the file ZEMPA_LEPSTUB_HOLD_UNTIL
   exists (up to 20 s), or for ZEMPA_LEPSTUB_HOLD_MS and then logs whether
   the file ZEMPA_LEPSTUB_WATCH existed by then ("watch=present|absent"), so
   that its caller outlives the start long enough to be observed. Loading the
   library creates the file ZEMPA_LEPSTUB_LOADED. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define BLOCK_SIZE 416

static void PutText(FILE* file, const char* key, const wchar_t* text) {
    fprintf(file, "%s=", key);
    if (text == NULL) {
        fputs("(null)\n", file);
        return;
    }
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char* utf8 = (char*)calloc((size_t)size + 1, 1);
    if (utf8 != NULL) {
        WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, size, NULL, NULL);
        fputs(utf8, file);
        free(utf8);
    }
    fputc('\n', file);
}

static LONG ChosenResult(void) {
    wchar_t value[32];
    DWORD length = GetEnvironmentVariableW(L"ZEMPA_LEPSTUB_RESULT", value, 32);
    if (length == 0 || length >= 32) return 0;
    return (LONG)wcstol(value, NULL, 10);
}

/* The value of an environment variable, or an empty string. */
static void Variable(const wchar_t* name, wchar_t* value, DWORD size) {
    DWORD length = GetEnvironmentVariableW(name, value, size);
    if (length == 0 || length >= size) value[0] = L'\0';
}

static int FileExists(const wchar_t* path) {
    return path[0] != L'\0' && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

/* Returns the watch result: -1 when nothing was watched. */
static int HoldAfterStart(void) {
    wchar_t until[1024];
    Variable(L"ZEMPA_LEPSTUB_HOLD_UNTIL", until, 1024);
    if (until[0] != L'\0') {
        for (int i = 0; i < 400 && !FileExists(until); ++i) Sleep(50);
    }
    wchar_t hold[32];
    Variable(L"ZEMPA_LEPSTUB_HOLD_MS", hold, 32);
    if (hold[0] == L'\0') return -1;
    Sleep((DWORD)wcstoul(hold, NULL, 10));
    wchar_t watch[1024];
    Variable(L"ZEMPA_LEPSTUB_WATCH", watch, 1024);
    return FileExists(watch);
}

static int IsZero(const void* data, size_t size) {
    const unsigned char* bytes = (const unsigned char*)data;
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) return 0;
    }
    return 1;
}

LONG WINAPI LepCreateProcess(const unsigned char* block, LPCWSTR applicationName, LPWSTR commandLine,
                             LPCWSTR currentDirectory, DWORD creationFlags, LPSTARTUPINFOW startupInfo,
                             LPPROCESS_INFORMATION processInformation, LPVOID reserved1, LPVOID reserved2,
                             LPVOID reserved3, LPVOID reserved4) {
    LONG result = ChosenResult();
    const int processInformationZero = processInformation != NULL && IsZero(processInformation, sizeof(*processInformation));
    const char* start = "skipped";
    DWORD startError = 0;
    int watched = -1;
    if (result >= 0) {
        if (CreateProcessW(applicationName, commandLine, NULL, NULL, FALSE, creationFlags, NULL, currentDirectory,
                           startupInfo, processInformation)) {
            start = "ok";
            watched = HoldAfterStart();
        } else {
            startError = GetLastError();
            start = "failed";
            result = -2;
        }
    }

    wchar_t logPath[1024];
    DWORD length = GetEnvironmentVariableW(L"ZEMPA_LEPSTUB_LOG", logPath, 1024);
    if (length == 0 || length >= 1024) return result;
    FILE* file = _wfopen(logPath, L"wb");
    if (file == NULL) return result;
    fputs("block=", file);
    for (int i = 0; i < BLOCK_SIZE; ++i) fprintf(file, "%02X", block[i]);
    fputc('\n', file);
    PutText(file, "application", applicationName);
    PutText(file, "command-line", commandLine);
    PutText(file, "directory", currentDirectory);
    fprintf(file, "flags=0x%lX\n", (unsigned long)creationFlags);
    fprintf(file, "startup-cb=%lu\n", (unsigned long)startupInfo->cb);
    fprintf(file, "startup-flags=0x%lX\n", (unsigned long)startupInfo->dwFlags);
    fprintf(file, "show-window=%u\n", (unsigned)startupInfo->wShowWindow);
    if (startupInfo->cb == sizeof(STARTUPINFOEXW)) {
        const STARTUPINFOEXW* extended = (const STARTUPINFOEXW*)startupInfo;
        fprintf(file, "attribute-list=%s\n", extended->lpAttributeList != NULL ? "set" : "null");
    }
    fprintf(file, "process-information-zero=%d\n", processInformationZero);
    fprintf(file, "reserved=%lX,%lX,%lX,%lX\n", (unsigned long)(UINT_PTR)reserved1, (unsigned long)(UINT_PTR)reserved2,
            (unsigned long)(UINT_PTR)reserved3, (unsigned long)(UINT_PTR)reserved4);
    fprintf(file, "start=%s\n", start);
    fprintf(file, "start-error=%lu\n", (unsigned long)startError);
    if (watched >= 0) fprintf(file, "watch=%s\n", watched ? "present" : "absent");
    fprintf(file, "result=%ld\n", (long)result);
    fclose(file);
    return result;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t marker[1024];
        Variable(L"ZEMPA_LEPSTUB_LOADED", marker, 1024);
        if (marker[0] != L'\0') {
            HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
            if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        }
    }
    return TRUE;
}
