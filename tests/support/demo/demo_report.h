#pragma once
// The demo's account of one game run, as readable UTF-8 lines.

#include <string>
#include <vector>

#include "game_folder.h"

namespace zempa::demo {

// A file the demo put somewhere, so a read can be traced back to where its bytes came from.
struct PlacedFile {
    std::string Where; // "pack tessavarinoli_cn_1.pswj" or "disk"
    std::string Name;
    std::string Content;
};

// The lines that describe `run`: title, boxes, files read, script lines, save, font.
std::vector<std::string> DescribeRun(const test::GameRun& run, const std::vector<PlacedFile>& placed);

// `text` shortened for one line, control characters shown as escapes.
std::string Shorten(const std::string& text, size_t limit = 60);

} // namespace zempa::demo
