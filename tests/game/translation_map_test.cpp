// The translation file read from a mounted pack into TranslationMap: the
// element rules as one table, the documents that leave the map empty, and
// that a file of the same name on disk is never read.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "game/translation_map.h"
#include "pack_writer.h"
#include "mounted_game_folder.h"

namespace zempa::test {
namespace {

// key -> name|message, in no particular order.
using Expected = std::vector<std::pair<std::string, std::wstring>>;

Expected Contents(const TranslationTable& map) {
    Expected out;
    for (const auto& [key, entry] : map) out.emplace_back(key, entry.Name + L"|" + entry.Message);
    std::sort(out.begin(), out.end());
    return out;
}

void LoadFromPack(const std::string& document) {
    MountedGameFolder folder;
    folder.Mount(folder.Writer().Add(FileEntry(L"base\\transMap.json", document)));
    TranslationMap.clear();
    LoadTranslationMap();
}

struct MapCase {
    const char* Name;
    std::string Document;
    Expected Want;
};

TEST(TranslationMapTest, ElementRules) {
    const std::string zeros(5, '\0');
    const MapCase cases[] = {
        {"array in order, first id wins",
         R"([{"id":"a","trans_message":"one","trans_name":"N"},{"id":"a","trans_message":"two"},{"id":"b","trans_message":"three"}])",
         {{"a", L"N|one"}, {"b", L"|three"}}},
        {"object members by name, not position",
         R"({"z":{"id":"k","trans_message":"from z"},"a":{"id":"k","trans_message":"from a"}})",
         {{"k", L"|from a"}}},
        {"kind rules",
         R"([{"id":"1","trans_message":"m","kind":"message"},{"id":"2","trans_message":"m","kind":"Message"},)"
         R"({"id":"3","trans_message":"m","kind":1},{"id":"4","trans_message":"m"}])",
         {{"1", L"|m"}, {"4", L"|m"}}},
        {"a name that is not a string keeps the element",
         R"([{"id":"n","trans_message":"m","trans_name":5}])", {{"n", L"|m"}}},
        {"line break markers",
         R"([{"id":"br","trans_message":"a{{BR}}{{BR}}b{{BR}c"}])", {{"br", L"|a\n\nb{{BR}c"}}},
        {"byte-order mark, UTF-8 text and trailing zeros",
         "\xEF\xBB\xBF[{\"id\":\"u\",\"trans_message\":\"\xE4\xBD\xA0\xE5\xA5\xBD\",\"trans_name\":\"\xE7\x8E\x8B\"}]" + zeros,
         {{"u", L"\u738B|\u4F60\u597D"}}},
        {"bad elements are skipped",
         R"([1,"x",{"trans_message":"no id"},{"id":2,"trans_message":"m"},{"id":"ok","trans_message":"m"},{"id":"nm"}])",
         {{"ok", L"|m"}}},
        {"ids are case-sensitive bytes",
         R"([{"id":"yst00001.ybn:00000000","trans_message":"x"},{"id":"YST00001.ybn:00000000","trans_message":"y"}])",
         {{"YST00001.ybn:00000000", L"|y"}, {"yst00001.ybn:00000000", L"|x"}}},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.Name);
        LoadFromPack(c.Document);
        Expected want = c.Want;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(Contents(TranslationMap), want);
    }
}

TEST(TranslationMapTest, DocumentsThatGiveAnEmptyMap) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"top-level string", R"("text")"},
        {"top-level number", "42"},
        {"empty file", ""},
        {"only zeros", std::string(64, '\0')},
        {"malformed", R"([{"id":"a","trans_message":"m"})"},
        {"comments", "// note\n[{\"id\":\"a\",\"trans_message\":\"m\"}]"},
        {"invalid UTF-8", "[{\"id\":\"a\",\"trans_message\":\"\xC3\x28\"}]"},
        {"deep nesting", std::string(1000000, '[') + std::string(1000000, ']')},
    };
    for (const auto& [name, document] : cases) {
        SCOPED_TRACE(name);
        TranslationMap.emplace("stale", TranslationEntry{});
        LoadFromPack(document);
        EXPECT_TRUE(TranslationMap.empty());
    }
}

TEST(TranslationMapTest, OnlyThePacksAreRead) {
    MountedGameFolder folder;
    folder.WriteRealFile(L"base\\transMap.json", R"([{"id":"disk","trans_message":"m"}])");
    folder.Mount(folder.Writer().Add(FileEntry(L"base\\other.json", "[]")));
    TranslationMap.clear();
    LoadTranslationMap();
    EXPECT_TRUE(TranslationMap.empty());
    // A directory of that name is no translation file either.
    MountedGameFolder second;
    second.Mount(second.Writer().Add(DirectoryEntry(L"base\\transMap.json")));
    LoadTranslationMap();
    EXPECT_TRUE(TranslationMap.empty());
}

TEST(TranslationMapTest, KeysOfScriptLines) {
    EXPECT_EQ(TranslationKey(1, 0), "yst00001.ybn:00000000");
    EXPECT_EQ(TranslationKey(65535, 0xABCDEF12), "yst65535.ybn:ABCDEF12");
    EXPECT_EQ(TranslationKey(42, 0xFFFFFFFF), "yst00042.ybn:FFFFFFFF");
}

} // namespace
} // namespace zempa::test
