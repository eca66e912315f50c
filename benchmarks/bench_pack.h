#pragma once
// A pack written by the test writer and mounted as the game's only pack, with
// its folder as the base folder, for one benchmark section; leaving the scope
// drops the entries, the keys and the folders, so the next section starts clean.

#include <filesystem>

#include "pack_writer.h"

namespace zempa::bench {

class BenchPackMount {
public:
    BenchPackMount(const test::PackWriter& writer, const std::filesystem::path& pack,
                   const std::filesystem::path& folder);
    ~BenchPackMount();
    BenchPackMount(const BenchPackMount&) = delete;
    BenchPackMount& operator=(const BenchPackMount&) = delete;

    // False when the pack did not open; the section then reports and ends.
    bool Mounted() const { return mounted_; }

private:
    bool mounted_ = false;
};

} // namespace zempa::bench
