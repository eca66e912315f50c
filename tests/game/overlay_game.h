#pragma once
// What the overlay tests in the stand-in game share: a game folder whose pack
// translates script line 1, and the colour counts of a "pixels" report.

#include <memory>
#include <string>
#include <string_view>

#include "game_folder.h"

namespace zempa::test {

// A game folder with `ini` as its configuration and a signed pack holding a
// base\transMap.json that translates "yst00001.ybn:00000000" (莉娜, a line
// of Chinese text).
std::unique_ptr<GameFolder> MakeTranslatedGame(const std::string& ini);

// One colour of a "pixels" event: how many pixels, and the rows they span.
struct PixelCount {
    long Count = 0;
    long FirstRow = -1;
    long LastRow = -1;
    long Rows() const { return Count == 0 ? 0 : LastRow - FirstRow + 1; }
};

// The count for `rgb` (RRGGBB, as asked in the step); none when the report
// has no such colour.
PixelCount PixelsOf(const GameEvent& pixels, std::string_view rgb);

} // namespace zempa::test
