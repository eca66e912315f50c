/*
 * Tests the import-table parser, its per-module cache and MultiIatHook, first against FakeImage
 * and then against the real hooktargets.dll and this executable. FakeImage is a small PE32 image
 * built in reserved memory, so its descriptor, name-table and slot offsets are known.
 * StandardImports gives every parser and hook test the same seven slots, and results are checked
 * by slot index through FakeImage::Slot and SlotValue. The cache behind FindIatSlots outlives each
 * test, so the cache test uses a module name no other test passes.
 */
#include "core/text.h"
#include "hook/import_table.h"
#include "hook/multi_iat_hook.h"

#include "hook_targets.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace zempa {
namespace {

using test::AddressOf;

// An image laid out as the loader leaves it: headers, import descriptors,
// name tables, hint/name records and import-address tables.
struct FakeImport {
    std::variant<std::string, uint16_t> Function; // by name or by ordinal
    uint32_t Bound;                               // what the loader wrote into the slot
};

struct FakeDescriptor {
    std::string Dll;
    std::vector<FakeImport> Imports;
    bool HasNameTable = true;
    uint32_t AddressTableOffset = 0; // 0: placed by the builder
};

class FakeImage {
public:
    // kSize is also written as SizeOfImage, so offsets in the last page count as inside the image,
    // while only the first kCommitted bytes can be read or written.
    static constexpr uint32_t kSize = 0x3000;
    static constexpr uint32_t kCommitted = 0x2000; // the last page stays reserved only

    explicit FakeImage(const std::vector<FakeDescriptor>& descriptors) {
        // Reserves the whole image with no access and commits only the first two pages. Freshly
        // committed pages read as zero, which supplies each table's terminating entry and the
        // empty descriptor that ends the directory.
        base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, kSize, MEM_RESERVE, PAGE_NOACCESS));
        VirtualAlloc(base_, kCommitted, MEM_COMMIT, PAGE_READWRITE);
        base_[0] = 'M';
        base_[1] = 'Z';
        // The DOS header field at 0x3C points to the NT headers at kNt.
        Put32(0x3C, kNt);
        std::memcpy(base_ + kNt, "PE\0\0", 4);
        Put16(kNt + 4, 0x14C);             // i386
        Put16(kNt + 4 + 16, 0xE0);         // SizeOfOptionalHeader
        Put16(kNt + 0x18, 0x10B);          // PE32
        Put32(kNt + 0x50, kSize);          // SizeOfImage
        Put32(kNt + 0x74, 16);             // NumberOfRvaAndSizes
        Put32(kNt + 0x80, kDescriptors);   // import directory
        // The directory size counts 20 bytes per descriptor plus one terminating descriptor, so
        // four descriptors give 100 bytes.
        Put32(kNt + 0x84, static_cast<uint32_t>((descriptors.size() + 1) * 20));

