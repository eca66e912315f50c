#pragma once
// The translations of the game's script lines, read once at start-up from
// the packs' "base\transMap.json" and only read afterwards (without a lock).

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zempa {

struct TranslationEntry {
    std::wstring Name;    // empty when the file gives none
    std::wstring Message; // line breaks are single "\n"
};

// Keyed by the "id" text's UTF-8 bytes, matched byte for byte.
using TranslationTable = absl::flat_hash_map<std::string, TranslationEntry>;
extern TranslationTable TranslationMap;

// The pack entry the map is read from; a file of that name on disk is never read.
inline constexpr std::wstring_view TranslationFilePath = L"base\\transMap.json";

// Fills TranslationMap from the packs. Anything wrong with the file (missing,
// a directory, 2 GiB or more, malformed, no memory) leaves the map empty and
// says nothing: the game then runs without translations.
void LoadTranslationMap();

// Parses a translation document into `map` (cleared first). Throws on
// malformed JSON; elements that break the rules are skipped.
void ParseTranslationDocument(std::string_view text, TranslationTable& map);

// "yst{:05}.ybn:{:08X}" of the script file number and the line's offset.
std::string TranslationKey(uint16_t fileNumber, uint32_t lineOffset);

} // namespace zempa
