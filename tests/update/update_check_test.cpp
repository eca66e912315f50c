// The update check against manifests served from a loopback server: which
// published versions are announced, what the box says, which release pages
// open, how the system proxy is used, and that hostile servers neither hang
// the check nor fill memory.

#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "local_http_server.h"
#include "test_support.h"
#include "update/http_url.h"
#include "update/manifest_fetch.h"
#include "update/patch_version.h"
#include "update/update_check.h"
#include "update/update_seams.h"

namespace zempa::test {
namespace {

using namespace std::chrono_literals;

// --- Pure rules -------------------------------------------------------------

TEST(PatchVersionTest, ParsesAndOrdersAsTheConversionReads) {
    struct Case {
        const wchar_t* Text;
        bool Valid;
        uint64_t Major, Minor, Patch;
    };
    const Case cases[] = {
        {L"1.2.3", true, 1, 2, 3},
        {L"2.0.0.5", true, 2, 0, 0},            // the fourth part is not looked at
        {L"1.2.3rc1", true, 1, 2, 3},           // trailing text after the digits
        {L" 1. +2.\t3", true, 1, 2, 3},         // leading white space and a plus sign
        {L"18446744073709551615.0.0", true, 18446744073709551615ull, 0, 0},
        {L"18446744073709551616.0.0", false, 0, 0, 0}, // out of range
        {L"1.2", false, 0, 0, 0},
        {L"1..3", false, 0, 0, 0},
        {L"1.2.", false, 0, 0, 0},
        {L"", false, 0, 0, 0},
        {L"a.b.c", false, 0, 0, 0},
        {L"-1.0.0", false, 0, 0, 0}, // would wrap to the largest number
        {L"1. -0.0", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const PatchVersion version = ParsePatchVersion(c.Text);
        EXPECT_EQ(version.Valid, c.Valid) << Narrow(c.Text);
        if (!c.Valid) continue;
        EXPECT_EQ(version.Major, c.Major) << Narrow(c.Text);
        EXPECT_EQ(version.Minor, c.Minor) << Narrow(c.Text);
        EXPECT_EQ(version.Patch, c.Patch) << Narrow(c.Text);
    }
    EXPECT_TRUE(IsLowerVersion(ParsePatchVersion(L"1.2.3"), ParsePatchVersion(L"1.2.10")));
    EXPECT_TRUE(IsLowerVersion(ParsePatchVersion(L"1.9.99"), ParsePatchVersion(L"1.10.0")));
    EXPECT_FALSE(IsLowerVersion(ParsePatchVersion(L"1.2.3"), ParsePatchVersion(L"1.2.3")));
    EXPECT_FALSE(IsLowerVersion(ParsePatchVersion(L"2.0.0"), ParsePatchVersion(L"1.99.99")));
}

TEST(HttpUrlTest, FetchableAndOpenableUrls) {
    struct Case {
        const wchar_t* Url;
        bool Fetchable;
        bool Openable;
    };
    const Case cases[] = {
        {L"http://example.com/m.json", true, true},
        {L"HTTPS://Example.com/r?x=1#top", true, true},
        {L"hTtP://user@example.com:8080/", true, true},
        {L"https://[::1]:443/", true, true},
        {L"example.com/m.json", false, false},
        {L"ftp://example.com/r", false, false},
        {L"file:///C:/Windows/notepad.exe", false, false},
        {L"", false, false},
        {L"http://", true, false},
        {L"https:///path", true, false},
        {L"http://:80/", true, false},
        {L"https://example.com/a\"b", true, false},
        {L"https://example.com/\" --argument", true, false},
        {L"https://example.com/a b", true, false},
        {L"https://example.com/a\tb", true, false},
        {L"https://example.com/a\u3000b", true, false},
        {L"https://example.com/a\x7f", true, false},
        {L"\uff48ttp://example.com/", false, false}, // a full-width letter is no scheme
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsHttpUrl(c.Url), c.Fetchable) << Narrow(c.Url);
        EXPECT_EQ(IsOpenableWebUrl(c.Url), c.Openable) << Narrow(c.Url);
    }
}

TEST(ProxyForUrlTest, SystemProxyTextToProxy) {
    struct Case {
        const char* Text;
        const wchar_t* Url;
        std::optional<std::string> Proxy;
    };
    const Case cases[] = {
        {"", L"http://a/", std::nullopt},
        {";proxy:8080", L"http://a/", std::nullopt},
        {"proxy:8080", L"http://a/", "http://proxy:8080"},
        {"proxy:8080", L"https://a/", "http://proxy:8080"},
        {"proxy:8080;other:3128", L"http://a/", "http://proxy:8080"},
        {"socks5://proxy:1080", L"https://a/", "socks5://proxy:1080"},
        {"http://proxy:8080;other:1", L"http://a/", "http://proxy:8080"},
        {"http=hp:80;https=sp:443", L"http://a/", "http://hp:80"},
        {"http=hp:80;https=sp:443", L"HTTPS://a/", "http://sp:443"},
        {"http=hp:80 https=sp:443", L"https://a/", "http://sp:443"},
        {"https=http://sp:443", L"https://a/", "http://sp:443"},
        {"https=sp:443", L"http://a/", std::nullopt},
        {"ftp=fp:21;socks=sk:1080", L"http://a/", std::nullopt},
        {"http=;https=sp:443", L"http://a/", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProxyForUrl(c.Text, c.Url), c.Proxy) << c.Text << " for " << Narrow(c.Url);
    }
}

// --- The check against served manifests ---------------------------------------

std::optional<std::wstring> ProxyText;
std::vector<std::wstring> OpenedUrls;

std::optional<std::wstring> FakeProxyText() { return ProxyText; }
void RecordOpenUrl(const std::wstring& url) { OpenedUrls.push_back(url); }

class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ProxyText.reset();
        OpenedUrls.clear();
        SetUpdateCheckSeams(UpdateCheckSeams{&FakeProxyText, &RecordOpenUrl});
    }
    void TearDown() override { SetUpdateCheckSeams(RealUpdateCheckSeams()); }

