// One table of file operations, run twice: against a real file through the
// real functions, and against a pack entry holding the same bytes through the
// replacements. Each row compares return values, data, positions, OVERLAPPED
// fields and last-error codes. Where the virtual file answers differently on
// purpose, the row names the difference and states the virtual answer.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "hook/api_hook.h"
#include "mounted_game_folder.h"
#include "pack/crc64.h"
#include "pack/pack_format.h"
#include "vfs/file_layer_state.h"
#include "vfs/handle_hooks.h"
#include "vfs/info_hooks.h"
#include "vfs/read_hooks.h"

namespace zempa::test {
namespace {

// Put into the last error before every call, so "left as it was" shows.
constexpr DWORD Sentinel = 0x0BADF00D;
// The time stamped on the pack entry, in Unix seconds; SetUp gives the real file the same times so
// that time fields can match.
constexpr uint64_t UnixTime = 1700000000;
// The same moment as a FILETIME count: the seconds scaled to 100-nanosecond units, plus the offset
// between the FILETIME epoch and the Unix epoch.
constexpr uint64_t EntryFileTime = UnixTime * 10000000ull + 116444736000000000ull;
// A relative path, so both sides resolve it against the current directory, where SetUp writes the
// real file and mounts the pack.
constexpr wchar_t SidePath[] = L"Data\\Side.bin";
constexpr char SidePathA[] = "Data\\Side.bin";

// One pointer per file function, each with the real function's signature, so a row calls through
// side.F without knowing which side it is running on.
struct FileFunctions {
    decltype(&::CreateFileW) CreateFileW;
    decltype(&::CloseHandle) CloseHandle;
    decltype(&::DuplicateHandle) DuplicateHandle;
    decltype(&::ReadFile) ReadFile;
    decltype(&::SetFilePointer) SetFilePointer;
    decltype(&::SetFilePointerEx) SetFilePointerEx;
    decltype(&::GetFileSize) GetFileSize;
    decltype(&::GetFileSizeEx) GetFileSizeEx;
    decltype(&::ReadFileEx) ReadFileEx;
    decltype(&::CancelIo) CancelIo;
    decltype(&::CancelIoEx) CancelIoEx;
    decltype(&::GetOverlappedResult) GetOverlappedResult;
    // Declared through the api alias rather than decltype, and filled differently on the two sides
    // (see RealFunctions).
    api::GetOverlappedResultEx_t* GetOverlappedResultEx;
    decltype(&::GetFileAttributesW) GetFileAttributesW;
    decltype(&::GetFileAttributesA) GetFileAttributesA;
    decltype(&::GetFileAttributesExW) GetFileAttributesExW;
    decltype(&::GetFileAttributesExA) GetFileAttributesExA;
    decltype(&::PathFileExistsW) PathFileExistsW;
    decltype(&::PathFileExistsA) PathFileExistsA;
    decltype(&::GetFileType) GetFileType;
    decltype(&::GetFileTime) GetFileTime;
    decltype(&::GetFileInformationByHandle) GetFileInformationByHandle;
    decltype(&::GetFileInformationByHandleEx) GetFileInformationByHandleEx;
    decltype(&::GetFinalPathNameByHandleW) GetFinalPathNameByHandleW;
    decltype(&::GetFinalPathNameByHandleA) GetFinalPathNameByHandleA;
};

// Builds the table of real functions, taking each from its hook object's Call() so that installed
// hooks are not re-entered.
FileFunctions RealFunctions() {
    // GetOverlappedResultEx is not taken from a hook object here; it is looked up by name in the
    // already loaded kernel32 and may be null if the export is absent.
    auto* getOverlappedResultEx = reinterpret_cast<api::GetOverlappedResultEx_t*>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetOverlappedResultEx")));
    return {api::CreateFileW.Call(),
            api::CloseHandle.Call(),
            api::DuplicateHandle.Call(),
            api::ReadFile.Call(),
            api::SetFilePointer.Call(),
            api::SetFilePointerEx.Call(),
            api::GetFileSize.Call(),
            api::GetFileSizeEx.Call(),
            api::ReadFileEx.Call(),
            api::CancelIo.Call(),
            api::CancelIoEx.Call(),
            api::GetOverlappedResult.Call(),
            getOverlappedResultEx,
            api::GetFileAttributesW.Call(),
            api::GetFileAttributesA.Call(),
            api::GetFileAttributesExW.Call(),
            api::GetFileAttributesExA.Call(),
            api::PathFileExistsW.Call(),
            api::PathFileExistsA.Call(),
            api::GetFileType.Call(),
            api::GetFileTime.Call(),
            api::GetFileInformationByHandle.Call(),
            api::GetFileInformationByHandleEx.Call(),
            api::GetFinalPathNameByHandleW.Call(),
            api::GetFinalPathNameByHandleA.Call()};
}

// Builds the table of replacements, in the same field order as RealFunctions so that the same row
// exercises the matching pair.
FileFunctions HookedFunctions() {
    return {&HookedCreateFileW,
            &HookedCloseHandle,
            &HookedDuplicateHandle,
            &HookedReadFile,
            &HookedSetFilePointer,
            &HookedSetFilePointerEx,
            &HookedGetFileSize,
            &HookedGetFileSizeEx,
            &HookedReadFileEx,
            &HookedCancelIo,
            &HookedCancelIoEx,
            &HookedGetOverlappedResult,
            &HookedGetOverlappedResultEx,
            &HookedGetFileAttributesW,
            &HookedGetFileAttributesA,
            &HookedGetFileAttributesExW,
            &HookedGetFileAttributesExA,
            &HookedPathFileExistsW,
            &HookedPathFileExistsA,
            &HookedGetFileType,
            &HookedGetFileTime,
            &HookedGetFileInformationByHandle,
            &HookedGetFileInformationByHandleEx,
            &HookedGetFinalPathNameByHandleW,
            &HookedGetFinalPathNameByHandleA};
}

// Named values and bytes that one side produced for one row.
struct Outcome {
    // Sorted by name, so printing and equality do not depend on the order in which a row recorded
    // its values.
    std::map<std::string, int64_t> Values;
    // Bytes a row chose to capture, such as read data or a path; compared exactly.
    std::string Data;

    // Setting a name a second time overwrites its value; Expect functions rely on this to replace
    // single fields of the real outcome.
    void Set(const std::string& name, int64_t value) { Values[name] = value; }
    // Throws std::out_of_range for a name the row never recorded.
    int64_t Get(const std::string& name) const { return Values.at(name); }
    // Equal only when both outcomes hold the same names with the same values and identical data,
    // so a value recorded on one side only makes the row fail.
    bool operator==(const Outcome&) const = default;
};

// Prints an outcome for the failure message: every name=value pair, then the data length, then the
// data itself when it is short.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    for (const auto& [name, value] : outcome.Values) {
        out << name << "=" << value << " ";
    }
    out << "data[" << outcome.Data.size() << "]";
    // Longer data is shown only by its length, to keep the failure message readable; a 4099-byte
    // read prints just "data[4099]".
    if (outcome.Data.size() <= 160) {
        out << "=\"";
        for (char c : outcome.Data) {
            if (c >= 0x20 && c < 0x7F) {
                out << c;
            } else {
                // Each non-printable byte becomes a two-digit hex escape; the nibbles are masked,
                // so a negative char still maps to hex digits, and byte 0x0A prints as \x0a.
                out << "\\x" << "0123456789abcdef"[(c >> 4) & 0xF] << "0123456789abcdef"[c & 0xF];
            }
        }
        out << "\"";
    }
    return out;
}

// Converts an NTSTATUS, as the system leaves it in OVERLAPPED.Internal, into the matching Win32
// error code, so that real and virtual codes can be compared.
DWORD NtStatusToWin32(ULONG_PTR status) {
    using RtlNtStatusToDosErrorFn = ULONG(WINAPI*)(LONG);
    // Resolved once on first use and kept in a function-local static; ntdll is always loaded in a
    // Windows process.
    static const auto convert = reinterpret_cast<RtlNtStatusToDosErrorFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlNtStatusToDosError")));
    return convert(static_cast<LONG>(status));
}