        // Three bump cursors are used. text holds DLL names and hint/name records from 0x400,
        // names holds the name tables from 0x800, and addresses holds the slot tables from 0xC00.
        // Each table is followed by one zero entry that is never written.
        uint32_t text = 0x400;
        uint32_t names = 0x800;
        uint32_t addresses = 0xC00;
        for (size_t d = 0; d < descriptors.size(); ++d) {
            const FakeDescriptor& descriptor = descriptors[d];
            // In each 20-byte descriptor, offset 0 holds the name table, 12 the DLL name and 16
            // the slot table. Without a name table the first field stays 0.
            const uint32_t entry = kDescriptors + static_cast<uint32_t>(d) * 20;
            const uint32_t table = descriptor.AddressTableOffset != 0 ? descriptor.AddressTableOffset : addresses;
            Put32(entry + 0, descriptor.HasNameTable ? names : 0);
            Put32(entry + 12, PutText(text, descriptor.Dll));
            Put32(entry + 16, table);
            std::vector<uint32_t> slots;
            for (size_t i = 0; i < descriptor.Imports.size(); ++i) {
                const FakeImport& import = descriptor.Imports[i];
                uint32_t value;
                // A named import points at a hint/name record: a zero 16-bit hint, then the
                // NUL-terminated name padded to even length. For example, "Shared" takes 2 + 8
                // bytes.
                if (const auto* name = std::get_if<std::string>(&import.Function)) {
                    value = text;
                    Put16(text, 0);
                    text += 2;
                    PutText(text, *name);
                } else {
                    // The high bit marks the entry as an ordinal, as in PE32 thunks, and no text
                    // is written for it.
                    value = 0x80000000u | std::get<uint16_t>(import.Function);
                }
                if (descriptor.HasNameTable) Put32(names + 4 * static_cast<uint32_t>(i), value);
                const uint32_t slot = table + 4 * static_cast<uint32_t>(i);
                // With a name table the slot gets the bound value, as the loader would leave it.
                // Without one it keeps the unresolved name or ordinal entry. A slot in the
                // reserved page is skipped because writing it would fault, but its offset is still
                // recorded so Slot(n) keeps counting the same.
                if (slot < kCommitted) Put32(slot, descriptor.HasNameTable ? import.Bound : value);
                slotOffsets_.push_back(slot);
            }
            // The name-table cursor advances even for a descriptor without a table; the slot
            // cursor advances only for tables placed by the builder. Trace for StandardImports:
            // alpha's slots are at 0xC00, 0xC04 and 0xC08, BETA's at 0xC10, the second alpha's at
            // 0xC18, and gamma's at 0xC20 and 0xC24.
            names += 4 * static_cast<uint32_t>(descriptor.Imports.size() + 1);
            if (descriptor.AddressTableOffset == 0) addresses += 4 * static_cast<uint32_t>(descriptor.Imports.size() + 1);
        }
    }
    // Releases the whole reservation, committed and reserved pages together.
    ~FakeImage() { VirtualFree(base_, 0, MEM_RELEASE); }
    FakeImage(const FakeImage&) = delete;
    FakeImage& operator=(const FakeImage&) = delete;

    HMODULE Base() const { return reinterpret_cast<HMODULE>(base_); }
    // Address of the n-th import's slot, counting over all descriptors in order.
    uintptr_t Slot(size_t n) const { return reinterpret_cast<uintptr_t>(base_) + slotOffsets_.at(n); }
    // Reads the slot as 32 bits; for a slot placed in the reserved page this would fault.
    uint32_t SlotValue(size_t n) const { return *reinterpret_cast<const uint32_t*>(Slot(n)); }
    // Renames every hint/name record `from` to `to` (same length).
    void Rename(const std::string& from, const std::string& to) {
        // Scans only the text area and compares including the terminating NUL, so only whole names
        // match. The copy leaves that NUL in place, which is why both names must have the same
        // length.
        for (uint32_t at = 0x400; at + from.size() < 0x800; ++at) {
            if (std::memcmp(base_ + at, from.c_str(), from.size() + 1) == 0) std::memcpy(base_ + at, to.c_str(), to.size());
        }
    }

private:
    static constexpr uint32_t kNt = 0x80;
    static constexpr uint32_t kDescriptors = 0x200;

    void Put16(uint32_t at, uint16_t value) { std::memcpy(base_ + at, &value, 2); }
    void Put32(uint32_t at, uint32_t value) { std::memcpy(base_ + at, &value, 4); }
    // Writes NUL-terminated text and moves `at` past it, rounded up to an even offset, then
    // returns where the text started. For example, "alpha.dll" (9 characters) advances 10.
    uint32_t PutText(uint32_t& at, const std::string& text) {
        const uint32_t start = at;
        std::memcpy(base_ + at, text.c_str(), text.size() + 1);
        at += static_cast<uint32_t>(text.size() + 2) & ~1u;
        return start;
    }

    uint8_t* base_;
    std::vector<uint32_t> slotOffsets_;
};

