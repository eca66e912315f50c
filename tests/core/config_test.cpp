#include "core/config.h"

#include "core/message_box.h"
#include "core/project_paths.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zempa {
namespace {

using test::CapturedBox;
using test::MessageBoxCapture;

std::wstring ConvertErrorText(const std::wstring& text, int code) {
    return L"Failed to convert ini value " + text + L" to type: " + std::to_wstring(code);
}

void ExpectErrorBoxes(const std::vector<CapturedBox>& boxes, const std::vector<std::wstring>& texts,
                      std::wstring_view caption) {
    ASSERT_EQ(boxes.size(), texts.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i].Caption, caption);
        EXPECT_EQ(boxes[i].Text, texts[i]);
        EXPECT_EQ(boxes[i].Flags & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
    }
}

// A case converts to Expected, or (nullopt) fails with the conversion box and
// leaves the destination at Before.
template <IniValueType T>
struct ConversionCase {
    const wchar_t* Text;
    std::optional<typename IniDestination<T>::Type> Expected;
    typename IniDestination<T>::Type Before{};
};

template <IniValueType T>
void CheckConversions(const std::vector<ConversionCase<T>>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(test::Narrow(std::wstring(L"text: [") + c.Text + L"]"));
        MessageBoxCapture capture;
        auto value = c.Before;
        ConvertIniValue(c.Text, MakeIniTarget<T>(value));
        if (c.Expected) {
            EXPECT_EQ(value, *c.Expected);
            EXPECT_TRUE(capture.Boxes().empty());
        } else {
            EXPECT_EQ(value, c.Before);
            ExpectErrorBoxes(capture.Boxes(), {ConvertErrorText(c.Text, static_cast<int>(T))}, CaptionTError);
        }
    }
}

TEST(ConvertIniValue, Bool) {
    CheckConversions<IniValueType::Bool>({
        {L"True", true}, {L"true", true}, {L"t", true}, {L"Yes", true}, {L"y", true}, {L"1", true},
        {L"1abc", true}, {L"TRUE", true},
        {L"False", false, true}, {L"0", false, true}, {L"no", false, true}, {L"on", false, true},
        {L"", false, true}, {L" true", false, true},
    });
}

TEST(ConvertIniValue, Int32) {
    CheckConversions<IniValueType::Int32>({
        {L"42", 42}, {L" 42", 42}, {L"42 ", 42}, {L"+7", 7}, {L"-13", -13}, {L"0x10", 0}, {L"12abc", 12},
        {L"2147483647", 2147483647}, {L"-2147483648", std::numeric_limits<int32_t>::min()},
        {L"2147483648", std::nullopt, 5}, {L"-2147483649", std::nullopt, 5},
        {L"", std::nullopt, 5}, {L"abc", std::nullopt, 5}, {L"-", std::nullopt, 5},
    });
}

TEST(ConvertIniValue, UInt32) {
    CheckConversions<IniValueType::UInt32>({
        {L"932", 932u}, {L"4294967295", 4294967295u}, {L"-1", 4294967295u}, {L"-2", 4294967294u},
        {L"4294967296", std::nullopt, 7u}, {L"", std::nullopt, 7u}, {L"cp932", std::nullopt, 7u},
    });
}

TEST(ConvertIniValue, UInt64) {
    CheckConversions<IniValueType::UInt64>({
        {L"18446744073709551615", std::numeric_limits<uint64_t>::max()},
        {L"-1", std::numeric_limits<uint64_t>::max()},
        {L"4294967296", 4294967296ull},
        {L"18446744073709551616", std::nullopt, 9ull}, {L"", std::nullopt, 9ull}, {L"x1", std::nullopt, 9ull},
    });
}

TEST(ConvertIniValue, Float) {
    CheckConversions<IniValueType::Float>({
        {L"22.0", 22.0f}, {L" 1.5", 1.5f}, {L"-2.5e1", -25.0f}, {L"7", 7.0f}, {L"0.25px", 0.25f},
        {L"1e39", std::nullopt, 3.0f}, {L"-1e39", std::nullopt, 3.0f},
        {L"", std::nullopt, 3.0f}, {L"abc", std::nullopt, 3.0f},
    });
}

TEST(ConvertIniValue, WString) {
    CheckConversions<IniValueType::WString>({
        {L"微软雅黑", L"微软雅黑", L"old"}, {L"", L"", L"old"}, {L"a b ", L"a b ", L"old"},
    });
}

