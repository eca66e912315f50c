#include "core/raw_file.h"

#include "hook/api_hook.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zempa {
namespace {

namespace fs = std::filesystem;

std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

std::string AsString(const Botan::secure_vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Another handle on the file for as long as it lives.
class HeldFile {
public:
    HeldFile(const fs::path& path, DWORD access, DWORD share)
        : handle_(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << GetLastError();
    }
    ~HeldFile() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    HANDLE Handle() const { return handle_; }

private:
    HANDLE handle_;
};

// Swaps the Original slot of a catalogued function for the lifetime of the guard.
class OriginalSwap {
public:
    OriginalSwap(ApiHookRecord& record, const void* replacement) : record_(record), saved_(record.Original) {
        record_.Original = reinterpret_cast<uintptr_t>(replacement);
    }
    ~OriginalSwap() { record_.Original = saved_; }

private:
    ApiHookRecord& record_;
    uint64_t saved_;
};

std::string ReadBytes(std::istream& in, size_t count) {
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

TEST(RawFileInputStreamTest, SeeksAndReadsWhileAnotherHandleHoldsTheFile) {
    test::TempDir dir;
    const fs::path path = dir / L"data.bin";
    const std::string content = Pattern(100);
    test::WriteFile(path, content);
    HeldFile other(path, GENERIC_READ, FILE_SHARE_READ);

    RawFileInputStream in(path.wstring());
    ASSERT_TRUE(in) << GetLastError();
    EXPECT_EQ(in.Size(), 100u);
    EXPECT_EQ(ReadBytes(in, 10), content.substr(0, 10));
    EXPECT_EQ(in.tellg(), 10); // although the whole file is buffered

    // Exactly the size is a valid position; reading there is end-of-file.
    EXPECT_TRUE(in.seekg(100));
    EXPECT_EQ(in.tellg(), 100);
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    in.clear();

    // One further fails and leaves the position.
    EXPECT_FALSE(in.seekg(101));
    in.clear();
    EXPECT_EQ(in.tellg(), 100);

    EXPECT_TRUE(in.seekg(-5, std::ios::end));
    EXPECT_EQ(ReadBytes(in, 10), content.substr(95));
    in.clear();
    EXPECT_FALSE(in.seekg(-1, std::ios::beg));
    in.clear();
    EXPECT_TRUE(in.seekg(40));
    EXPECT_TRUE(in.seekg(5, std::ios::cur));
    EXPECT_EQ(ReadBytes(in, 5), content.substr(45, 5));
    EXPECT_EQ(in.tellg(), 50);
}

TEST(RawFileInputStreamTest, RefillsAcrossItsBuffer) {
    test::TempDir dir;
    const fs::path path = dir / L"large.bin";
    const std::string content = Pattern(200000);
    test::WriteFile(path, content);

    RawFileInputStream in(path.wstring());
    std::string all;
    for (std::string part; !(part = ReadBytes(in, 7000)).empty();) all += part;
    EXPECT_EQ(all, content);
    in.clear();
    ASSERT_TRUE(in.seekg(65530));
    EXPECT_EQ(ReadBytes(in, 100000), content.substr(65530, 100000));
    EXPECT_EQ(in.tellg(), 165530);
    // Backwards inside what was read before.
    ASSERT_TRUE(in.seekg(-100, std::ios::cur));
    EXPECT_EQ(ReadBytes(in, 3), content.substr(165430, 3));
}

TEST(RawFileInputStreamTest, MissingPathStaysFailed) {
    test::TempDir dir;
    const fs::path path = dir / L"missing.bin";
    RawFileInputStream in(path.wstring());
    EXPECT_TRUE(in.fail());
    EXPECT_FALSE(in.IsOpen());
    EXPECT_EQ(in.Handle(), INVALID_HANDLE_VALUE);

    // The file appearing later changes nothing: the stream never opens again.
    test::WriteFile(path, "late");
    in.clear();
    EXPECT_EQ(ReadBytes(in, 4), "");
    in.clear();
    EXPECT_EQ(in.tellg(), -1);
}

TEST(RawFileOutputStreamTest, WritesThroughAndExtendsBeyondTheEnd) {
    test::TempDir dir;
    const fs::path path = dir / L"out.bin";
    test::WriteFile(path, std::string(50, 'x')); // replaced, not appended to
    {
        RawFileOutputStream out(path.wstring());
        ASSERT_TRUE(out) << GetLastError();
        // Nobody else may open it meanwhile.
        EXPECT_FALSE(RawFileInputStream(path.wstring()));

        out << "hello";
        EXPECT_EQ(out.tellp(), 5);
        out.seekp(10);
        out.write("world", 5);
        EXPECT_EQ(out.tellp(), 15);
        out.seekp(-3, std::ios::end);
        out.put('X').put('Y');
        EXPECT_EQ(out.tellp(), 14);
        EXPECT_TRUE(out.flush());
        EXPECT_FALSE(out.seekp(-1, std::ios::beg));
    }
    EXPECT_EQ(test::ReadFile(path), std::string("hello\0\0\0\0\0woXYd", 15));

    RawFileOutputStream nowhere((dir / L"no-such-folder" / L"out.bin").wstring());
    EXPECT_TRUE(nowhere.fail());
    EXPECT_FALSE(nowhere.IsOpen());
}

TEST(ReadWholeFileRawTest, ReadsFilesAndRejectsEverythingElse) {
    test::TempDir dir;
    const std::string content = Pattern(70000);
    test::WriteFile(dir / L"data.bin", content);
    test::WriteFile(dir / L"empty.bin", "");

    const auto data = ReadWholeFileRaw((dir / L"data.bin").wstring());
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(AsString(*data), content);

    const auto empty = ReadWholeFileRaw((dir / L"empty.bin").wstring());
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    EXPECT_FALSE(ReadWholeFileRaw(dir.Path().wstring()).has_value());
    EXPECT_FALSE(ReadWholeFileRaw((dir / L"missing.bin").wstring()).has_value());

    // Readers with read sharing do not get in the way.
    HeldFile reader(dir / L"data.bin", GENERIC_READ, FILE_SHARE_READ);
    EXPECT_TRUE(ReadWholeFileRaw((dir / L"data.bin").wstring()).has_value());
}

TEST(ReadWholeFileRawTest, AnUnreadableFileIsNotHandedOnAsZeros) {
    test::TempDir dir;
    const fs::path path = dir / L"locked.bin";
    test::WriteFile(path, Pattern(64));
    HeldFile locker(path, GENERIC_READ | GENERIC_WRITE, 0);
    EXPECT_FALSE(ReadWholeFileRaw(path.wstring()).has_value());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

BOOL WINAPI ShortReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped) {
    return ReadFile(file, buffer, count > 1 ? count / 2 : count, read, overlapped);
}

BOOL WINAPI FailingReadFile(HANDLE, LPVOID, DWORD, LPDWORD read, LPOVERLAPPED) {
    if (read) *read = 0;
    SetLastError(ERROR_IO_DEVICE);
    return FALSE;
}

TEST(ReadWholeFileRawTest, AShortOrFailedReadIsAFailure) {
    test::TempDir dir;
    const fs::path path = dir / L"data.bin";
    test::WriteFile(path, Pattern(1000));
    {
        OriginalSwap swap(api::ReadFile, reinterpret_cast<const void*>(&ShortReadFile));
        EXPECT_FALSE(ReadWholeFileRaw(path.wstring()).has_value());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
    }
    {
        OriginalSwap swap(api::ReadFile, reinterpret_cast<const void*>(&FailingReadFile));
        EXPECT_FALSE(ReadWholeFileRaw(path.wstring()).has_value());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));
        // The stream reader goes through the same slot: a failed refill is end-of-file.
        RawFileInputStream in(path.wstring());
        ASSERT_TRUE(in);
        EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    }
    EXPECT_TRUE(ReadWholeFileRaw(path.wstring()).has_value());
}

TEST(ReadWholeFileRawTest, RefusesTwoGibibytes) {
    test::TempDir dir;
    const fs::path path = dir / L"huge.bin";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size;
    size.QuadPart = 0x80000000ll; // sparse: costs no disk
    ASSERT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file));
    CloseHandle(file);
    EXPECT_THROW(ReadWholeFileRaw(path.wstring()), std::length_error);
}

