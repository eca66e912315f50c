#pragma once
// Process-wide state of the file layer. Mounting writes it on the start-up
// thread before any file hook exists; afterwards it is read without locks,
// but for CurrentDir, which the current-directory replacement changes while
// other threads resolve names against it.

#include <windows.h>

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pack/pack_entry.h"

namespace zempa {

// The game's base folder: the current directory at mount time with A to Z
// lowered. Every game path is made relative to it.
extern std::wstring BaseDir;

// The file layer's own current directory (lower case). Starts equal to
// BaseDir. Relative game paths resolve against it only while
// CurrentDirectoryHooksInstalled; before, nothing keeps it in step with the
// real current directory, which they then use.
// A change publishes a new value whole; a reader takes one snapshot per call,
// so a name never resolves against half of one folder and half of another.
class CurrentDirectoryValue {
public:
    CurrentDirectoryValue();
    CurrentDirectoryValue(const CurrentDirectoryValue&) = delete;
    CurrentDirectoryValue& operator=(const CurrentDirectoryValue&) = delete;

    std::shared_ptr<const std::wstring> Snapshot() const noexcept;
    CurrentDirectoryValue& operator=(std::wstring value);
    std::wstring Value() const { return *Snapshot(); }
    operator std::wstring() const { return Value(); }
    bool empty() const noexcept { return Snapshot()->empty(); }
    friend bool operator==(const CurrentDirectoryValue& a, std::wstring_view b) noexcept { return *a.Snapshot() == b; }

private:
    mutable SRWLOCK lock_ = SRWLOCK_INIT;
    std::shared_ptr<const std::wstring> value_;
};
extern CurrentDirectoryValue CurrentDir;

// Set when the current-directory replacements are attached, cleared when
// they are removed.
extern bool CurrentDirectoryHooksInstalled;

// Serial number of the volume of the current directory at mount time,
// reported for virtual files.
extern uint32_t VolumeSerialNumber;

// Full paths of the mounted packs in mount order. A list, not a vector:
// every entry of a pack points at its pack's element, so elements must never
// move.
extern std::list<std::wstring> MountedPackList;

// One listed entry: its PackEntryMap element, which gives both the key and
// the (winning) entry. Valid because the map no longer changes once the
// table is built.
using DirectoryListing = const PackEntryMapType::value_type*;

// Directory key (lower case, relative to BaseDir, backslashes, root = empty)
// to the entries listed in it, from plain-names packs only.
using DirectoryTableType =
    absl::flat_hash_map<std::wstring, std::vector<DirectoryListing>, WideKeyHash, WideKeyEqual>;
extern DirectoryTableType DirectoryTable;

} // namespace zempa