    // One check on this thread, as the update thread runs it.
    static void Check(std::wstring current, std::wstring url) {
        UpdateCheckThreadProc(std::make_unique<UpdateCheckRequest>(UpdateCheckRequest{std::move(current), std::move(url)}));
    }

    static std::string Manifest(const std::string& latest, const std::string& releaseUrl = "https://example.com/r",
                                const std::string& messagesMember = R"("messages":["a","b"],)") {
        return R"({"project":"Tessa CN",)" + messagesMember + R"("latest_version":")" + latest +
               R"(","release_url":")" + releaseUrl + R"("})";
    }

    LocalHttpServer server_;
};

std::wstring OfferText(const std::wstring& current, const std::wstring& latest, const std::wstring& notes) {
    return L"检测到新的补丁版本。\n\n当前版本: " + current + L"\n最新版本: " + latest + L"\n\n" + notes +
           L"\n\n是否打开更新页面？";
}

TEST_F(UpdateCheckTest, AnnouncesOnlyNewerValidVersionsWithTheExactBox) {
    struct Case {
        const char* Name;
        std::wstring Current;
        int Status;
        std::string Body;
        std::optional<std::wstring> Notes; // none: no box
        std::wstring Latest = L"";
    };
    const std::vector<Case> cases = {
        {"same", L"1.2.3", 200, Manifest("1.2.3"), std::nullopt},
        {"numbers-not-text", L"1.2.3", 200, Manifest("1.2.10"), L"a\n\nb", L"1.2.10"},
        {"minor", L"1.9.99", 200, Manifest("1.10.0"), L"a\n\nb", L"1.10.0"},
        {"fourth-part", L"1.2.3", 200, Manifest("2.0.0.5"), L"a\n\nb", L"2.0.0.5"},
        {"two-parts", L"1.2.3", 200, Manifest("2.0"), std::nullopt},
        {"older", L"1.2.3", 200, Manifest("1.2.2"), std::nullopt},
        {"negative-latest", L"1.0.0", 200, Manifest("-1.0.0"), std::nullopt},
        {"installed-kept-as-given", L"01.2.3", 200, Manifest("1.3.0"), L"a\n\nb", L"1.3.0"},
        {"no-messages", L"1.0.0", 200, Manifest("1.0.1", "https://e/r", ""), L"", L"1.0.1"},
        {"null-messages", L"1.0.0", 200, Manifest("1.0.1", "https://e/r", R"("messages":null,)"), L"", L"1.0.1"},
        {"one-message", L"1.0.0", 200, Manifest("1.0.1", "https://e/r", R"("messages":"only",)"), L"only", L"1.0.1"},
        {"object-messages", L"1.0.0", 200, Manifest("1.0.1", "https://e/r", R"("messages":{"x":"v1","y":"v2"},)"),
         L"v1\n\nv2", L"1.0.1"},
        {"number-messages", L"1.0.0", 200, Manifest("1.0.1", "https://e/r", R"("messages":5,)"), L"无更新信息",
         L"1.0.1"},
        {"mixed-messages", L"1.0.0", 200, Manifest("1.0.1", "https://e/r", R"("messages":["a",1],)"), L"无更新信息",
         L"1.0.1"},
        {"utf8-messages", L"1.0.0", 200, Manifest("1.0.1", "https://e/r", R"("messages":["修复\u3000问题"],)"),
         L"修复\u3000问题", L"1.0.1"},
        {"no-project", L"1.0.0", 200, R"({"latest_version":"9.0.0","release_url":""})", std::nullopt},
        {"empty-project", L"1.0.0", 200, R"({"project":"","latest_version":"9.0.0","release_url":""})", std::nullopt},
        {"number-project", L"1.0.0", 200, R"({"project":1,"latest_version":"9.0.0","release_url":""})", std::nullopt},
        {"no-latest", L"1.0.0", 200, R"({"project":"p","release_url":""})", std::nullopt},
        {"number-latest", L"1.0.0", 200, R"({"project":"p","latest_version":9,"release_url":""})", std::nullopt},
        {"no-release-url", L"1.0.0", 200, R"({"project":"p","latest_version":"9.0.0"})", std::nullopt},
        {"number-release-url", L"1.0.0", 200, R"({"project":"p","latest_version":"9.0.0","release_url":0})",
         std::nullopt},
        {"array-root", L"1.0.0", 200, R"([{"project":"p","latest_version":"9.0.0","release_url":""}])", std::nullopt},
        {"comment", L"1.0.0", 200, "// c\n" + Manifest("9.0.0"), std::nullopt},
        {"empty-body", L"1.0.0", 200, "", std::nullopt},
        {"not-found", L"1.0.0", 404, Manifest("9.0.0"), std::nullopt},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string path = "/m" + std::to_string(i);
        HttpReply reply;
        reply.Status = c.Status;
        reply.Body = c.Body;
        server_.Serve(path, reply);
        MessageBoxCapture boxes(IDNO);
        Check(c.Current, server_.WideUrl(path));
        const auto shown = boxes.Boxes();
        // A 404 is tried once more without proxy; every other case ends with the first answer.
        EXPECT_EQ(server_.RequestsFor(path).size(), c.Status == 200 ? 1u : 2u) << c.Name;
        if (!c.Notes) {
            EXPECT_TRUE(shown.empty()) << c.Name;
            continue;
        }
        ASSERT_EQ(shown.size(), 1u) << c.Name;
        EXPECT_EQ(shown[0].Text, OfferText(c.Current, c.Latest, *c.Notes)) << c.Name;
        EXPECT_EQ(shown[0].Caption, L"Tessa CN\u3000|\u3000补丁更新") << c.Name;
        EXPECT_EQ(shown[0].Flags, 0x50044u) << c.Name;
    }
    EXPECT_TRUE(OpenedUrls.empty());
    for (const HttpRequestRecord& request : server_.Requests()) {
        EXPECT_EQ(request.Method, "GET");
        EXPECT_EQ(request.UserAgent, "ZEMPA PatchUpdate/1.0");
    }
}

