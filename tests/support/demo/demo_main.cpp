// zempa_demo.exe <report file>
//
// Builds a game folder with the stand-in game and the built winmm.dll, writes
// two packs into its localisation folder with the test-side pack writer
// (keys taken from the built modules, as a real mount derives them), runs
// the game over them and writes, in UTF-8, what the game saw.

#include <windows.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "demo_report.h"
#include "game_folder.h"
#include "pack_signer.h"
#include "pack_writer.h"
#include "tiny_font.h"

namespace {

namespace fs = std::filesystem;
using namespace zempa;
using namespace zempa::test;
using namespace zempa::demo;

constexpr wchar_t PackOne[] = L"tessavarinoli_cn_1.pswj";
constexpr wchar_t PackTwo[] = L"tessavarinoli_cn_2.pswj";

// The translation of each script line the demo's game shows, by line key.
constexpr char TranslationDocument[] = R"([
  {"id":"yst00001.ybn:00000000","trans_name":"莉娜","trans_message":"「早上好，今天也请多关照。」"},
  {"id":"yst00001.ybn:0000003F","trans_message":"「窗外的星星{{BR}}比昨天更亮了。」"},
  {"id":"yst00002.ybn:00000000","trans_name":"旁白","trans_message":"——第二章——"}
])";

struct DemoEntry {
    const wchar_t* Pack;
    WriterEntry Entry;
    const char* Form;
};

std::vector<DemoEntry> DemoEntries() {
    WriterEntry chunked = PlainEntry(L"data\\scenario\\yst00001.ybn", std::string(150000, '\0'), EntryMethod::Chunked,
                                     Compression::Zstd);
    for (size_t i = 0; i < chunked.Content.size(); ++i) chunked.Content[i] = static_cast<char>('A' + (i * 7) % 26);
    chunked.ChunkSize = 16384;
    return {
        {PackOne, PlainEntry(L"data\\greeting.txt", "hello from the first pack"), "stored"},
        {PackOne, chunked, "chunked, zstd, 16 KiB chunks"},
        {PackOne, PlainEntry(L"data\\both.txt", "the pack's copy wins over the disk's"), "stored"},
        {PackOne, PlainEntry(HostGameFontPath, TinyTrueTypeFont(HostGameFontFamily)), "the project's font, stored"},
        {PackOne, PlainEntry(L"base\\transMap.json", TranslationDocument, EntryMethod::AesGcm, Compression::Zstd),
         "the translations, AES-256-GCM, zstd"},
        {PackTwo, PlainEntry(L"data\\greeting.txt", "你好 — the second pack is mounted later and wins",
                             EntryMethod::AesGcm, Compression::Xz),
         "AES-256-GCM, xz"},
        {PackTwo, PlainEntry(L"data\\readme.txt", "读我：翻译补丁的说明", EntryMethod::XChaCha20Stream),
         "XChaCha20 stream"},
    };
}


std::string Utf8Of(const std::wstring& text) { return Narrow(text); }

std::vector<std::string> FileLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

