// The marker files: their digest input, the UTC minute stamp, and writing and
// verifying them on disk.

#include <gtest/gtest.h>

#include <windows.h>

#include <botan/hash.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "signvideo/watched_marker.h"
#include "signvideo/wmi_session.h"
#include "test_support.h"

namespace zempa::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Blake2bOfUtf16(const std::wstring& text) {
    std::vector<uint8_t> bytes;
    for (wchar_t unit : text) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    auto hash = Botan::HashFunction::create_or_throw("BLAKE2b(512)");
    hash->update(bytes);
    const auto digest = hash->final();
    return {digest.begin(), digest.end()};
}

std::vector<uint8_t> AsVector(const Botan::secure_vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(MinuteStampTest, FormatsTheUtcMinute) {
    using namespace std::chrono;
    struct Case {
        system_clock::time_point Time;
        const wchar_t* Stamp;
    };
    const Case cases[] = {
        {sys_days{1970y / 1 / 1}, L"_1970-01-01 00:00"},
        {sys_days{2024y / 2 / 29} + 23h + 59min + 59s + 999ms, L"_2024-02-29 23:59"},
        {sys_days{2026y / 12 / 17} + 9h + 5min, L"_2026-12-17 09:05"},
        {sys_days{2026y / 12 / 31} + 23h + 59min + 60s, L"_2027-01-01 00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(MinuteStamp(c.Time), c.Stamp);
}

TEST(WatchedDigestTest, UnboundDigestIsTheKeyTagTailAndTextInUtf16) {
    const std::wstring text = L"tessavarinoli_cn_2026-12-17 09:05";
    const auto digest = ComputeWatchedDigest(text, false);
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(AsVector(*digest), Blake2bOfUtf16(std::wstring(MarkerKeyTag.substr(1)) + text));
    // A character outside ASCII goes in as its UTF-16 code unit.
    EXPECT_EQ(AsVector(*ComputeWatchedDigest(L"签名", false)),
              Blake2bOfUtf16(std::wstring(MarkerKeyTag.substr(1)) + L"签名"));
}

TEST(WatchedDigestTest, MachineBoundDigestLeadsWithTheThreeIdentifiers) {
    std::wstring identifiers;
    {
        const WmiSession session;
        for (const auto& [cls, property] : {std::pair{L"Win32_BaseBoard", L"SerialNumber"},
                                            std::pair{L"Win32_ComputerSystemProduct", L"UUID"},
                                            std::pair{L"Win32_Processor", L"ProcessorId"}}) {
            const auto value = QueryWmiString(session, cls, property);
            ASSERT_TRUE(value.has_value()) << Narrow(cls);
            identifiers += *value;
        }
    }
    const std::wstring text = L"tessavarinoli_cn" + std::wstring(BuildDateTag);
    const auto digest = ComputeWatchedDigest(text, true);
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(AsVector(*digest), Blake2bOfUtf16(identifiers + std::wstring(MarkerKeyTag) + text));
    EXPECT_NE(AsVector(*digest), AsVector(*ComputeWatchedDigest(text, false)));
}

class MarkerFileTest : public ::testing::Test {
protected:
    std::wstring Path(const wchar_t* relative) const { return (dir_ / relative).wstring(); }
    TempDir dir_{L"zmark"};
};

TEST_F(MarkerFileTest, WrittenMarkerVerifiesOnlyForItsTextAndBinding) {
    const std::wstring path = Path(L"a\\b\\marker.bin"); // folders made on the way
    WriteWatchedMarker(path, L"text_1", false);
    ASSERT_EQ(ReadFile(path).size(), 64u);
    EXPECT_TRUE(VerifyWatchedMarker(path, L"text_1", false));
    EXPECT_FALSE(VerifyWatchedMarker(path, L"text_2", false));
    EXPECT_FALSE(VerifyWatchedMarker(path, L"text_1", true));

    WriteWatchedMarker(path, L"text_1", true); // replaces the file
    ASSERT_EQ(ReadFile(path).size(), 64u);
    EXPECT_TRUE(VerifyWatchedMarker(path, L"text_1", true));
    EXPECT_FALSE(VerifyWatchedMarker(path, L"text_1", false));
}

TEST_F(MarkerFileTest, OtherContentDoesNotVerify) {
    const std::wstring path = Path(L"marker.bin");
    const auto digest = ComputeWatchedDigest(L"text", false);
    const std::string bytes(digest->begin(), digest->end());
    const std::string contents[] = {bytes.substr(0, 63), bytes + "x", "", std::string(64, '\0'),
                                    bytes.substr(0, 63) + static_cast<char>(bytes[63] ^ 1)};
    for (const std::string& content : contents) {
        WriteFile(path, content);
        EXPECT_FALSE(VerifyWatchedMarker(path, L"text", false)) << content.size();
    }
    WriteFile(path, bytes);
    EXPECT_TRUE(VerifyWatchedMarker(path, L"text", false));
    EXPECT_FALSE(VerifyWatchedMarker(Path(L"missing.bin"), L"text", false));
}

TEST_F(MarkerFileTest, AnUnwritableMarkerShowsItsBoxAndGoesOn) {
    const std::wstring path = Path(L"marker.bin");
    fs::create_directories(path); // a folder where the file belongs
    MessageBoxCapture boxes;
    WriteWatchedMarker(path, L"text", false);
    EXPECT_FALSE(VerifyWatchedMarker(path, L"text", false));
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Caption, L"T-ERROR");
    EXPECT_EQ(shown[0].Flags, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(shown[0].Text, L"签名写入失败，可能需要以管理员身份运行或反馈该问题");
}

} // namespace
} // namespace zempa::test