TEST_F(UpdateCheckTest, NoRequestWithoutAValidVersionOrAnHttpManifestUrl) {
    server_.Serve("/m", HttpReply{200, Manifest("9.0.0")});
    MessageBoxCapture boxes(IDNO);
    Check(L"1.2", server_.WideUrl("/m"));
    Check(L"-1.0.0", server_.WideUrl("/m"));
    Check(L"", server_.WideUrl("/m"));
    Check(L"1.0.0", L"127.0.0.1:" + std::to_wstring(server_.Port()) + L"/m");
    EXPECT_EQ(server_.Connections(), 0u);
    EXPECT_TRUE(boxes.Boxes().empty());
    // The scheme in any letter case is fetched.
    Check(L"1.0.0", L"HTTP" + server_.WideUrl("/m").substr(4));
    EXPECT_EQ(server_.RequestsFor("/m").size(), 1u);
    EXPECT_EQ(boxes.Boxes().size(), 1u);
}

TEST_F(UpdateCheckTest, YesOpensOnlyAWebPageFitForTheBrowserUnchanged) {
    struct Case {
        const char* ReleaseUrl;
        bool Opens;
    };
    const Case cases[] = {
        {"https://example.com/release?v=2&x=%22", true},
        {"HTTP://Example.com/Release", true},
        {"ftp://example.com/r", false},
        {"", false},
        {"file:///C:/Windows/System32/calc.exe", false},
        {"https://example.com/a\\\" --new-window", false},
        {"https://example.com/a b", false},
        {"http://", false},
        {"calc.exe", false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string path = "/r" + std::to_string(i);
        server_.Serve(path, HttpReply{200, Manifest("2.0.0", cases[i].ReleaseUrl)});
        OpenedUrls.clear();
        {
            MessageBoxCapture boxes(IDYES);
            Check(L"1.0.0", server_.WideUrl(path));
            ASSERT_EQ(boxes.Boxes().size(), 1u) << cases[i].ReleaseUrl;
        }
        if (!cases[i].Opens) {
            EXPECT_TRUE(OpenedUrls.empty()) << cases[i].ReleaseUrl;
            continue;
        }
        ASSERT_EQ(OpenedUrls.size(), 1u) << cases[i].ReleaseUrl;
        EXPECT_EQ(Narrow(OpenedUrls[0]), cases[i].ReleaseUrl);
    }
    // No answers nothing.
    OpenedUrls.clear();
    MessageBoxCapture boxes(IDNO);
    Check(L"1.0.0", server_.WideUrl("/r0"));
    EXPECT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_TRUE(OpenedUrls.empty());
}

TEST_F(UpdateCheckTest, RedirectsStayOnHttp) {
    server_.Serve("/final", HttpReply{200, Manifest("2.0.0")});
    server_.Serve("/moved", HttpReply{302, "", {"Location: /final"}});
    server_.Serve("/to-file", HttpReply{302, "", {"Location: file:///C:/windows/win.ini"}});
    server_.Serve("/to-ftp", HttpReply{301, "", {"Location: ftp://127.0.0.1/m"}});
    MessageBoxCapture boxes(IDNO);
    Check(L"1.0.0", server_.WideUrl("/moved"));
    EXPECT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(server_.RequestsFor("/final").size(), 1u);
    Check(L"1.0.0", server_.WideUrl("/to-file"));
    Check(L"1.0.0", server_.WideUrl("/to-ftp"));
    EXPECT_EQ(boxes.Boxes().size(), 1u);
}

TEST_F(UpdateCheckTest, HttpsToAPlainPortEndsQuietly) {
    server_.Serve("/m", HttpReply{200, Manifest("2.0.0")});
    MessageBoxCapture boxes(IDNO);
    const auto start = std::chrono::steady_clock::now();
    Check(L"1.0.0", L"https://127.0.0.1:" + std::to_wstring(server_.Port()) + L"/m");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_TRUE(server_.Requests().empty()); // no plain request was ever made
}

TEST_F(UpdateCheckTest, SystemProxyFirstThenDirect) {
    server_.Serve("/m", HttpReply{200, Manifest("2.0.0")});
    MessageBoxCapture boxes(IDNO);

    // The server is its own proxy: a request through it names the whole URL.
    ProxyText = L"127.0.0.1:" + std::to_wstring(server_.Port());
    Check(L"1.0.0", server_.WideUrl("/m"));
    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Target, server_.Url("/m"));

    // A proxy list naming another scheme only: direct.
    ProxyText = L"https=127.0.0.1:" + std::to_wstring(ClosedLocalPort());
    Check(L"1.0.0", server_.WideUrl("/m"));
    requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Target, "/m");

    // A proxy nobody answers at: the direct GET follows.
    ProxyText = L"127.0.0.1:" + std::to_wstring(ClosedLocalPort());
    Check(L"1.0.0", server_.WideUrl("/m"));
    requests = server_.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].Target, "/m");
    EXPECT_EQ(boxes.Boxes().size(), 3u);
}