int RunDemo(const fs::path& reportFile) {
    std::vector<std::string> out;
    GameFolderOptions folderOptions;
    // The overlay stays away from Wine unless told otherwise; its font is one
    // with Chinese glyphs that this machine has, placed clear of the title bar.
    folderOptions.Ini = "[Advanced]\nIatHookEnabled=True\n[Settings]\n环境回避=False\n"
                        "HorizontalCoordinateOffset=24\nVerticalCoordinateOffset=48\n"
                        "[Font]\n字体名称=WenQuanYi Micro Hei\n描边宽度=2\n"
                        "[Colors]\n文本颜色=255,236,160\n描边颜色=40,20,90\n";
    folderOptions.Folders = {"tessavarinoli_cn/Resource", "data"};
    folderOptions.InternalFontOnDisk = false; // in the first pack
    GameFolder game(folderOptions);
    const fs::path resource = fs::path(HostGameProjectFolder) / L"Resource";

    // Keys as the mount derives them from the library and the game executable.
    const PackKeys keys = PackKeys::FromModules((game / L"winmm.dll").wstring(), game.ExePath().wstring());
    PackWriter one(keys, NameMode::PlainNames);
    PackWriter two(keys, NameMode::PlainNames);
    std::vector<PlacedFile> placed;
    out.push_back("zempa demo: the stand-in game started with the built winmm.dll beside it, as a player starts it");
    out.push_back("");
    out.push_back("Packs written into tessavarinoli_cn\\Resource\\ (signed-pack format, sealed index, keys from the modules)");
    for (const DemoEntry& item : DemoEntries()) {
        (item.Pack == PackOne ? one : two).Add(item.Entry);
        placed.push_back({"pack " + Utf8Of(item.Pack), Utf8Of(item.Entry.Name), item.Entry.Content});
        out.push_back(fmt::format("  {}  {:<28} {:>7} bytes  {}", Utf8Of(item.Pack), Utf8Of(item.Entry.Name),
                                  item.Entry.Content.size(), item.Form));
    }
    // Signed, as the library checks every pack in the background.
    WriteSignedPack(one, game / resource / PackOne);
    WriteSignedPack(two, game / resource / PackTwo);

    const std::vector<std::pair<std::wstring, std::string>> diskFiles = {
        {L"data\\both.txt", "the disk's copy"}, {L"data\\disk_only.txt", "only on disk"}};
    out.push_back("Files on disk in the game folder");
    for (const auto& [name, content] : diskFiles) {
        game.Write(name, content);
        placed.push_back({"disk", Utf8Of(name), content});
        out.push_back(fmt::format("  {:<28} \"{}\"", Utf8Of(name), content));
    }
    out.push_back("");

    // Each Sentence the overlay stores is also written here.
    const fs::path sentences = game / L"sentences.txt";
    GameRunOptions runOptions;
    runOptions.Environment[L"ZEMPA_SENTENCE_LOG"] = sentences.wstring();
    // After the script lines: the player brings the game to the front and
    // shows the overlay with its hot key (Alt+F); then a picture of both.
    const fs::path screenshot = reportFile.parent_path() / L"demo-screenshot.png";
    const GameRun run = game.Run({L"read=data\\greeting.txt", L"reada=DATA\\Greeting.TXT", L"crt=data/readme.txt",
                                  L"read=data\\scenario\\yst00001.ybn", L"read=data\\both.txt",
                                  L"read=data\\disk_only.txt", L"read=data\\missing.txt", L"demo",
                                  L"move=0|0|960|600", L"hold=2500", L"foreground", L"keys=0x12+0x46|200", L"hold=1000",
                                  L"overlay=visible|3000", L"screenshot=" + screenshot.wstring()},
                                 runOptions);
    const auto described = DescribeRun(run, placed);
    out.insert(out.end(), described.begin(), described.end());
    out.push_back("");
    const auto stored = FileLines(sentences);
    if (stored.empty()) {
        out.push_back("The overlay's backlog received no translated line.");
    } else {
        out.push_back("The overlay's backlog (name and message of each translated script line, from base\\transMap.json)");
        for (const std::string& line : stored) out.push_back("  " + line);
    }

    out.push_back("");
    const test::GameEvent* overlay = run.Find("overlay", {"visible"});
    if (overlay == nullptr) {
        out.push_back("The overlay window was not shown.");
    } else {
        out.push_back(fmt::format("The overlay window: shown at ({}, {}), {} x {} pixels, over the game window",
                                  overlay->Field(1), overlay->Field(2), overlay->Field(3), overlay->Field(4)));
    }
    if (run.Find("screenshot", {"ok"}) != nullptr) {
        out.push_back("A picture of the game window with its overlay: demo-screenshot.png, beside this report");
    } else {
        out.push_back("No picture of the game window could be taken.");
    }

    std::ofstream report(reportFile, std::ios::binary | std::ios::trunc);
    for (const std::string& line : out) report << line << '\n';
    return run.LibraryFromGameFolder && run.ExitCode == 0 ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: zempa_demo.exe <report file>\n", stderr);
        return 2;
    }
    try {
        return RunDemo(argv[1]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zempa_demo: %s\n", error.what());
        return 1;
    }
}
