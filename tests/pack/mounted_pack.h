#pragma once
// A pack written with the test pack writer and registered through the real
// index parser, with the master key set, plus open-handle stand-ins that own
// what a virtual handle lends to its reads (pack stream slot, wait word,
// per-file key bytes).

#include <filesystem>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/raw_file.h"
#include "pack/entry_decoder.h"
#include "pack/pack_crypto.h"
#include "pack/pack_entry.h"
#include "pack/pack_index.h"
#include "pack/pack_keys.h"
#include "pack_writer.h"

namespace zempa::test {

// One open handle on an entry, as far as reading goes.
class TestHandle {
public:
    // `key` is the lower-case path the handle was opened with; it feeds the
    // per-file key bytes in hashed-names mode.
    TestHandle(PackEntry* entry, const std::wstring& key) : entry_(entry) {
        if (PackNameMode == NameMode::HashedNames) {
            fileKeyBytes_ = ComputeFileKeyBytes(key);
        }
    }
    TestHandle(const TestHandle&) = delete;
    TestHandle& operator=(const TestHandle&) = delete;

    EntryReadContext Context() { return {entry_, fileKeyBytes_, &stream_, &waitWord_}; }
    PackEntry& Entry() const { return *entry_; }
    WordLockWord& WaitWord() { return waitWord_; }
    bool StreamOpened() const { return stream_ != nullptr; }

private:
    PackEntry* entry_;
    Botan::secure_vector<uint8_t> fileKeyBytes_;
    std::unique_ptr<RawFileInputStream> stream_;
    WordLockWord waitWord_{0};
};

// Resets the pack state on construction and destruction.
class MountedPacks {
public:
    explicit MountedPacks(NameMode mode) : mode_(mode) { Reset(); }
    ~MountedPacks() { Reset(); }
    MountedPacks(const MountedPacks&) = delete;
    MountedPacks& operator=(const MountedPacks&) = delete;

    // Writes the pack to `file`, registers it and makes its master key the
    // process's. Returns the pack's bytes.
    std::string Mount(const PackWriter& writer, const std::filesystem::path& file) {
        const std::string bytes = writer.Write(file);
        const std::wstring& path = paths_.emplace_back(file.wstring());
        PackDirectoryMap directories;
        if (!ParsePackIndex(path, writer.Keys().PackKey, directories)) {
            throw std::runtime_error("pack did not mount");
        }
        PackMasterKey.assign(writer.Keys().PackMasterKey.begin(), writer.Keys().PackMasterKey.end());
        return bytes;
    }

    PackEntry* Find(const std::wstring& name) const {
        const std::wstring lowered = LowerAscii(name);
        auto found = PackEntryMap.find(mode_ == NameMode::HashedNames ? HashPathName(lowered) : lowered);
        if (found == PackEntryMap.end()) {
            throw std::runtime_error("entry not registered");
        }
        return found->second;
    }

    std::unique_ptr<TestHandle> Open(const std::wstring& name) const {
        return std::make_unique<TestHandle>(Find(name), LowerAscii(name));
    }

private:
    static void Reset() {
        ResetPackIndexState();
        ClearPackMasterKey();
    }

    NameMode mode_;
    std::list<std::wstring> paths_; // every entry points at its pack's string
};

} // namespace zempa::test