// Slots: 0 alpha!Shared, 1 alpha!OnlyAlpha, 2 alpha!#5, 3 BETA!Shared, 4 alpha!Shared (second
// descriptor), 5 gamma!Shared and 6 gamma!OnlyGamma (no name table).
std::vector<FakeDescriptor> StandardImports() {
    // Shared appears in three descriptors with distinct bound values, so tests can tell which slot
    // was written or restored. Gamma's zero bound values are never written because it has no name
    // table.
    return {
        {"alpha.dll", {{"Shared", 0xA0000001}, {"OnlyAlpha", 0xA0000002}, {uint16_t{5}, 0xA0000003}}},
        {"BETA.DLL", {{"Shared", 0xB0000001}}},
        {"alpha.dll", {{"Shared", 0xC0000001}}},
        {"gamma.dll", {{"Shared", 0}, {"OnlyGamma", 0}}, false},
    };
}

TEST(ImportTableTest, ParsesNamedImportsOfDescriptorsWithNameTables) {
    const FakeImage image(StandardImports());
    // Only descriptors with a name table yield records, and only their named imports, so ordinal
    // #5 and both gamma imports are absent. Records for one name keep descriptor order.
    const ImportMap imports = ParseImportTable(image.Base());
    EXPECT_EQ(imports.size(), 2u); // Shared, OnlyAlpha: no ordinal, nothing from gamma
    ASSERT_TRUE(imports.contains("Shared"));
    const auto& shared = imports.at("Shared");
    ASSERT_EQ(shared.size(), 3u);
    EXPECT_EQ(shared[0].Slot, image.Slot(0));
    EXPECT_EQ(std::string(shared[0].DllName, shared[0].DllNameLength), "alpha.dll");
    EXPECT_EQ(shared[1].Slot, image.Slot(3));
    EXPECT_EQ(std::string(shared[1].DllName, shared[1].DllNameLength), "BETA.DLL");
    EXPECT_EQ(shared[2].Slot, image.Slot(4));
    ASSERT_TRUE(imports.contains("OnlyAlpha"));
    EXPECT_EQ(imports.at("OnlyAlpha")[0].Slot, image.Slot(1));
}

TEST(ImportTableTest, FindsSlotsByFunctionAndImportDll) {
    const FakeImage image(StandardImports());
    const HMODULE base = image.Base();
    using Slots = std::vector<uintptr_t>;
    // An empty DLL filter matches every descriptor. The filter compares whole DLL names without
    // regard to case, so "alpha" matches nothing.
    EXPECT_EQ(FindIatSlots(L"", base, "", "Shared"), (Slots{image.Slot(0), image.Slot(3), image.Slot(4)}));
    EXPECT_EQ(FindIatSlots(L"", base, "beta.dll", "Shared"), (Slots{image.Slot(3)}));
    EXPECT_EQ(FindIatSlots(L"", base, "ALPHA.DLL", "Shared"), (Slots{image.Slot(0), image.Slot(4)}));
    EXPECT_EQ(FindIatSlots(L"", base, "alpha", "Shared"), Slots{});
    EXPECT_EQ(FindIatSlots(L"", base, "", "shared"), Slots{}); // function names are exact
    EXPECT_EQ(FindIatSlots(L"", base, "", "OnlyGamma"), Slots{});
}

TEST(ImportTableTest, DamagedImageGivesNoRecordsInsteadOfAFault) {
    FakeImage image(StandardImports());
    auto* bytes = reinterpret_cast<uint8_t*>(image.Base());
    const uint32_t outside = 0x7FFF0000;
    // Offset 0x200 is the first descriptor's name-table field. Only that descriptor is dropped,
    // leaving the Shared imports of BETA and the second alpha.
    std::memcpy(bytes + 0x200, &outside, 4); // first name table far outside the image
    const ImportMap imports = ParseImportTable(image.Base());
    ASSERT_TRUE(imports.contains("Shared"));
    EXPECT_EQ(imports.at("Shared").size(), 2u);
    // kNt + 0x80 is the import directory field written by the constructor; once it points out of
    // range, the whole parse comes back empty.
    std::memcpy(bytes + 0x80 + 0x80, &outside, 4); // import directory outside the image
    EXPECT_TRUE(ParseImportTable(image.Base()).empty());
}

