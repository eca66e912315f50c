#include "overlay_game.h"

#include "pack_signer.h"
#include "pack_writer.h"

namespace zempa::test {

namespace {

const char TranslationDocument[] = R"([
  {"id":"yst00001.ybn:00000000","trans_name":"莉娜","trans_message":"早上好，今天也很冷呢。"}
])";

} // namespace

std::unique_ptr<GameFolder> MakeTranslatedGame(const std::string& ini) {
    GameFolderOptions options;
    options.Ini = ini;
    options.Folders = {"tessavarinoli_cn/Resource"};
    auto game = std::make_unique<GameFolder>(options);
    const PackKeys keys = PackKeys::FromModules((*game / L"winmm.dll").wstring(), game->ExePath().wstring());
    WriteSignedPack(PackWriter(keys, NameMode::PlainNames).Add(PlainEntry(L"base\\transMap.json", TranslationDocument)),
                    *game / L"tessavarinoli_cn" / L"Resource" / L"tessavarinoli_cn_1.pswj");
    return game;
}

PixelCount PixelsOf(const GameEvent& pixels, std::string_view rgb) {
    PixelCount count;
    for (const std::string& field : pixels.Fields) {
        // RRGGBB:count:first row:last row
        if (field.size() <= rgb.size() || field.compare(0, rgb.size(), rgb) != 0 || field[rgb.size()] != ':') continue;
        const size_t first = field.find(':', rgb.size() + 1);
        const size_t second = field.find(':', first + 1);
        if (second == std::string::npos) return count;
        count.Count = std::stol(field.substr(rgb.size() + 1, first - rgb.size() - 1));
        if (count.Count > 0) {
            count.FirstRow = std::stol(field.substr(first + 1, second - first - 1));
            count.LastRow = std::stol(field.substr(second + 1));
        }
        return count;
    }
    return count;
}

} // namespace zempa::test