// Lowers only the ASCII letters A to Z by setting bit 0x20; every other byte, including non-ASCII
// ones, is left alone.
std::string LowerAscii(std::string text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    }
    return text;
}

// Copies exactly size bytes, embedded zeros included.
std::string Bytes(const void* data, size_t size) { return std::string(static_cast<const char*>(data), size); }

// Joins the two halves of a FILETIME into one signed 64-bit value so it can be stored in an
// Outcome.
int64_t FileTimeValue(const FILETIME& time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// One side of the comparison: its functions and the handles it opened for
// the row, closed when the row ends.
class Side {
public:
    // Keeps a reference to the function table, which must outlive the Side; RunRows keeps both
    // tables alive for all its rows.
    Side(const FileFunctions& functions, bool isVirtual) : F(functions), Virtual(isVirtual) {}
    // Closes every handle opened or kept during the row with this side's own CloseHandle, so
    // virtual handles go through the replacement; this runs before the other side starts its row.
    ~Side() {
        for (HANDLE handle : handles_) F.CloseHandle(handle);
    }
    // Copying would close the same handles twice, so copying is disabled.
    Side(const Side&) = delete;
    Side& operator=(const Side&) = delete;

    // Opens the shared test path for reading, either synchronously or with FILE_FLAG_OVERLAPPED,
    // and registers the handle for closing at the end of the row.
    HANDLE Open(bool overlapped) {
        const HANDLE handle = F.CreateFileW(SidePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, overlapped ? FILE_FLAG_OVERLAPPED : FILE_ATTRIBUTE_NORMAL,
                                            nullptr);
        // A failed open is reported but does not stop the row; the invalid handle is still
        // recorded and passed on, so the row's later calls fail on both sides.
        EXPECT_NE(handle, INVALID_HANDLE_VALUE) << (Virtual ? "virtual" : "real") << " open";
        handles_.push_back(handle);
        return handle;
    }
    // Used for handles the row got another way, such as duplicates, so the destructor closes them
    // too.
    void Keep(HANDLE handle) { handles_.push_back(handle); }
    // Used when a call has already closed the handle (DUPLICATE_CLOSE_SOURCE), so the destructor
    // does not close it a second time.
    void Forget(HANDLE handle) { handles_.erase(std::remove(handles_.begin(), handles_.end(), handle), handles_.end()); }

    // Reads the current file pointer with a zero move from FILE_CURRENT; -1 stands for a failed
    // query, which no valid position can equal.
    int64_t Position(HANDLE handle) {
        LARGE_INTEGER position{};
        return F.SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT) ? position.QuadPart : -1;
    }
    // The OVERLAPPED status as a Windows error code: a virtual handle keeps
    // one there, the system a status code.
    static int64_t InternalCode(HANDLE handle, const OVERLAPPED& overlapped) {
        // Chosen per handle rather than per side: on the pass-through form the hooked side holds
        // real handles, whose status is converted like the real side's.
        return LookupVirtualFile(handle) != nullptr ? static_cast<int64_t>(overlapped.Internal)
                                                    : NtStatusToWin32(overlapped.Internal);
    }

    // The table this side calls through; rows reach it as side.F.
    const FileFunctions& F;
    // True for the side that calls the replacements; used only to label a failed open.
    const bool Virtual;

private:
    // Handles to close when the Side is destroyed, in the order they were opened or kept.
    std::vector<HANDLE> handles_;
};

// Calls `call` with the sentinel in the last error and records its result and
// the last error after it under `name`.
template <typename Call>
auto Record(Outcome& outcome, const std::string& name, Call&& call) {
    // Set before every call, so a function that does not touch the last error shows the sentinel
    // in the ".error" value instead of a stale code.
    SetLastError(Sentinel);
    // The call runs after SetLastError and before GetLastError, with nothing in between that could
    // change the last error.
    const auto result = call();
    // Any return type (BOOL, DWORD, HANDLE) is widened to int64_t for storage; DWORD results such
    // as INVALID_SET_FILE_POINTER stay positive.
    outcome.Set(name + ".result", static_cast<int64_t>(result));
    outcome.Set(name + ".error", GetLastError());
    // Returned so that a row can use the value as well as record it, as the final-path rows do.
    return result;
}

struct Row {
    // Printed in the failure message to identify the row.
    std::string Name;
    // Performs the calls on the given side and records into the outcome; the same function runs on
    // both sides.
    std::function<void(Side&, Outcome&)> Run;
    // Empty when the virtual file answers exactly like the real one.
    std::string Difference;
    // Turns the real outcome into the virtual answer.
    std::function<void(Outcome&)> Expect;
    // The call would crash the real function (a null pointer the system
    // writes through): only the virtual side runs, and Expect gives its
    // whole answer.
    bool VirtualOnly = false;
};

// The virtual answers leave the last error alone where the system clears it
// on success.
std::function<void(Outcome&)> KeepsLastError(const std::string& call) {
    // Replaces only the ".error" value of the named call with the sentinel and leaves the result
    // as the real side produced it.
    return [call](Outcome& o) { o.Set(call + ".error", Sentinel); };
}
// Text shown in failure messages for rows where the only intended difference is the untouched last
// error.
const std::string LastErrorKept = "a virtual answer leaves the last error as it was; the system sets 0";
// The real file's last-access time can change when it is read, so rows that report it expect the
// entry time there instead.
const std::string EntryTimes =
    "every time is the entry's time, while the system updates the real file's last-access time on its own";

// One way to store the test bytes in the pack; the whole suite runs once per form.
struct EntryForm {
    const char* Name;
    // The storage method given to the entry, one of the EntryMethod values.
    uint8_t Method;
    Compression Compress;
    // Passed unchanged to FileEntry when the entry is built.
    uint8_t CacheMode;
    // Set only for the chunked form; 1000 splits the 4099 content bytes into four full chunks and
    // a 99-byte last chunk.
    uint32_t ChunkSize = 0;
    // False: the pack holds no entry for the path, so every replacement
    // passes the call to the real function and no row may differ.
    bool Virtual = true;
};

// Five forms: four that store the bytes in different ways, and one whose entry sits at another
// path so that every hooked call falls through to the real file.
const EntryForm Forms[] = {
    {"StoredRange", EntryMethod::Stored, Compression::None, 2},
    {"ChunkedRange", EntryMethod::Chunked, Compression::None, 2, 1000},
    {"StreamMaskedCache", EntryMethod::XChaCha20Stream, Compression::None, 1},
    {"AesZstdPlainCache", EntryMethod::AesGcm, Compression::Zstd, 0},
    {"NoEntryPassesThrough", EntryMethod::Stored, Compression::None, 2, 0, false},
};

// Three bytes more than 4096, so that a 4096-byte read from the start stops short of the end and
// one from near the end is cut off by it.
constexpr size_t ContentSize = 4099;

// Fills the content with a repeatable pseudo-random sequence, so both files hold the same bytes on
// every run and misplaced reads show up as wrong data.
std::string SideContent() {
    std::string content(ContentSize, '\0');
    // A fixed seed; the same bytes are generated on every run.
    uint32_t x = 0x1234567u;
    for (auto& c : content) {
        x = x * 1103515245u + 12345u;
        // Each byte takes high bits of the generator state, which vary more than its low bits.
        c = static_cast<char>(x >> 23);
    }
    return content;
}