TEST(ImportTableTest, CacheMatchesNamesWithoutCaseAndParsesAgainAtANewBase) {
    FakeImage first(StandardImports());
    // A non-empty module name stores the parse in the cache under that name.
    const auto slots = FindIatSlots(L"FAKE_CACHE.DLL", first.Base(), "", "Shared");
    EXPECT_EQ(slots.size(), 3u);
    // The rename changes the image behind the cache; a fresh parse would now find no Shared.
    first.Rename("Shared", "Sharex");
    // Same module under another case: served from the cache, so the rename is not seen.
    EXPECT_EQ(FindIatSlots(L"fake_cache.dll", first.Base(), "", "Shared"), slots);
    // Without a name nothing is cached.
    EXPECT_TRUE(FindIatSlots(L"", first.Base(), "", "Shared").empty());

    // The second image lives at another base. Using the same name there makes the cache parse
    // again and replace the entry, so exactly one entry remains and it records the new base.
    const FakeImage second(StandardImports());
    const auto moved = FindIatSlots(L"Fake_Cache.dll", second.Base(), "", "Shared");
    EXPECT_EQ(moved, (std::vector<uintptr_t>{second.Slot(0), second.Slot(3), second.Slot(4)}));
    int entries = 0;
    for (const ImportCacheEntry& entry : ImportCache()) {
        if (EqualsIgnoreCase(entry.ModuleName, L"fake_cache.dll")) {
            ++entries;
            EXPECT_EQ(entry.ModuleBase, second.Base());
        }
    }
    EXPECT_EQ(entries, 1);
}

TEST(MultiIatHookTest, HookTwiceThenUnhookRestoresTheFirstValues) {
    const FakeImage image(StandardImports());
    // The DLL filter and module name are empty but the base is given, so every Shared slot of this
    // image is a target.
    MultiIatHook hook("", "Shared", L"", image.Base(), 0x12345678);
    EXPECT_EQ(hook.Type(), HookKind::ImportTable);
    ASSERT_TRUE(hook.Hook());
    EXPECT_TRUE(hook.IsHooked());
    for (size_t n : {0, 3, 4}) EXPECT_EQ(image.SlotValue(n), 0x12345678u) << n;
    EXPECT_EQ(image.SlotValue(1), 0xA0000002u);
    // Hooking again and rehooking do not replace the saved values, which is why Unhook below
    // restores the loader's values rather than the replacement.
    EXPECT_TRUE(hook.Hook());
    EXPECT_TRUE(hook.Rehook());
    ASSERT_TRUE(hook.Unhook());
    EXPECT_FALSE(hook.IsHooked());
    EXPECT_TRUE(hook.SavedValues().empty());
    EXPECT_EQ(image.SlotValue(0), 0xA0000001u);
    EXPECT_EQ(image.SlotValue(3), 0xB0000001u);
    EXPECT_EQ(image.SlotValue(4), 0xC0000001u);
    // Nothing is hooked any more, so a second Unhook reports failure.
    EXPECT_FALSE(hook.Unhook());
}

TEST(MultiIatHookTest, ImportDllFilterAndSlotsWithoutMatch) {
    const FakeImage image(StandardImports());
    {
        // The DLL filter ignores case here too, so "Beta.dll" selects only slot 3.
        MultiIatHook hook("Beta.dll", "Shared", L"", image.Base(), 0x12345678);
        ASSERT_TRUE(hook.Hook());
        EXPECT_EQ(image.SlotValue(3), 0x12345678u);
        EXPECT_EQ(image.SlotValue(0), 0xA0000001u);
        EXPECT_EQ(image.SlotValue(4), 0xC0000001u);
    } // the destructor unhooks
    EXPECT_EQ(image.SlotValue(3), 0xB0000001u);

    // Named only in a descriptor without a name table: nothing to patch.
    const uint32_t gammaSlot = image.SlotValue(6);
    // OnlyGamma is imported only by gamma, which has no name table, so no slot is found and the
    // slot's unresolved entry stays untouched.
    MultiIatHook missing("", "OnlyGamma", L"", image.Base(), 0x12345678);
    EXPECT_FALSE(missing.Hook());
    EXPECT_FALSE(missing.IsHooked());
    EXPECT_FALSE(missing.Unhook());
    EXPECT_EQ(image.SlotValue(6), gammaSlot);
}