// The most private memory the process ever committed.
size_t PeakPrivateBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters.PeakPagefileUsage;
}

TEST_F(UpdateCheckTest, HostileServersEndTheCheckWithinItsTimeOutsAndWithFlatMemory) {
    HttpReply silent;
    silent.Type = HttpReply::Kind::Silent;
    HttpReply trickle;
    trickle.Type = HttpReply::Kind::Trickle;
    HttpReply huge;
    huge.Type = HttpReply::Kind::Huge;
    huge.HugeBytes = 50ull << 20;
    server_.Serve("/silent", silent);
    server_.Serve("/trickle", trickle);
    server_.Serve("/huge", huge);
    HttpReply justOver{200, std::string(ManifestBodyLimit + 1, ' ') + Manifest("2.0.0")};
    server_.Serve("/over", justOver);
    server_.Serve("/at-limit", HttpReply{200, std::string(ManifestBodyLimit - Manifest("2.0.0").size(), ' ') +
                                                   Manifest("2.0.0")});

    MessageBoxCapture boxes(IDNO);
    const size_t before = PeakPrivateBytes();
    // The slow ones side by side: each takes its two total time-outs.
    std::vector<std::chrono::steady_clock::duration> took(2);
    std::vector<std::thread> slow;
    for (size_t i = 0; i < 2; ++i) {
        slow.emplace_back([&, i] {
            const auto start = std::chrono::steady_clock::now();
            Check(L"1.0.0", server_.WideUrl(i == 0 ? "/silent" : "/trickle"));
            took[i] = std::chrono::steady_clock::now() - start;
        });
    }
    Check(L"1.0.0", server_.WideUrl("/huge"));
    Check(L"1.0.0", server_.WideUrl("/over"));
    const size_t after = PeakPrivateBytes();
    for (std::thread& thread : slow) thread.join();

    EXPECT_LT(after, before + (16u << 20)) << "before " << before << " after " << after;
    for (const auto& duration : took) {
        EXPECT_GE(duration, 15s);
        EXPECT_LT(duration, 20s);
    }
    EXPECT_EQ(server_.RequestsFor("/silent").size(), 2u);
    EXPECT_EQ(server_.RequestsFor("/huge").size(), 2u);
    EXPECT_TRUE(boxes.Boxes().empty());

    // A manifest padded up to the limit is still one.
    Check(L"1.0.0", server_.WideUrl("/at-limit"));
    EXPECT_EQ(boxes.Boxes().size(), 1u);
}

} // namespace
} // namespace zempa::test
