#include "bench_pack.h"

#include "core/text.h"
#include "pack/pack_index.h"
#include "pack/pack_keys.h"
#include "vfs/file_layer_state.h"
#include "vfs/virtual_file.h"

namespace zempa::bench {

BenchPackMount::BenchPackMount(const test::PackWriter& writer, const std::filesystem::path& pack,
                               const std::filesystem::path& folder) {
    writer.Write(pack);
    PackDirectoryMap directories;
    // Entries point at their pack's path: the mounted list keeps it alive.
    mounted_ = ParsePackIndex(MountedPackList.emplace_back(pack.wstring()), writer.Keys().PackKey, directories);
    if (!mounted_) return;
    PackMasterKey.assign(writer.Keys().PackMasterKey.begin(), writer.Keys().PackMasterKey.end());
    BaseDir = ToLowerAscii(folder.wstring());
    CurrentDir = BaseDir;
}

BenchPackMount::~BenchPackMount() {
    ClearVirtualFileTable();
    ResetPackIndexState();
    MountedPackList.clear();
    ClearPackMasterKey();
    BaseDir.clear();
    CurrentDir = std::wstring();
}

} // namespace zempa::bench