TEST(CreateDirectoriesRawTest, CreatesTheChainAndStopsAtAFile) {
    test::TempDir dir;
    const fs::path base = dir.Path();
    fs::create_directory(base / L"a");
    CreateDirectoriesRaw((base / L"a\\b\\c").wstring());
    EXPECT_TRUE(fs::is_directory(base / L"a\\b\\c"));

    test::WriteFile(base / L"x\\b", "file");
    CreateDirectoriesRaw((base / L"x\\b\\c").wstring());
    EXPECT_TRUE(fs::is_regular_file(base / L"x\\b"));

    // Lexically normalised first; mixed separators and a trailing one are fine.
    CreateDirectoriesRaw(base.wstring() + L"\\p\\.\\q\\..\\r/s\\");
    EXPECT_TRUE(fs::is_directory(base / L"p\\r\\s"));
    EXPECT_FALSE(fs::exists(base / L"p\\q"));

    CreateDirectoriesRaw(L""); // nothing to do
}

// Sets the real current directory for the lifetime of the guard.
class CurrentDirectoryGuard {
public:
    CurrentDirectoryGuard() : saved_(fs::current_path()) {}
    ~CurrentDirectoryGuard() { SetCurrentDirectoryW(saved_.c_str()); }

private:
    fs::path saved_;
};