TEST(MultiIatHookTest, SlotThatCannotBeMadeWritableIsLeftAlone) {
    auto imports = StandardImports();
    // Offset 0x2010 lies in the reserved page, so slot 3 is recorded but the builder never writes
    // it.
    imports[1].AddressTableOffset = FakeImage::kCommitted + 0x10; // BETA's table lies in uncommitted memory
    const FakeImage image(imports);
    MultiIatHook hook("", "Shared", L"", image.Base(), 0x12345678);
    // Hook still succeeds when some slots could be patched, and the slot that could not is not
    // saved. When every matching slot is unwritable, as with onlyThere below, Hook fails.
    ASSERT_TRUE(hook.Hook());
    EXPECT_EQ(image.SlotValue(0), 0x12345678u);
    EXPECT_EQ(image.SlotValue(4), 0x12345678u);
    EXPECT_FALSE(hook.SavedValues().contains(image.Slot(3)));
    EXPECT_TRUE(hook.Unhook());
    EXPECT_EQ(image.SlotValue(0), 0xA0000001u);

    MultiIatHook onlyThere("beta.dll", "Shared", L"", image.Base(), 0x12345678);
    EXPECT_FALSE(onlyThere.Hook());
}

UINT WINAPI FakeGetACP() { return 4242; }

TEST(MultiIatHookTest, InstallKeepsOnlyModulesThatImportTheFunction) {
    const auto callGetACP = reinterpret_cast<UINT (*)()>(test::HookTarget("ht_call_GetACP"));
    ASSERT_NE(callGetACP, nullptr);
    const UINT real = GetACP();
    ASSERT_NE(real, 4242u);
    const uint64_t replacement = AddressOf(reinterpret_cast<const void*>(&FakeGetACP));

    IatHookList list;
    // Module names are matched without regard to case. ntdll.dll and the unloaded name yield no
    // hook, so only hooktargets.dll is kept.
    InstallIatHooks(list, {L"HOOKTARGETS.DLL", L"ntdll.dll", L"not_loaded.dll"}, "", "GetACP", replacement);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(static_cast<MultiIatHook&>(*list[0]).ModuleBase(), test::HookTargets());
    EXPECT_EQ(callGetACP(), 4242u);
    EXPECT_EQ(GetACP(), real); // this executable's own slot is not in the list
    // Destroying the hooks in the list unhooks them and puts the real GetACP back.
    list.clear();
    EXPECT_EQ(callGetACP(), real);

    // The import-DLL filter works as in FindIatSlots: kernel32 matches regardless of case, user32
    // does not, and an empty result adds nothing to the list.
    InstallIatHooks(list, {L"hooktargets.dll"}, "kernel32.DLL", "GetACP", replacement);
    EXPECT_EQ(list.size(), 1u);
    list.clear();
    InstallIatHooks(list, {L"hooktargets.dll"}, "user32.dll", "GetACP", replacement);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(callGetACP(), real);
}

TEST(MultiIatHookTest, WithoutNameOrBaseEveryModuleIsPatched) {
    const auto callGetACP = reinterpret_cast<UINT (*)()>(test::HookTarget("ht_call_GetACP"));
    const UINT real = GetACP();
    // With a null base and no module name, the GetACP import of every loaded module is patched,
    // and ModuleBase stays null.
    MultiIatHook hook("", "GetACP", L"", nullptr, AddressOf(reinterpret_cast<const void*>(&FakeGetACP)));
    ASSERT_TRUE(hook.Hook());
    EXPECT_EQ(hook.ModuleBase(), nullptr);
    EXPECT_EQ(callGetACP(), 4242u);
    EXPECT_GE(hook.SavedValues().size(), 2u); // the test DLL and this executable
    EXPECT_TRUE(hook.Unhook());
    EXPECT_EQ(callGetACP(), real);
    EXPECT_EQ(GetACP(), real);
}

} // namespace
} // namespace zempa
