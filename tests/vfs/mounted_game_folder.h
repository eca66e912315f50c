#pragma once
// A temporary game folder that is the current directory for one test, with
// packs written by the test pack writer and mounted through the real mount.
// On destruction the virtual handles' records, the mounted state and the
// current directory go back to where they were.

#include <windows.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "pack/pack_index.h"
#include "pack/pack_mount.h"
#include "pack_writer.h"
#include "test_support.h"
#include "vfs/virtual_file.h"

namespace zempa::test {

class MountedGameFolder {
public:
    explicit MountedGameFolder(NameMode mode = NameMode::PlainNames) : mode_(mode) {
        ClearVirtualFileTable();
        UnmountPacks();
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.Path());
    }
    ~MountedGameFolder() {
        ClearVirtualFileTable();
        UnmountPacks();
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    MountedGameFolder(const MountedGameFolder&) = delete;
    MountedGameFolder& operator=(const MountedGameFolder&) = delete;

    PackWriter Writer() const { return PackWriter(keys_, mode_); }

    // Writes each pack as res\pack_<n>.pswj (later ones win) and mounts them.
    void Mount(const std::vector<PackWriter>& packs) {
        std::filesystem::create_directories(dir_ / L"res");
        for (size_t i = 0; i < packs.size(); ++i) {
            packs[i].Write(dir_ / L"res" / (L"pack_" + std::to_wstring(i + 1) + L".pswj"));
        }
        MountPacks(PresetKeyMountOptions(keys_, include_));
    }
    void Mount(const PackWriter& pack) { Mount(std::vector<PackWriter>{pack}); }

    // A real file below the game folder.
    void WriteRealFile(const std::filesystem::path& relative, const std::string& bytes) const {
        std::filesystem::create_directories((dir_ / relative).parent_path());
        zempa::test::WriteFile(dir_ / relative, bytes);
    }

    const std::filesystem::path& Root() const { return dir_.Path(); }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return dir_ / relative; }

private:
    NameMode mode_;
    PackKeys keys_ = PackKeys::Random();
    TempDir dir_{L"zvfs"};
    // The mount warns that the test executable does not lie below the game
    // folder; the box is taken here.
    MessageBoxCapture boxes_;
    std::filesystem::path previous_;
    std::vector<std::wstring> include_{L"res\\pack_*.pswj"};
};

inline WriterEntry FileEntry(std::wstring name, std::string content, uint8_t method = 0, uint8_t cacheMode = 2,
                             uint64_t modifiedTime = 0) {
    WriterEntry entry;
    entry.Name = std::move(name);
    entry.Content = std::move(content);
    entry.Method = method;
    entry.CacheMode = cacheMode;
    entry.ModifiedTime = modifiedTime;
    return entry;
}

inline WriterEntry DirectoryEntry(std::wstring name) {
    WriterEntry entry;
    entry.Name = std::move(name);
    entry.Directory = true;
    return entry;
}

} // namespace zempa::test