TEST(GetCurrentDirectoryRawTest, ReadsADirectoryOfExactly260Characters) {
    test::TempDir dir;
    CurrentDirectoryGuard guard;
    ASSERT_TRUE(SetCurrentDirectoryW(dir.Path().c_str()));
    EXPECT_EQ(GetCurrentDirectoryRaw(), dir.Path().wstring());

    std::wstring longDir = dir.Path().wstring() + L"\\";
    longDir += std::wstring(260 - longDir.size(), L'l');
    ASSERT_EQ(longDir.size(), 260u);
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + longDir).c_str(), nullptr)) << GetLastError();
    ASSERT_TRUE(SetCurrentDirectoryW(longDir.c_str())) << GetLastError();
    EXPECT_EQ(GetCurrentDirectoryRaw(), longDir);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.Path().c_str()));
    RemoveDirectoryW((L"\\\\?\\" + longDir).c_str());
}

// A current directory that grows between the two calls no longer fits.
DWORD GrowingCalls = 0;
DWORD WINAPI GrowingCurrentDirectory(DWORD size, LPWSTR buffer) {
    const std::wstring dir = L"C:\\" + std::wstring(300 + 10 * GrowingCalls++, L'g');
    if (size <= dir.size()) return static_cast<DWORD>(dir.size() + 1);
    std::copy(dir.begin(), dir.end(), buffer);
    buffer[dir.size()] = L'\0';
    return static_cast<DWORD>(dir.size());
}

TEST(GetCurrentDirectoryRawTest, ADirectoryThatChangesInBetweenIsAbsent) {
    GrowingCalls = 0;
    OriginalSwap swap(api::GetCurrentDirectoryW, reinterpret_cast<const void*>(&GrowingCurrentDirectory));
    EXPECT_FALSE(GetCurrentDirectoryRaw().has_value());
    EXPECT_EQ(GrowingCalls, 2u);
}

} // namespace
} // namespace zempa
