// One row: LoadTranslationMap of a 60,000-line translation file stored in a
// pack (read through the virtual file functions, parsed, converted to UTF-16
// and inserted) against nlohmann parsing the same bytes in memory. Both run
// alternately in one process; the best of several runs counts. Target: a
// ratio of at most 1.5.

#include "translation_bench.h"

#include <windows.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <string>

#include "bench_pack.h"
#include "bench_timing.h"
#include "core/text.h"
#include "game/translation_map.h"
#include "pack/pack_index.h"
#include "pack/pack_keys.h"
#include "pack_writer.h"
#include "test_support.h"
#include "vfs/file_layer_state.h"
#include "vfs/virtual_file.h"

namespace {

using namespace zempa;
using namespace zempa::test;

constexpr int Lines = 60000;
constexpr double Target = 1.5;
constexpr int Runs = 5;

std::string TranslationDocument() {
    std::string text = "[";
    for (int i = 0; i < Lines; ++i) {
        text += fmt::format(R"({}{{"id":"yst{:05}.ybn:{:08X}","kind":"message","trans_name":"角色{}",)"
                            R"("trans_message":"这是第{}行的译文，{{{{BR}}}}它有两行。"}})",
                            i == 0 ? "" : ",", i / 500, (i % 500) * 64, i % 7, i);
    }
    return text + "]";
}

} // namespace

int RunTranslationBenchmark() {
    TempDir folder(L"ztransbench");
    const std::string document = TranslationDocument();
    PackWriter writer(PackKeys::Random(), NameMode::PlainNames);
    WriterEntry entry;
    entry.Name = L"base\\transMap.json";
    entry.Content = document;
    entry.Method = EntryMethod::AesGcm;
    entry.Compress = Compression::Zstd;
    writer.Add(std::move(entry));
    const bench::BenchPackMount mount(writer, folder.Path() / L"translations.pswj", folder.Path());
    if (!mount.Mounted()) {
        std::fprintf(stderr, "the translation pack did not mount\n");
        return 2;
    }
    // The game runs in its folder: relative names resolve against the real
    // current directory.
    wchar_t previous[MAX_PATH + 1] = {};
    GetCurrentDirectoryW(MAX_PATH + 1, previous);
    SetCurrentDirectoryW(folder.Path().c_str());

    TranslationMap.clear();
    LoadTranslationMap();
    int result = 2;
    if (TranslationMap.size() == static_cast<size_t>(Lines)) {
        double loadBest = 1e30;
        double parseBest = 1e30;
        size_t parsed = 0;
        for (int i = 0; i < Runs; ++i) {
            loadBest = std::min(loadBest, bench::SecondsOf([] {
                TranslationMap.clear();
                LoadTranslationMap();
            }));
            parseBest = std::min(parseBest, bench::SecondsOf([&] { parsed = nlohmann::json::parse(document).size(); }));
        }
        const double ratio = loadBest / parseBest;
        std::printf("\nLoadTranslationMap of a %d-line map from a pack (AES-GCM, zstd) against nlohmann parsing the "
                    "same %zu bytes in memory, best of %d\n",
                    Lines, document.size(), Runs);
        std::printf("%-36s %12s %12s %8s  %s\n", "map", "load ms", "parse ms", "ratio", "target 1.5");
        std::printf("%-36s %12.1f %12.1f %8.2f  %s\n", fmt::format("{} lines ({} parsed)", Lines, parsed).c_str(),
                    loadBest * 1e3, parseBest * 1e3, ratio, ratio <= Target ? "met" : "MISSED");
        result = ratio <= Target ? 0 : 1;
    } else {
        std::fprintf(stderr, "the translation map holds %zu lines, not %d\n", TranslationMap.size(), Lines);
    }
    TranslationMap.clear();
    SetCurrentDirectoryW(previous);
    return result;
}