TEST(ConvertIniValue, RgbNeverFails) {
    CheckConversions<IniValueType::Rgb>({
        {L"255,128,0", 0x80FFu, 0xDEADBEEFu}, {L"255", 255u, 0xDEADBEEFu}, {L"1,2", 0x201u, 0xDEADBEEFu},
        {L"255,73,163", 0xA349FFu, 0xDEADBEEFu}, {L"300,0,0", 44u, 0xDEADBEEFu},
        {L"0,0,256", 0u, 0xDEADBEEFu}, {L"-1,0,0", 0xFFu, 0xDEADBEEFu}, {L"abc", 0u, 0xDEADBEEFu},
        {L"", 0u, 0xDEADBEEFu}, {L"10,x,30", 10u, 0xDEADBEEFu},
    });
}

TEST(ConvertIniValue, HotKeyCombo) {
    struct Case {
        const wchar_t* Text;
        HotKeyList Expected;
        std::vector<std::wstring> UnknownTokens;
    };
    const Case cases[] = {
        {L"Ctrl+Shift+F1", {0x11, 0x10, 0x70}, {}},
        {L"ALT+F", {0x12, 0x46}, {}},
        {L"ctrl+x+x", {0x11, 0x58, 0x58}, {}},
        {L"f12+0+9+backspace+delete+esc", {0x7B, 0x30, 0x39, 0x08, 0x2E, 0x1B}, {}},
        {L"ctrl+", {0x11}, {L""}},
        {L"+a", {0x41}, {L""}},
        {L"a++b", {0x41, 0x42}, {L""}},
        {L"numpad1", {}, {L"numpad1"}},
        {L"Alt + F", {}, {L"alt ", L" f"}},
        {L"Home+A", {0x41}, {L"home"}},
        {L"ÄLT+a", {0x41}, {L"Ält"}},
        {L"", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(test::Narrow(std::wstring(L"text: [") + c.Text + L"]"));
        MessageBoxCapture capture;
        HotKeyList keys{1, 2, 3};
        ConvertIniValue(c.Text, MakeIniTarget<IniValueType::HotKeyCombo>(keys));
        EXPECT_EQ(keys, c.Expected);
        std::vector<std::wstring> texts;
        for (const std::wstring& token : c.UnknownTokens) texts.push_back(L"Invaild key: " + token);
        ExpectErrorBoxes(capture.Boxes(), texts, CaptionTError);
    }
}

TEST(HotKeyNameTable, NamesAndCodes) {
    std::vector<std::wstring_view> seen;
    for (const HotKeyName& row : HotKeyNameTable) {
        for (wchar_t c : row.Name) EXPECT_FALSE(c >= L'A' && c <= L'Z') << test::Narrow(std::wstring(row.Name));
        EXPECT_EQ(std::count(seen.begin(), seen.end(), row.Name), 0);
        seen.push_back(row.Name);
        EXPECT_EQ(FindHotKey(row.Name), row.VirtualKey);
    }
    EXPECT_EQ(HotKeyNameTable.front().Name, L"f1");
    EXPECT_EQ(HotKeyNameTable[12].Name, L"a");
    EXPECT_EQ(HotKeyNameTable[38].Name, L"0");
    EXPECT_EQ(HotKeyNameTable[48].Name, L"ctrl");
    EXPECT_EQ(HotKeyNameTable.back().Name, L"down");
    const std::pair<const wchar_t*, int32_t> codes[] = {
        {L"f10", 0x79}, {L"z", 0x5A}, {L"5", 0x35}, {L"shift", 0x10}, {L"alt", 0x12}, {L"space", 0x20},
        {L"enter", 0x0D}, {L"tab", 0x09}, {L"left", 0x25}, {L"right", 0x27}, {L"up", 0x26}, {L"down", 0x28},
    };
    for (const auto& [name, code] : codes) EXPECT_EQ(FindHotKey(name), code) << test::Narrow(name);
    for (const wchar_t* unknown : {L"F1", L"home", L"end", L"win", L"numpad0", L"insert", L",", L""})
        EXPECT_EQ(FindHotKey(unknown), std::nullopt) << test::Narrow(unknown);
}

TEST(ParseRgbText, LeavesUnreadComponents) {
    int32_t red = -5, green = -6, blue = -7;
    ParseRgbText(L"12", red, green, blue);
    EXPECT_EQ(red, 12);
    EXPECT_EQ(green, -6);
    EXPECT_EQ(blue, -7);
}

TEST(FormatIniConvertError, Text) {
    EXPECT_EQ(FormatIniConvertError(L"abc", 1), L"Failed to convert ini value abc to type: 1");
}

class ConfigFileTest : public ::testing::Test {
protected:
    void TearDown() override { ConfigIni.reset(); }

    std::wstring WriteIni(const std::string& bytes) {
        std::filesystem::path path = dir_ / L"settings.ini";
        test::WriteFile(path, bytes);
        return path.wstring();
    }

    test::TempDir dir_{L"zempa-config"};
};

TEST_F(ConfigFileTest, MissingOrUnopenableFileKeepsBuiltInValues) {
    const std::wstring paths[] = {(dir_ / L"absent.ini").wstring(), dir_.Path().wstring()};
    for (const std::wstring& path : paths) {
        SCOPED_TRACE(test::Narrow(path));
        LoadConfigIni(WriteIni("[Advanced]\nIatHookEnabled=True\n"));
        ASSERT_NE(ConfigIni, nullptr);

        MessageBoxCapture capture;
        LoadConfigIni(path);
        EXPECT_EQ(ConfigIni, nullptr);
        ExpectErrorBoxes(capture.Boxes(), {L"读取 ini 配置文件失败，请检查文件完整性与合法性！"}, CaptionDmError);

        bool iatHooks = false;
        int32_t backend = 1;
        bool internalFont = true;
        std::wstring timezone = L"built-in";
        ReadConfigValue(config_keys::IatHookEnabled, iatHooks);
        ReadConfigValue(config_keys::MemoryModuleBackend, backend);
        ReadConfigValue(config_keys::ForceUseInternalFont, internalFont);
        ReadConfigValue(config_keys::TimezoneId, timezone);
        EXPECT_FALSE(iatHooks);
        EXPECT_EQ(backend, 1);
        EXPECT_TRUE(internalFont);
        EXPECT_EQ(timezone, L"built-in");
        EXPECT_EQ(capture.Boxes().size(), 1u);
    }
}

TEST_F(ConfigFileTest, EmptyFileReadsDefaults) {
    for (const std::string bytes : {"", "\xEF\xBB\xBF"}) {
        MessageBoxCapture capture;
        LoadConfigIni(WriteIni(bytes));
        ASSERT_NE(ConfigIni, nullptr);
        bool iatHooks = false;
        bool changeLocale = true;
        uint32_t codePage = 0;
        std::wstring timezone;
        ReadConfigValue(config_keys::IatHookEnabled, iatHooks);
        ReadConfigValue(config_keys::ChangeLocale, changeLocale);
        ReadConfigValue(config_keys::AnsiCodePage, codePage);
        ReadConfigValue(config_keys::TimezoneId, timezone);
        EXPECT_TRUE(iatHooks);
        EXPECT_FALSE(changeLocale);
        EXPECT_EQ(codePage, 932u);
        EXPECT_EQ(timezone, L"Tokyo Standard Time");
        EXPECT_TRUE(capture.Boxes().empty());
    }
}

TEST_F(ConfigFileTest, EmptyValueIsReadNotDefaulted) {
    LoadConfigIni(WriteIni("[Advanced]\r\nIatHookEnabled=\r\nMemoryModuleBackend=\r\nSubWindowBackend = 3 \r\n"
                           "[Game]\r\nTimezoneId=China Standard Time\r\n"));
    ASSERT_NE(ConfigIni, nullptr);
    MessageBoxCapture capture;

    bool iatHooks = true;
    ReadConfigValue(config_keys::IatHookEnabled, iatHooks);
    EXPECT_FALSE(iatHooks);

    int32_t backend = 1;
    ReadConfigValue(config_keys::MemoryModuleBackend, backend);
    EXPECT_EQ(backend, 1);
    ExpectErrorBoxes(capture.Boxes(), {ConvertErrorText(L"", 1)}, CaptionTError);

    int32_t subWindowBackend = 1;
    ReadConfigValue(config_keys::SubWindowBackend, subWindowBackend);
    EXPECT_EQ(subWindowBackend, 3);

    std::wstring timezone;
    ReadConfigValue(config_keys::TimezoneId, timezone);
    EXPECT_EQ(timezone, L"China Standard Time");

    // A key or section the file lacks reads the default text.
    uint32_t localeId = 0;
    bool enableSubWindow = false;
    ReadConfigValue(config_keys::LocaleId, localeId);
    ReadConfigValue(config_keys::EnableSubWindow, enableSubWindow);
    EXPECT_EQ(localeId, 1041u);
    EXPECT_TRUE(enableSubWindow);
    EXPECT_EQ(capture.Boxes().size(), 1u);
}

TEST_F(ConfigFileTest, NamesMatchInAnyLetterCase) {
    LoadConfigIni(WriteIni("[advanced]\nIATHOOKENABLED=false\nmemorymodulebackend=3\n[GAME]\nChangelocale=yes\n"));
    ASSERT_NE(ConfigIni, nullptr);
    bool iatHooks = true;
    int32_t backend = 1;
    bool changeLocale = false;
    ReadConfigValue(config_keys::IatHookEnabled, iatHooks);
    ReadConfigValue(config_keys::MemoryModuleBackend, backend);
    ReadConfigValue(config_keys::ChangeLocale, changeLocale);
    EXPECT_FALSE(iatHooks);
    EXPECT_EQ(backend, 3);
    EXPECT_TRUE(changeLocale);
}

TEST_F(ConfigFileTest, Utf8WithByteOrderMarkAndChineseNames) {
    LoadConfigIni(WriteIni("\xEF\xBB\xBF[Advanced]\r\n使用应用程序管理DPI缩放=True\r\n"
                           "[Settings]\r\n启用窗口=0\r\n"
                           "[Colors]\r\n文本颜色=255,73,163\r\n"
                           "[HotKey]\r\n隐藏/呼出文本窗口=Alt+F\r\n"
                           "[Font]\r\n字体名称=黑体\r\n"));
    ASSERT_NE(ConfigIni, nullptr);
    MessageBoxCapture capture;

    bool dpi = false;
    bool enableSubWindow = true;
    ReadConfigValue(config_keys::AppManagedDpiScaling, dpi);
    ReadConfigValue(config_keys::EnableSubWindow, enableSubWindow);
    EXPECT_TRUE(dpi);
    EXPECT_FALSE(enableSubWindow);

    uint32_t colour = 0;
    HotKeyList toggle;
    std::wstring face;
    ReadConfigValue(*ConfigIni, L"Colors", L"文本颜色", L"0,0,0", MakeIniTarget<IniValueType::Rgb>(colour));
    ReadConfigValue(*ConfigIni, L"HotKey", L"隐藏/呼出文本窗口", L"", MakeIniTarget<IniValueType::HotKeyCombo>(toggle));
    ReadConfigValue(L"Font", L"字体名称", L"微软雅黑", MakeIniTarget<IniValueType::WString>(face));
    EXPECT_EQ(colour, 0xA349FFu);
    EXPECT_EQ(toggle, (HotKeyList{0x12, 0x46}));
    EXPECT_EQ(face, L"黑体");
    EXPECT_TRUE(capture.Boxes().empty());
}

TEST_F(ConfigFileTest, DefaultPathIsTheProjectIniInTheCurrentFolder) {
    test::WriteFile(dir_ / IniPath, "[Advanced]\nMemoryModuleBackend=2\n");
    wchar_t previous[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previous);
    SetCurrentDirectoryW(dir_.Path().c_str());
    MessageBoxCapture capture;
    LoadConfigIni();
    SetCurrentDirectoryW(previous);

    ASSERT_NE(ConfigIni, nullptr);
    int32_t backend = 1;
    ReadConfigValue(config_keys::MemoryModuleBackend, backend);
    EXPECT_EQ(backend, 2);
    EXPECT_TRUE(capture.Boxes().empty());
}

TEST_F(ConfigFileTest, LoadConfigDocumentIsIndependentOfConfigIni) {
    std::wstring path = WriteIni("[Settings]\nDebug=1\n");
    std::unique_ptr<ConfigDocument> own = LoadConfigDocument(path);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(ConfigIni, nullptr);
    bool debug = false;
    ReadConfigValue(*own, L"settings", L"debug", L"False", MakeIniTarget<IniValueType::Bool>(debug));
    EXPECT_TRUE(debug);

    MessageBoxCapture capture;
    EXPECT_EQ(LoadConfigDocument((dir_ / L"absent.ini").wstring()), nullptr);
    EXPECT_TRUE(capture.Boxes().empty());
}

} // namespace
} // namespace zempa