class SideBySideTest : public ::testing::TestWithParam<EntryForm> {
protected:
    // Builds the pack entry and the matching real file before each test; every row then opens the
    // same path on both sides.
    void SetUp() override {
        // Looked up by name when the hooks are installed; the pass-through of
        // the replacement needs it.
        ASSERT_TRUE(ResolveApiHook(api::GetOverlappedResultEx));
        const EntryForm& form = GetParam();
        // For the pass-through form the entry is added under another name, so the pack holds
        // nothing at the test path; the lower-case path still has to match the mixed-case SidePath
        // used by the rows.
        WriterEntry entry = FileEntry(form.Virtual ? L"data\\side.bin" : L"data\\other.bin", content_, form.Method,
                                      form.CacheMode, UnixTime);
        entry.Compress = form.Compress;
        entry.ChunkSize = form.ChunkSize;
        // Set the same for every form; the test does not vary it.
        entry.CipherFlags = {1, 2, 3};
        // The pack is built and mounted before the real file is written, so both exist before any
        // row runs.
        folder_.Mount(folder_.Writer().Add(entry));

        // The real file: the same bytes at the same path, with the entry's times.
        folder_.WriteRealFile(L"Data\\Side.bin", content_);
        // Opened with the real CreateFileW and only FILE_WRITE_ATTRIBUTES, enough to set the times
        // without going through the replacements.
        const HANDLE file = api::CreateFileW.Call()(SidePath, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                                    OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // FILETIME takes the low half of the count first and the high half second.
        const FILETIME time{static_cast<DWORD>(EntryFileTime), static_cast<DWORD>(EntryFileTime >> 32)};
        // The creation, access and write times all become the entry time, so the time fields match
        // unless the system later updates the access time.
        ASSERT_TRUE(SetFileTime(file, &time, &time, &time));
        api::CloseHandle.Call()(file);
    }

    // Runs each row on the real side, then on the virtual side, applies the row's Expect to the
    // real outcome and checks that the virtual outcome equals the result.
    void RunRows(const std::vector<Row>& rows) {
        const FileFunctions real = RealFunctions();
        const FileFunctions hooked = HookedFunctions();
        for (const Row& row : rows) {
            Outcome realOutcome;
            Outcome virtualOutcome;
            // A virtual-only row would reach the real function on the pass-through form as well,
            // so that form skips it entirely.
            if (row.VirtualOnly && !GetParam().Virtual) {
                continue;
            }
            // For a virtual-only row the real outcome stays empty, and Expect has to supply every
            // value the virtual side records.
            if (!row.VirtualOnly) {
                Side side(real, false);
                row.Run(side, realOutcome);
            }
            {
                // A fresh Side in its own scope, so the real side's handles are already closed
                // when the virtual row starts.
                Side side(hooked, true);
                row.Run(side, virtualOutcome);
            }
            Outcome expected = realOutcome;
            // Expect is applied only when the form really uses a virtual entry; on the
            // pass-through form both sides must match exactly.
            if (row.Expect && GetParam().Virtual) {
                row.Expect(expected);
            }
            // On failure, prints the row name, the reason it differs on purpose if it has one, and
            // the real outcome; gtest adds both compared outcomes.
            EXPECT_EQ(virtualOutcome, expected)
                << row.Name
                << (row.Difference.empty() || !GetParam().Virtual ? "" : " [differs on purpose: " + row.Difference + "]")
                << "\n  real:    " << realOutcome;
        }
    }

    const std::string content_ = SideContent();
    const int64_t size_ = static_cast<int64_t>(content_.size());
    MountedGameFolder folder_;
};

// Reads without OVERLAPPED on a synchronous handle after a seek.
TEST_P(SideBySideTest, SequentialReadsAtEveryPositionAroundTheEnd) {
    // Every combination of nine positions and ten counts becomes one row, ninety rows in all.
    std::vector<Row> rows;
    const int64_t size = size_;
    for (int64_t position : {int64_t{0}, int64_t{1}, size / 2, size - 5, size - 4, size - 3, size - 2, size - 1,
                             size}) {
        // Counts run from zero to well past the size, so reads end before the end, at it, and
        // beyond it.
        for (DWORD count : std::initializer_list<DWORD>{0u, 1u, 2u, 3u, 4u, 5u, 7u, 4096u, static_cast<DWORD>(size), 100000u}) {
            rows.push_back({"read " + std::to_string(count) + " at " + std::to_string(position),
                            [=](Side& side, Outcome& o) {
                                // A synchronous handle, so ReadFile without an OVERLAPPED reads
                                // from the file pointer and moves it.
                                const HANDLE h = side.Open(false);
                                LARGE_INTEGER to;
                                to.QuadPart = position;
                                // A null new-position pointer is allowed by SetFilePointerEx; only
                                // its result and last error are recorded.
                                Record(o, "seek", [&] { return side.F.SetFilePointerEx(h, to, nullptr, FILE_BEGIN); });
                                // Filled with a marker byte so that bytes the read did not write
                                // can be told apart from bytes it wrote.
                                std::string buffer(count, '\xEE');
                                // An initial value that no read in these rows can return, so a
                                // read count left unwritten stays visible.
                                DWORD read = 0xFFFF;
                                Record(o, "read",
                                       [&] { return side.F.ReadFile(h, buffer.data(), count, &read, nullptr); });
                                o.Set("bytesRead", read);
                                // Bounded by the buffer size in case the read count is left at its
                                // initial value.
                                o.Data = buffer.substr(0, std::min<size_t>(read, buffer.size()));
                                // True when every byte from the reported count onward still holds
                                // the marker, so a read writing more than it reports fails the
                                // row; for a zero-length buffer this is always true.
                                o.Set("untouchedTail", buffer.find_first_not_of('\xEE', read) == std::string::npos);
                                o.Set("position", side.Position(h));
                            },
                            {},
                            {}});
        }
    }
    // Null-buffer reads at the start and at the end, with and without an OVERLAPPED; both sides
    // must fail or succeed alike.
    for (int64_t position : {int64_t{0}, size}) {
        for (bool overlapped : {false, true}) {
            rows.push_back({"read 10 into no buffer at " + std::to_string(position) +
                                (overlapped ? " with OVERLAPPED" : ""),
                            [=](Side& side, Outcome& o) {
                                // A synchronous handle even for the OVERLAPPED variant, whose
                                // offset equals the file pointer.
                                const HANDLE h = side.Open(false);
                                side.F.SetFilePointer(h, static_cast<LONG>(position), nullptr, FILE_BEGIN);
                                OVERLAPPED ov{};
                                ov.Offset = static_cast<DWORD>(position);
                                DWORD read = 0xFFFF;
                                Record(o, "read", [&] {
                                    // The buffer is null while the count is 10; only the result,
                                    // the last error, the count and the position are compared.
                                    return side.F.ReadFile(h, nullptr, 10, &read, overlapped ? &ov : nullptr);
                                });
                                o.Set("bytesRead", read);
                                o.Set("position", side.Position(h));
                            },
                            {},
                            {}});
        }
    }
    // Consecutive reads run into the end and stay there.
    rows.push_back({"three reads of 3 from size - 4", [=](Side& side, Outcome& o) {
                        const HANDLE h = side.Open(false);
                        // Moves 4 bytes back from the end: to 4095 with the 4099-byte content.
                        Record(o, "seek", [&] { return side.F.SetFilePointer(h, -4, nullptr, FILE_END); });
                        // From 4095 the three reads return 3, 1 and 0 bytes, leaving the position
                        // at 4099 and the collected data 4 bytes long.
                        for (int i = 0; i < 3; ++i) {
                            char buffer[3] = {};
                            DWORD read = 0xFFFF;
                            Record(o, "read" + std::to_string(i),
                                   [&] { return side.F.ReadFile(h, buffer, 3, &read, nullptr); });
                            o.Set("bytesRead" + std::to_string(i), read);
                            // Appends only the bytes each read reports, so the data ends up
                            // holding the last four bytes of the content.
                            o.Data += Bytes(buffer, read);
                        }
                        o.Set("position", side.Position(h));
                    }, {}, {}});
    RunRows(rows);
}

// Reads with an OVERLAPPED on a synchronous handle: explicit offsets,
// including past the end and above 4 GiB.
TEST_P(SideBySideTest, OverlappedStructureReadsOnASynchronousHandle) {
    // Rows read at explicit OVERLAPPED offsets on a synchronous handle and record what ends up in
    // the structure, the event and the file pointer.
    std::vector<Row> rows;
    const int64_t size = size_;
    // Offsets at, before and past the end, plus one above 4 GiB that needs OffsetHigh.
    for (int64_t offset : {int64_t{0}, int64_t{1}, size - 2, size - 1, size, size + 1, size + 4096,
                           (int64_t{1} << 32) + 5}) {
        for (DWORD count : std::initializer_list<DWORD>{0u, 1u, 2u, 3u, 4096u}) {
            Row row{"overlapped read " + std::to_string(count) + " at " + std::to_string(offset),
                    [=](Side& side, Outcome& o) {
                        const HANDLE h = side.Open(false);
                        // The file pointer is moved to 7 first, so the recorded position shows
                        // whether the read moved it to its own end.
                        side.F.SetFilePointer(h, 7, nullptr, FILE_BEGIN);
                        OVERLAPPED overlapped{};
                        overlapped.Offset = static_cast<DWORD>(offset);
                        overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
                        // A manual-reset event that starts unsignaled; the row records whether the
                        // read signaled it.
                        overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
                        std::string buffer(count, '\xEE');
                        DWORD read = 0xFFFF;
                        Record(o, "read", [&] { return side.F.ReadFile(h, buffer.data(), count, &read, &overlapped); });
                        o.Set("bytesRead", read);
                        o.Data = buffer.substr(0, std::min<size_t>(read, buffer.size()));
                        // Stored as a Windows error code on both sides (see InternalCode), so a
                        // real status and a virtual code can be compared.
                        o.Set("internal", side.InternalCode(h, overlapped));
                        o.Set("internalHigh", static_cast<int64_t>(overlapped.InternalHigh));
                        o.Set("offset", overlapped.Offset);
                        o.Set("offsetHigh", overlapped.OffsetHigh);
                        // A zero timeout only tests whether the event is signaled; it never waits.
                        o.Set("eventSet", WaitForSingleObject(overlapped.hEvent, 0) == WAIT_OBJECT_0);
                        o.Set("position", side.Position(h));
                        // The event is closed with the real CloseHandle, not the side's, because
                        // it is no file handle.
                        CloseHandle(overlapped.hEvent);
                    },
                    {},
                    {}};
            // The virtual read stores where it ended in the OVERLAPPED and, on a
            // synchronous handle, makes that the position, also for an offset
            // past the end, which counts as the end.
            const int64_t end = std::min(offset, size) + std::min<int64_t>(count, std::max<int64_t>(0, size - offset));
            row.Difference = "the OVERLAPPED offset receives the end of the read";
            row.Expect = [=](Outcome& o) {
                // Overwrites the offset fields recorded by the real side with the two halves of
                // that end.
                o.Set("offset", static_cast<DWORD>(end));
                o.Set("offsetHigh", static_cast<DWORD>(end >> 32));
                // Only for offsets past the end does the virtual position differ from the real
                // one; elsewhere the rows expect both sides to leave the pointer at the same
                // place.
                if (offset > size) {
                    o.Set("position", end);
                }
            };
            if (offset > size) {
                row.Difference += "; an offset past the end reads as the end and the position moves there";
            }
            rows.push_back(std::move(row));
        }
    }
    RunRows(rows);
}

// SetFilePointer and SetFilePointerEx from position 100 with every method.
TEST_P(SideBySideTest, SeeksOfEveryKind) {
    // Each row seeks from position 100 with one of four methods, including the invalid method 3,
    // and records the result, the high part and the resulting position.
    std::vector<Row> rows;
    const int64_t size = size_;
    const int64_t start = 100;
    // Distances that land before the start, exactly at the end, one byte past it, far past it, and
    // beyond 32 bits in either direction.
    const int64_t distances[] = {0,         10,        -10,          -100,      -101,       size - 100, size - 99,
                                 size,      size + 1,  -size,        -size - 1, 1000000,    -1000000,
                                 int64_t{1} << 32, -(int64_t{1} << 32)};
    for (DWORD method : {DWORD{FILE_BEGIN}, DWORD{FILE_CURRENT}, DWORD{FILE_END}, DWORD{3}}) {
        // The position each method counts from: 0, the starting position 100, or the file size;
        // for method 3 it is the size, but the rows never use it for that method.
        const int64_t base = method == FILE_BEGIN ? 0 : method == FILE_CURRENT ? start : size;
        for (int64_t distance : distances) {
            const int64_t target = base + distance;
            // Only the three valid methods can produce a move past the end; for method 3 both
            // sides must fail alike. From FILE_CURRENT a distance of size - 100 lands exactly at
            // 4099 and is allowed, while size - 99 lands at 4100 and is refused.
            const bool pastEnd = method <= FILE_END && target > size;
            for (bool withHigh : {false, true}) {
                // Without a high part only distances that fit in 32 bits can be expressed, so
                // larger ones are tested only with the high part.
                if (!withHigh && (distance < INT32_MIN || distance > INT32_MAX)) continue;
                Row row{"SetFilePointer method " + std::to_string(method) + " distance " + std::to_string(distance) +
                            (withHigh ? " with high part" : ""),
                        [=](Side& side, Outcome& o) {
                            const HANDLE h = side.Open(false);
                            side.F.SetFilePointer(h, static_cast<LONG>(start), nullptr, FILE_BEGIN);
                            // The high part of the distance goes in; SetFilePointer overwrites it
                            // with the high part of the new position on success.
                            LONG high = withHigh ? static_cast<LONG>(distance >> 32) : 0;
                            Record(o, "seek", [&] {
                                return side.F.SetFilePointer(h, static_cast<LONG>(distance), withHigh ? &high : nullptr,
                                                             method);
                            });
                            // Recorded after the call to show whether the function rewrote the
                            // high part.
                            o.Set("high", high);
                            o.Set("position", side.Position(h));
                        },
                        {},
                        {}};
                if (pastEnd) {
                    row.Difference = "a virtual file cannot grow: a move past the end is refused";
                    row.Expect = [=](Outcome& o) {
                        // INVALID_SET_FILE_POINTER as the low part, with ERROR_NEGATIVE_SEEK as
                        // the virtual refusal even though the move went forward.
                        o.Set("seek.result", INVALID_SET_FILE_POINTER);
                        o.Set("seek.error", ERROR_NEGATIVE_SEEK);
                        // The refused move leaves the caller's high part as it was passed in.
                        o.Set("high", withHigh ? static_cast<LONG>(distance >> 32) : 0);
                        // The position stays at the starting 100.
                        o.Set("position", start);
                    };
                }
                rows.push_back(std::move(row));
            }
            for (bool withResult : {false, true}) {
                Row row{"SetFilePointerEx method " + std::to_string(method) + " distance " + std::to_string(distance) +
                            (withResult ? "" : " without result pointer"),
                        [=](Side& side, Outcome& o) {
                            const HANDLE h = side.Open(false);
                            side.F.SetFilePointer(h, static_cast<LONG>(start), nullptr, FILE_BEGIN);
                            LARGE_INTEGER to;
                            to.QuadPart = distance;
                            LARGE_INTEGER result;
                            // A value no successful seek can return, so a new position that was
                            // never written stays visible.
                            result.QuadPart = -7;
                            Record(o, "seek", [&] {
                                return side.F.SetFilePointerEx(h, to, withResult ? &result : nullptr, method);
                            });
                            // Recorded whether or not a result pointer was passed; without one it
                            // must remain -7 on both sides.
                            o.Set("newPosition", result.QuadPart);
                            o.Set("position", side.Position(h));
                        },
                        {},
                        {}};
                if (pastEnd) {
                    row.Difference = "a virtual file cannot grow: a move past the end is refused";
                    row.Expect = [=](Outcome& o) {
                        o.Set("seek.result", FALSE);
                        o.Set("seek.error", ERROR_NEGATIVE_SEEK);
                        // A refused move writes nothing to the result.
                        o.Set("newPosition", -7);
                        o.Set("position", start);
                    };
                }
                rows.push_back(std::move(row));
            }
        }
    }
    RunRows(rows);
}

TEST_P(SideBySideTest, SizesTypeAndTimesOfAHandle) {
    // GetFileTime with every time both keeps the last error and reports the entry's access time,
    // so its difference text joins both reasons.
    const std::string times = LastErrorKept + "; " + EntryTimes;
    std::vector<Row> rows = {
        {"GetFileSize with high part", [](Side& side, Outcome& o) {
             DWORD high = 0xFFFF;
             // The high part starts at a value the real size never has, so a high part left
             // unwritten would show.
             Record(o, "size", [&] { return side.F.GetFileSize(side.Open(false), &high); });
             o.Set("high", high);
         }, LastErrorKept, KeepsLastError("size")},
        {"GetFileSize without high part", [](Side& side, Outcome& o) {
             // With no high-part pointer only the low DWORD comes back; the small file keeps this
             // unambiguous.
             Record(o, "size", [&] { return side.F.GetFileSize(side.Open(false), nullptr); });
         }, LastErrorKept, KeepsLastError("size")},
        {"GetFileSizeEx", [](Side& side, Outcome& o) {
             LARGE_INTEGER size{};
             // Opened for overlapped input; size queries are expected to work the same on such a
             // handle.
             Record(o, "size", [&] { return side.F.GetFileSizeEx(side.Open(true), &size); });
             o.Set("value", size.QuadPart);
         }, LastErrorKept, KeepsLastError("size")},
        {"GetFileType", [](Side& side, Outcome& o) {
             Record(o, "type", [&] { return side.F.GetFileType(side.Open(false)); });
         }, LastErrorKept, KeepsLastError("type")},
        {"GetFileTime, every time", [](Side& side, Outcome& o) {
             FILETIME creation{}, access{}, write{};
             Record(o, "times", [&] { return side.F.GetFileTime(side.Open(false), &creation, &access, &write); });
             o.Set("creation", FileTimeValue(creation));
             o.Set("access", FileTimeValue(access));
             o.Set("write", FileTimeValue(write));
         }, times, [](Outcome& o) {
             o.Set("times.error", Sentinel);
             // Only the access time is overridden; creation and write times must already match,
             // because SetUp gave the real file the entry time.
             o.Set("access", static_cast<int64_t>(EntryFileTime));
         }},
        {"GetFileTime, write time only", [](Side& side, Outcome& o) {
             FILETIME write{};
             Record(o, "times", [&] { return side.F.GetFileTime(side.Open(false), nullptr, nullptr, &write); });
             o.Set("write", FileTimeValue(write));
         }, LastErrorKept, KeepsLastError("times")},
    };
    RunRows(rows);
}

TEST_P(SideBySideTest, AttributesOfThePath) {
    // Records every field of the standard attribute data, so that each can be compared or
    // overridden by name.
    auto attributeData = [](const WIN32_FILE_ATTRIBUTE_DATA& data, Outcome& o) {
        o.Set("attributes", data.dwFileAttributes);
        o.Set("sizeHigh", data.nFileSizeHigh);
        o.Set("sizeLow", data.nFileSizeLow);
        o.Set("creation", FileTimeValue(data.ftCreationTime));
        o.Set("access", FileTimeValue(data.ftLastAccessTime));
        o.Set("write", FileTimeValue(data.ftLastWriteTime));
    };
    // The real file's attribute bits depend on the disk, while the virtual file always answers
    // FILE_ATTRIBUTE_NORMAL.
    const std::string plainFile = "a pack entry is a plain file: FILE_ATTRIBUTE_NORMAL and nothing else";
    // Builds an Expect that sets the named value to FILE_ATTRIBUTE_NORMAL.
    auto normalAttributes = [](const std::string& name) {
        return [name](Outcome& o) { o.Set(name, FILE_ATTRIBUTE_NORMAL); };
    };
    const std::string plainFileTimes = plainFile + "; " + EntryTimes;
    // For the Ex rows: the attributes become FILE_ATTRIBUTE_NORMAL and the access time the entry
    // time; sizes and the other times must match as they are.
    auto normalAttributesAndTimes = [](Outcome& o) {
        o.Set("attributes", FILE_ATTRIBUTE_NORMAL);
        o.Set("access", static_cast<int64_t>(EntryFileTime));
    };
    std::vector<Row> rows = {
        {"GetFileAttributesW", [](Side& side, Outcome& o) {
             Record(o, "attributes", [&] { return side.F.GetFileAttributesW(SidePath); });
         }, plainFile, normalAttributes("attributes.result")},
        {"GetFileAttributesA", [](Side& side, Outcome& o) {
             Record(o, "attributes", [&] { return side.F.GetFileAttributesA(SidePathA); });
         }, plainFile, normalAttributes("attributes.result")},
        {"GetFileAttributesExW standard", [=](Side& side, Outcome& o) {
             WIN32_FILE_ATTRIBUTE_DATA data{};
             Record(o, "query", [&] { return side.F.GetFileAttributesExW(SidePath, GetFileExInfoStandard, &data); });
             attributeData(data, o);
         }, plainFileTimes, normalAttributesAndTimes},
        {"GetFileAttributesExA standard", [=](Side& side, Outcome& o) {
             WIN32_FILE_ATTRIBUTE_DATA data{};
             Record(o, "query", [&] { return side.F.GetFileAttributesExA(SidePathA, GetFileExInfoStandard, &data); });
             attributeData(data, o);
         }, plainFileTimes, normalAttributesAndTimes},
        {"GetFileAttributesExW of another level", [](Side& side, Outcome& o) {
             WIN32_FILE_ATTRIBUTE_DATA data{};
             // An information level that is not a real level; with no Difference, both sides must
             // fail it the same way and leave the same last error.
             Record(o, "query", [&] { return side.F.GetFileAttributesExW(SidePath, GetFileExMaxInfoLevel, &data); });
         }, {}, {}},
        {"PathFileExistsW", [](Side& side, Outcome& o) {
             // No Difference for the existence checks: the virtual answer has to equal the
             // system's exactly, last error included.
             Record(o, "exists", [&] { return side.F.PathFileExistsW(SidePath); });
         }, {}, {}},
        {"PathFileExistsA", [](Side& side, Outcome& o) {
             Record(o, "exists", [&] { return side.F.PathFileExistsA(SidePathA); });
         }, {}, {}},
    };
    RunRows(rows);
}

TEST_P(SideBySideTest, InformationOfAHandle) {
    // CRC-64 of the same content stored in the pack, from which the virtual handle's file index is
    // expected.
    const uint64_t checksum = ComputeCrc64(content_.data(), content_.size());
    const std::string plainFile = "a pack entry is a plain file: FILE_ATTRIBUTE_NORMAL and nothing else";
    std::vector<Row> rows;
    rows.push_back({"GetFileInformationByHandle", [](Side& side, Outcome& o) {
                        BY_HANDLE_FILE_INFORMATION info{};
                        Record(o, "query", [&] { return side.F.GetFileInformationByHandle(side.Open(false), &info); });
                        o.Set("attributes", info.dwFileAttributes);
                        // No Expect overrides the volume serial number or the link count, so the
                        // virtual answer has to repeat the real file's values.
                        o.Set("volume", info.dwVolumeSerialNumber);
                        o.Set("sizeHigh", info.nFileSizeHigh);
                        o.Set("sizeLow", info.nFileSizeLow);
                        o.Set("links", info.nNumberOfLinks);
                        o.Set("indexHigh", info.nFileIndexHigh);
                        o.Set("indexLow", info.nFileIndexLow);
                        o.Set("creation", FileTimeValue(info.ftCreationTime));
                        o.Set("access", FileTimeValue(info.ftLastAccessTime));
                        o.Set("write", FileTimeValue(info.ftLastWriteTime));
                    },
                    plainFile + "; the file index is the entry's checksum; " + EntryTimes + "; " + LastErrorKept,
                    [=](Outcome& o) {
                        o.Set("query.error", Sentinel);
                        o.Set("attributes", FILE_ATTRIBUTE_NORMAL);
                        o.Set("access", static_cast<int64_t>(EntryFileTime));
                        // The 64-bit checksum split into the two index halves, high half first.
                        o.Set("indexHigh", static_cast<DWORD>(checksum >> 32));
                        o.Set("indexLow", static_cast<DWORD>(checksum));
                    }});
    rows.push_back({"GetFileInformationByHandle without a structure", [](Side& side, Outcome& o) {
                        const HANDLE h = side.Open(false);
                        // A null structure, which the real function would write through; the row
                        // is marked virtual-only below.
                        Record(o, "query", [&] { return side.F.GetFileInformationByHandle(h, nullptr); });
                    },
                    "a virtual handle answers a missing structure with TRUE and writes nothing",
                    [](Outcome& o) {
                        o.Set("query.result", TRUE);
                        o.Set("query.error", Sentinel);
                    },
                    true});
    rows.push_back({"FileBasicInfo", [](Side& side, Outcome& o) {
                        FILE_BASIC_INFO info{};
                        Record(o, "query", [&] {
                            return side.F.GetFileInformationByHandleEx(side.Open(false), FileBasicInfo, &info,
                                                                       sizeof info);
                        });
                        o.Set("attributes", info.FileAttributes);
                        o.Set("creation", info.CreationTime.QuadPart);
                        o.Set("access", info.LastAccessTime.QuadPart);
                        o.Set("write", info.LastWriteTime.QuadPart);
                        o.Set("change", info.ChangeTime.QuadPart);
                    },
                    plainFile + "; " + EntryTimes + ", the change time included; " + LastErrorKept, [](Outcome& o) {
                        o.Set("query.error", Sentinel);
                        o.Set("attributes", FILE_ATTRIBUTE_NORMAL);
                        o.Set("access", static_cast<int64_t>(EntryFileTime));
                        o.Set("change", static_cast<int64_t>(EntryFileTime));
                    }});
    rows.push_back({"FileStandardInfo", [](Side& side, Outcome& o) {
                        FILE_STANDARD_INFO info{};
                        Record(o, "query", [&] {
                            return side.F.GetFileInformationByHandleEx(side.Open(false), FileStandardInfo, &info,
                                                                       sizeof info);
                        });
                        // Recorded for comparison; the virtual answer replaces only the allocation
                        // size.
                        o.Set("allocation", info.AllocationSize.QuadPart);
                        o.Set("endOfFile", info.EndOfFile.QuadPart);
                        o.Set("links", info.NumberOfLinks);
                        o.Set("deletePending", info.DeletePending);
                        o.Set("directory", info.Directory);
                    },
                    "the allocation size is the plain size (nothing is allocated on a disk); " + LastErrorKept,
                    [size = size_](Outcome& o) {
                        o.Set("query.error", Sentinel);
                        // The virtual allocation size is the content size, 4099, not a figure
                        // rounded up to clusters.
                        o.Set("allocation", size);
                    }});
    // A buffer too small for the class fails the way the system fails it and
    // is never written past its size.
    for (auto [name, fileClass, structSize] :
         {std::tuple{"FileBasicInfo", FileBasicInfo, sizeof(FILE_BASIC_INFO)},
          std::tuple{"FileStandardInfo", FileStandardInfo, sizeof(FILE_STANDARD_INFO)}}) {
        for (DWORD bufferSize : {DWORD{0}, DWORD{1}, static_cast<DWORD>(structSize - 1)}) {
            rows.push_back({std::string(name) + " into " + std::to_string(bufferSize) + " bytes",
                            [=](Side& side, Outcome& o) {
                                // The buffer is larger than either structure, so a write past the
                                // claimed size would change a marker byte.
                                std::string buffer(64, '\xEE');
                                Record(o, "query", [&] {
                                    return side.F.GetFileInformationByHandleEx(side.Open(false), fileClass,
                                                                               buffer.data(), bufferSize);
                                });
                                // True only when no byte at all was written, for a call that
                                // fails.
                                o.Set("untouched", buffer == std::string(64, '\xEE'));
                            },
                            {},
                            {}});
        }
    }
    rows.push_back({"FileNameInfo", [](Side& side, Outcome& o) {
                        // Zeroed and large enough for a name, though only the result and the last
                        // error are compared.
                        std::string buffer(1024, '\0');
                        Record(o, "query", [&] {
                            return side.F.GetFileInformationByHandleEx(side.Open(false), FileNameInfo, buffer.data(),
                                                                       static_cast<DWORD>(buffer.size()));
                        });
                    },
                    "only the basic and standard classes are answered; others fail without a last error",
                    [](Outcome& o) {
                        // The virtual handle fails the name class with no last error of its own,
                        // so the sentinel is expected.
                        o.Set("query.result", FALSE);
                        o.Set("query.error", Sentinel);
                    }});
    rows.push_back({"FileBasicInfo without a buffer", [](Side& side, Outcome& o) {
                        const HANDLE h = side.Open(false);
                        Record(o, "query", [&] {
                            // A null buffer with a claimed full size; the expected virtual answer
                            // is TRUE with nothing written and the last error untouched.
                            return side.F.GetFileInformationByHandleEx(h, FileBasicInfo, nullptr,
                                                                       sizeof(FILE_BASIC_INFO));
                        });
                    },
                    "a virtual handle answers a missing buffer with TRUE and writes nothing", [](Outcome& o) {
                        o.Set("query.result", TRUE);
                        o.Set("query.error", Sentinel);
                    }});
    RunRows(rows);
}

TEST_P(SideBySideTest, FinalPathNames) {
    const size_t length = std::wstring(L"\\\\?\\").size() + std::filesystem::current_path().wstring().size() + 1 +
                          std::wstring(SidePath).size();
    // The real name keeps the case on disk; the virtual one is lower case.
    // The system also sets a last error when the buffer is too small (and,
    // in its narrow form, on success too); the virtual answer sets none.
    const std::string lowerCase = "the virtual final path is all lower case; " + LastErrorKept +
                                  " (and ERROR_NOT_ENOUGH_MEMORY for a short buffer)";
    // The virtual path is the real one in lower case, and the last error stays the sentinel.
    auto lower = [](Outcome& o) {
        o.Data = LowerAscii(o.Data);
        o.Set("path.error", Sentinel);
    };
    std::vector<Row> rows;
    // Buffer lengths from 0 to well past the path, with the three lengths around it, where the
    // terminator does or does not fit.
    for (DWORD bufferLength : {DWORD{0}, DWORD{1}, static_cast<DWORD>(length - 1), static_cast<DWORD>(length),
                               static_cast<DWORD>(length + 1), DWORD{1000}}) {
        rows.push_back({"GetFinalPathNameByHandleW into " + std::to_string(bufferLength), [=](Side& side, Outcome& o) {
                            // Filled with a marker character, so that the position of the first
                            // marker still present shows how far the call wrote.
                            std::wstring buffer(1000, L'\x2222');
                            const DWORD result = Record(o, "path", [&] {
                                return side.F.GetFinalPathNameByHandleW(side.Open(false), buffer.data(), bufferLength,
                                                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
                            });
                            // npos when the call wrote over every marker; the value is compared
                            // like any other.
                            const size_t written = buffer.find(L'\x2222');
                            o.Set("written", static_cast<int64_t>(written));
                            // Only a result below the buffer length is a success that returned a
                            // path; otherwise the result is the size required, and nothing is
                            // captured.
                            if (result < bufferLength) o.Data = Narrow(buffer.substr(0, result));
                        },
                        lowerCase, lower});
        Row narrow{"GetFinalPathNameByHandleA into " + std::to_string(bufferLength), [=](Side& side, Outcome& o) {
                       // The narrow form's buffer uses its own marker byte; the flags are 0 here,
                       // where the wide rows pass FILE_NAME_NORMALIZED | VOLUME_NAME_DOS.
                       std::string buffer(1000, '\x7F');
                       const DWORD result = Record(o, "path", [&] {
                           return side.F.GetFinalPathNameByHandleA(side.Open(false), buffer.data(), bufferLength, 0);
                       });
                       const size_t written = buffer.find('\x7F');
                       o.Set("written", static_cast<int64_t>(written));
                       if (result < bufferLength) o.Data = buffer.substr(0, result);
                   },
                   lowerCase, lower};
        // A buffer no longer than the path has no room for the terminator, so it is short.
        if (bufferLength <= length) {
            // The system's narrow form answers a short buffer with the length
            // without the terminator.
            narrow.Difference += "; a short buffer gets the size with the terminator, as in the wide form";
            narrow.Expect = [=](Outcome& o) {
                lower(o);
                // The length including the terminator: for a 40-character path, a 40-character
                // buffer gets 41.
                o.Set("path.result", static_cast<int64_t>(length + 1));
            };
        }
        rows.push_back(std::move(narrow));
    }
    // Every flag gets the DOS form.
    const std::string dosForm = Narrow(VirtualFinalPath(L"data\\side.bin"));
    rows.push_back({"GetFinalPathNameByHandleW with VOLUME_NAME_NT", [](Side& side, Outcome& o) {
                        std::wstring buffer(1000, L'\0');
                        const DWORD result = Record(o, "path", [&] {
                            return side.F.GetFinalPathNameByHandleW(side.Open(false), buffer.data(), 1000,
                                                                    VOLUME_NAME_NT);
                        });
                        // The result is capped at 1000 before it is used as a length, in case it
                        // reports a size larger than the buffer.
                        o.Data = Narrow(buffer.substr(0, std::min<DWORD>(result, 1000)));
                    },
                    "the flags are not consulted: the DOS form for every request; " + LastErrorKept,
                    [=](Outcome& o) {
                        // The result is the length of the DOS form in characters, without a
                        // terminator.
                        o.Set("path.result", static_cast<int64_t>(dosForm.size()));
                        o.Set("path.error", Sentinel);
                        o.Data = dosForm;
                    }});
    rows.push_back({"GetFinalPathNameByHandleW without a buffer", [](Side& side, Outcome& o) {
                        Record(o, "path", [&] {
                            // A null buffer that claims 1000 characters, which the real function
                            // would write through; the row is marked virtual-only.
                            return side.F.GetFinalPathNameByHandleW(side.Open(false), nullptr, 1000, 0);
                        });
                    },
                    "a missing buffer of any claimed length gets the path's length", [=](Outcome& o) {
                        // The full path's length without a terminator, as for a successful call.
                        o.Set("path.result", static_cast<int64_t>(length));
                        o.Set("path.error", Sentinel);
                    },
                    true});
    RunRows(rows);
}

// Reads on a handle opened with FILE_FLAG_OVERLAPPED, completed with
// GetOverlappedResult.
TEST_P(SideBySideTest, OverlappedHandleReads) {
    // Rows read on handles opened with FILE_FLAG_OVERLAPPED and then collect the completion
    // through the event, GetOverlappedResult and GetOverlappedResultEx.
    std::vector<Row> rows;
    const int64_t size = size_;
    // Only the low offset is set, which is enough for every offset in this list.
    for (int64_t offset : {int64_t{0}, size - 1, size, size + 1}) {
        for (DWORD count : std::initializer_list<DWORD>{0u, 1u, 4096u}) {
            rows.push_back({"overlapped handle read " + std::to_string(count) + " at " + std::to_string(offset),
                            [=](Side& side, Outcome& o) {
                                // An overlapped handle, so every read here must name its offset in
                                // the OVERLAPPED.
                                const HANDLE h = side.Open(true);
                                OVERLAPPED overlapped{};
                                overlapped.Offset = static_cast<DWORD>(offset);
                                overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
                                std::string buffer(count, '\xEE');
                                Record(o, "read", [&] {
                                    // No byte-count pointer, which is allowed for overlapped
                                    // reads; the count comes from the completion queries.
                                    return side.F.ReadFile(h, buffer.data(), count, nullptr, &overlapped);
                                });
                                // Waits up to five seconds, so a real read that is still running
                                // can finish before the results are queried.
                                o.Set("eventSet", WaitForSingleObject(overlapped.hEvent, 5000) == WAIT_OBJECT_0);
                                DWORD transferred = 0xFFFF;
                                Record(o, "result", [&] {
                                    // FALSE: no waiting; the read has already ended or the event
                                    // wait timed out.
                                    return side.F.GetOverlappedResult(h, &overlapped, &transferred, FALSE);
                                });
                                o.Set("transferred", transferred);
                                DWORD transferredEx = 0xFFFF;
                                Record(o, "resultEx", [&] {
                                    // A zero timeout and no alertable wait; on the real side this
                                    // goes to the kernel32 export found by name.
                                    return side.F.GetOverlappedResultEx(h, &overlapped, &transferredEx, 0, FALSE);
                                });
                                o.Set("transferredEx", transferredEx);
                                o.Set("internal", side.InternalCode(h, overlapped));
                                o.Set("internalHigh", static_cast<int64_t>(overlapped.InternalHigh));
                                o.Set("offset", overlapped.Offset);
                                // Bounded by the buffer size in case the transferred count is left
                                // at its initial value.
                                o.Data = buffer.substr(0, std::min<size_t>(transferred, buffer.size()));
                                CloseHandle(overlapped.hEvent);
                            },
                            "an overlapped virtual read has completed when it returns but reports "
                            "ERROR_IO_PENDING like a started one",
                            [](Outcome& o) {
                                // Only the read's result and last error differ; every completion
                                // value must equal what the real read produced.
                                o.Set("read.result", FALSE);
                                o.Set("read.error", ERROR_IO_PENDING);
                            }});
        }
    }
    rows.push_back({"overlapped handle read without OVERLAPPED", [](Side& side, Outcome& o) {
                        char buffer[16];
                        DWORD read = 0xFFFF;
                        // An overlapped handle read without an OVERLAPPED; with no Difference both
                        // sides must answer alike.
                        Record(o, "read", [&] { return side.F.ReadFile(side.Open(true), buffer, 16, &read, nullptr); });
                        o.Set("bytesRead", read);
                    }, {}, {}});
    rows.push_back({"CancelIo", [](Side& side, Outcome& o) {
                        // Nothing is pending on the freshly opened handle; both sides must return
                        // the same result.
                        Record(o, "cancel", [&] { return side.F.CancelIo(side.Open(true)); });
                    }, LastErrorKept, KeepsLastError("cancel")});
    rows.push_back({"CancelIoEx of everything", [](Side& side, Outcome& o) {
                        // A null OVERLAPPED asks to cancel all of the handle's I/O from this
                        // thread.
                        Record(o, "cancel", [&] { return side.F.CancelIoEx(side.Open(true), nullptr); });
                    },
                    "nothing is ever pending on a virtual handle, so there is never anything to cancel",
                    [](Outcome& o) {
                        // FALSE with ERROR_NOT_FOUND, the answer for nothing to cancel.
                        o.Set("cancel.result", FALSE);
                        o.Set("cancel.error", ERROR_NOT_FOUND);
                    }});
    rows.push_back({"CancelIoEx of a completed read", [](Side& side, Outcome& o) {
                        const HANDLE h = side.Open(true);
                        // No event, so GetOverlappedResult with bWait TRUE waits on the file
                        // handle itself until the read is done.
                        OVERLAPPED overlapped{};
                        char buffer[16];
                        side.F.ReadFile(h, buffer, 16, nullptr, &overlapped);
                        DWORD transferred = 0;
                        side.F.GetOverlappedResult(h, &overlapped, &transferred, TRUE);
                        // The read is over by now; with no Difference both sides must answer the
                        // cancel alike.
                        Record(o, "cancel", [&] { return side.F.CancelIoEx(h, &overlapped); });
                    }, {}, {}});
    RunRows(rows);
}

// ReadFileEx with its completion routine, delivered at an alertable wait.
struct Completion {
    // How many times the routine ran for this row; more than one call would show here.
    DWORD Calls = 0;
    DWORD Error = 0;
    DWORD Bytes = 0;
    // Whether the routine got back the row's own OVERLAPPED pointer.
    bool SameOverlapped = false;
};
// The routine has no context argument, so the current row's record is reached through this
// thread-local pointer; it must be set before any alertable wait on this thread.
thread_local Completion* CurrentCompletion = nullptr;
// The OVERLAPPED the routine should receive, set alongside CurrentCompletion.
thread_local OVERLAPPED* ExpectedOverlapped = nullptr;

// Completion routine for ReadFileEx: counts the call and keeps the last error code, byte count and
// pointer check.
VOID CALLBACK RecordCompletion(DWORD error, DWORD bytes, LPOVERLAPPED overlapped) {
    // Dereferences the row's record without a check, so it must not run while CurrentCompletion is
    // null.
    ++CurrentCompletion->Calls;
    CurrentCompletion->Error = error;
    CurrentCompletion->Bytes = bytes;
    CurrentCompletion->SameOverlapped = overlapped == ExpectedOverlapped;
}

TEST_P(SideBySideTest, ReadFileExWithAnAlertableWait) {
    // Each row issues one ReadFileEx, checks that the routine has not run yet, then delivers it
    // with an alertable zero-length sleep.
    std::vector<Row> rows;
    const int64_t size = size_;
    for (int64_t offset : {int64_t{0}, size - 1, size, size + 1}) {
        for (DWORD count : std::initializer_list<DWORD>{0u, 1u, 4096u}) {
            Row row{"ReadFileEx " + std::to_string(count) + " at " + std::to_string(offset),
                    [=](Side& side, Outcome& o) {
                        const HANDLE h = side.Open(true);
                        OVERLAPPED overlapped{};
                        overlapped.Offset = static_cast<DWORD>(offset);
                        Completion completion;
                        CurrentCompletion = &completion;
                        ExpectedOverlapped = &overlapped;
                        // At least one byte, so a zero-byte read still gets a buffer to point at.
                        std::string buffer(std::max<DWORD>(count, 1), '\xEE');
                        Record(o, "read", [&] {
                            return side.F.ReadFileEx(h, buffer.data(), count, &overlapped, RecordCompletion);
                        });
                        // The routine runs only at an alertable wait, so it must not have run
                        // while ReadFileEx returned.
                        o.Set("callsBeforeWait", completion.Calls);
                        // A zero-length alertable sleep delivers completions that are already
                        // queued; it returns WAIT_IO_COMPLETION when one ran and 0 otherwise.
                        o.Set("wait", SleepEx(0, TRUE));
                        o.Set("calls", completion.Calls);
                        o.Set("completionError", completion.Error);
                        o.Set("completionBytes", completion.Bytes);
                        o.Set("sameOverlapped", completion.SameOverlapped);
                        // Only the bytes the routine reported, bounded by the requested count.
                        o.Data = buffer.substr(0, std::min<size_t>(completion.Bytes, count));
                        // Cleared after the row, so a later routine cannot write into this row's
                        // record once it is out of scope.
                        CurrentCompletion = nullptr;
                    },
                    {},
                    {}};
            // A nonzero read at or past the end: the virtual read is accepted and reports the end
            // through its routine.
            if (offset >= size && count != 0) {
                row.Difference = "a virtual read at the end is accepted and its routine gets ERROR_HANDLE_EOF";
                row.Expect = [](Outcome& o) {
                    o.Set("read.result", TRUE);
                    o.Set("read.error", ERROR_SUCCESS);
                    o.Set("wait", WAIT_IO_COMPLETION);
                    o.Set("calls", 1);
                    o.Set("completionError", ERROR_HANDLE_EOF);
                    o.Set("completionBytes", 0);
                    // Recorded as 1 because sameOverlapped stores the bool as an integer.
                    o.Set("sameOverlapped", 1);
                };
            } else {
                row.Difference = "a virtual ReadFileEx that is accepted sets the last error to 0";
                // An accepted virtual read clears the last error, while the system leaves its own
                // value; only that value is overridden.
                row.Expect = [](Outcome& o) { o.Set("read.error", ERROR_SUCCESS); };
            }
            rows.push_back(std::move(row));
        }
    }
    // ReadFileEx on a handle opened without FILE_FLAG_OVERLAPPED; the virtual side refuses it up
    // front and its routine never runs.
    rows.push_back({"ReadFileEx on a synchronous handle", [](Side& side, Outcome& o) {
                        OVERLAPPED overlapped{};
                        char buffer[16];
                        Completion completion;
                        CurrentCompletion = &completion;
                        Record(o, "read", [&] {
                            return side.F.ReadFileEx(side.Open(false), buffer, 16, &overlapped, RecordCompletion);
                        });
                        // Delivers any routine that was queued, so a wrongly queued routine would
                        // raise the call count.
                        SleepEx(0, TRUE);
                        o.Set("calls", completion.Calls);
                        CurrentCompletion = nullptr;
                    },
                    "ReadFileEx needs a virtual handle opened for overlapped input", [](Outcome& o) {
                        o.Set("read.result", FALSE);
                        o.Set("read.error", ERROR_INVALID_PARAMETER);
                        o.Set("calls", 0);
                    }});
    RunRows(rows);
}

TEST_P(SideBySideTest, DuplicatedHandles) {
    const int64_t size = size_;
    std::vector<Row> rows;
    // Duplicates a handle positioned at 100 and reads 10 bytes through the duplicate; a real
    // duplicate shares its source's file pointer.
    rows.push_back({"a duplicate's reads and its source's position", [](Side& side, Outcome& o) {
                        const HANDLE h = side.Open(false);
                        side.F.SetFilePointer(h, 100, nullptr, FILE_BEGIN);
                        HANDLE duplicate = nullptr;
                        Record(o, "duplicate", [&] {
                            return side.F.DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &duplicate, 0,
                                                          FALSE, DUPLICATE_SAME_ACCESS);
                        });
                        // Registered so that the duplicate is closed with the side's CloseHandle
                        // at the end of the row.
                        side.Keep(duplicate);
                        char buffer[10] = {};
                        DWORD read = 0;
                        Record(o, "read", [&] { return side.F.ReadFile(duplicate, buffer, 10, &read, nullptr); });
                        o.Data = Bytes(buffer, read);
                        o.Set("duplicatePosition", side.Position(duplicate));
                        o.Set("sourcePosition", side.Position(h));
                    },
                    "a duplicate is a file of its own: it starts at position 0 and does not move its source",
                    [content = content_](Outcome& o) {
                        // The virtual duplicate reads from 0, so it gets the first 10 bytes of the
                        // content.
                        o.Data = content.substr(0, 10);
                        // The duplicate's own pointer moves to 10 after reading, while the source
                        // stays at 100.
                        o.Set("duplicatePosition", 10);
                        o.Set("sourcePosition", 100);
                    }});
    rows.push_back({"a duplicate of an overlapped handle read without OVERLAPPED", [](Side& side, Outcome& o) {
                        // The source is opened for overlapped input; only the duplicate is read,
                        // with no OVERLAPPED.
                        const HANDLE h = side.Open(true);
                        HANDLE duplicate = nullptr;
                        side.F.DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &duplicate, 0, FALSE,
                                               DUPLICATE_SAME_ACCESS);
                        side.Keep(duplicate);
                        char buffer[10] = {};
                        DWORD read = 0;
                        Record(o, "read", [&] { return side.F.ReadFile(duplicate, buffer, 10, &read, nullptr); });
                        o.Data = Bytes(buffer, read);
                    },
                    "a duplicate is never overlapped", [content = content_](Outcome& o) {
                        o.Set("read.result", TRUE);
                        // The successful virtual read leaves the last error as it was, so the
                        // sentinel is expected.
                        o.Set("read.error", Sentinel);
                        o.Data = content.substr(0, 10);
                    }});
    rows.push_back({"DUPLICATE_CLOSE_SOURCE", [size](Side& side, Outcome& o) {
                        const HANDLE h = side.Open(false);
                        // DUPLICATE_CLOSE_SOURCE closes the source, so it is taken off the list to
                        // keep the destructor from closing it again.
                        side.Forget(h);
                        HANDLE duplicate = nullptr;
                        Record(o, "duplicate", [&] {
                            return side.F.DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &duplicate, 0,
                                                          FALSE, DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE);
                        });
                        side.Keep(duplicate);
                        // The system may give the duplicate the source's value.
                        o.Set("sourceStillOpen", duplicate != h && api::CloseHandle.Call()(h));
                        // The duplicate must still work after its source is closed and report the
                        // content size, recorded beside it as expectedSize.
                        o.Set("size", side.F.GetFileSize(duplicate, nullptr));
                        o.Set("expectedSize", size);
                    }, {}, {}});
    RunRows(rows);
}

// Runs every test once per entry form and names each instance after the form's Name.
INSTANTIATE_TEST_SUITE_P(EntryForms, SideBySideTest, ::testing::ValuesIn(Forms),
                         [](const ::testing::TestParamInfo<EntryForm>& info) { return std::string(info.param.Name); });

} // namespace
} // namespace zempa::test
