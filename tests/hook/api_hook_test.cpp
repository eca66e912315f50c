#include "hook/api_hook.h"

#include "hook/multi_iat_hook.h"
#include "hook/safe_detour.h"

#include "hook_targets.h"
#include "mapped_code.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <string>

namespace zempa {
namespace {

uintptr_t ExportAddress(const char* module, const char* name) {
    HMODULE handle = GetModuleHandleA(module);
    if (handle == nullptr) handle = LoadLibraryA(module);
    return reinterpret_cast<uintptr_t>(GetProcAddress(handle, name));
}

TEST(ApiHookTest, CatalogueHoldsEveryRecordOnce) {
    const auto catalogue = ApiHookCatalogue();
    ASSERT_EQ(catalogue.size(), 108u);
    std::set<std::string> names;
    size_t resolved = 0;
    for (const ApiHookRecord* record : catalogue) {
        names.insert(record->Name);
        if (record->IsResolvedAtInstall()) ++resolved;
    }
    EXPECT_EQ(names.size(), 108u);
    EXPECT_EQ(resolved, 3u);
    EXPECT_EQ(FindApiHook("CreateFileW"), &api::CreateFileW);
    EXPECT_EQ(FindApiHook("MFCreateFile"), &api::MFCreateFile);
    EXPECT_EQ(FindApiHook("NoSuchFunction"), nullptr);
}

// The import slots bound by the loader are the exports themselves, forwarders followed.
TEST(ApiHookTest, StaticSlotsEqualTheRealExports) {
    size_t checked = 0;
    for (const ApiHookRecord* record : ApiHookCatalogue()) {
        if (record->IsResolvedAtInstall()) continue;
        SCOPED_TRACE(record->Name);
        EXPECT_NE(record->Target, 0u);
        EXPECT_EQ(record->Original, record->Target);
        EXPECT_EQ(record->Target, ExportAddress(record->Module, record->Name));
        ++checked;
    }
    EXPECT_EQ(checked, 105u);
}

HRESULT WINAPI FailingCreateFile(int, int, int, LPCWSTR, void**) { return E_FAIL; }

TEST(ApiHookTest, ResolvedRecordsStartEmptyAndResolveAtInstall) {
    for (ApiHookRecord* record : {static_cast<ApiHookRecord*>(&api::GetOverlappedResultEx),
                                  static_cast<ApiHookRecord*>(&api::MFCreateSourceReaderFromURL),
                                  static_cast<ApiHookRecord*>(&api::MFCreateFile)}) {
        EXPECT_EQ(record->Target, 0u) << record->Name;
        EXPECT_EQ(record->Original, 0u) << record->Name;
    }

    ASSERT_TRUE(ResolveApiHook(api::GetOverlappedResultEx));
    const auto expected = reinterpret_cast<uintptr_t>(GetProcAddress(LoadLibraryW(L"Kernel32"), "GetOverlappedResultEx"));
    ASSERT_NE(expected, 0u);
    EXPECT_EQ(api::GetOverlappedResultEx.Target, expected);
    EXPECT_EQ(api::GetOverlappedResultEx.Original, expected);

    // The installer resolves on its own; the test module imports nothing from MFPlat.
    InstallApiHook(api::MFCreateFile, HookMode::ImportTable, reinterpret_cast<const void*>(&FailingCreateFile),
                   {L"hooktargets.dll"});
    const HMODULE mfplat = LoadLibraryW(L"MFPlat");
    if (mfplat != nullptr) {
        EXPECT_EQ(api::MFCreateFile.Target, reinterpret_cast<uintptr_t>(GetProcAddress(mfplat, "MFCreateFile")));
        EXPECT_EQ(api::MFCreateFile.Original, api::MFCreateFile.Target);
        ASSERT_NE(api::MFCreateFile.IatHooks, nullptr);
        EXPECT_TRUE(api::MFCreateFile.IatHooks->empty());
    } else {
        EXPECT_EQ(api::MFCreateFile.Target, 0u);
        EXPECT_EQ(api::MFCreateFile.IatHooks, nullptr);
    }
    RemoveApiHook(api::MFCreateFile);
}

int WINAPI ShiftedCompare(LPCWSTR a, LPCWSTR b) { return api::lstrcmpiW.Call()(a, b) + 1000; }

TEST(ApiHookTest, InlineInstallAndRemoval) {
    auto& record = api::lstrcmpiW;
    const uint64_t target = record.Target;
    InstallApiHook(record, HookMode::Inline, reinterpret_cast<const void*>(&ShiftedCompare));
    ASSERT_NE(record.InlineHook, nullptr);
    EXPECT_TRUE(IsApiHookInstalled(record));
    EXPECT_NE(record.Original, target);
    EXPECT_NE(record.Original, 0u);
    EXPECT_EQ(lstrcmpiW(L"abc", L"ABC"), 1000);
    EXPECT_EQ(record.Call()(L"abc", L"ABC"), 0);

    HookBase* const detour = record.InlineHook.get();
    EXPECT_NE(dynamic_cast<SafeDetour*>(detour), nullptr);
    const uint64_t trampoline = record.Original;
    InstallApiHook(record, HookMode::Inline, reinterpret_cast<const void*>(&ShiftedCompare));
    EXPECT_EQ(record.InlineHook.get(), detour);
    EXPECT_EQ(record.Original, trampoline);

    RemoveApiHook(record);
    EXPECT_FALSE(IsApiHookInstalled(record));
    EXPECT_EQ(record.Original, target);
    EXPECT_EQ(record.InlineHook.get(), detour);
    EXPECT_EQ(lstrcmpiW(L"abc", L"ABC"), 0);

    InstallApiHook(record, HookMode::Inline, reinterpret_cast<const void*>(&ShiftedCompare));
    EXPECT_EQ(record.InlineHook.get(), detour);
    EXPECT_TRUE(IsApiHookInstalled(record));
    EXPECT_EQ(lstrcmpiW(L"abc", L"ABC"), 1000);
    RemoveApiHook(record);
    EXPECT_EQ(record.Original, target);
    EXPECT_EQ(lstrcmpiW(L"abc", L"ABC"), 0);
}

UINT WINAPI FakeGetACP() { return 4242; }

TEST(ApiHookTest, ImportTableInstallAndRemoval) {
    auto& record = api::GetACP;
    const auto callGetACP = reinterpret_cast<UINT (*)()>(test::HookTarget("ht_call_GetACP"));
    const UINT real = GetACP();
    const std::vector<std::wstring> modules{L"hooktargets.dll"};

    InstallApiHook(record, HookMode::ImportTable, reinterpret_cast<const void*>(&FakeGetACP), modules);
    ASSERT_NE(record.IatHooks, nullptr);
    EXPECT_EQ(record.IatHooks->size(), 1u);
    EXPECT_EQ(record.Original, record.Target);
    EXPECT_TRUE(IsApiHookInstalled(record));
    EXPECT_EQ(callGetACP(), 4242u);
    EXPECT_EQ(record.Call()(), real);

    IatHookList* const list = record.IatHooks.get();
    InstallApiHook(record, HookMode::ImportTable, reinterpret_cast<const void*>(&FakeGetACP), modules);
    EXPECT_EQ(record.IatHooks->size(), 1u);

    RemoveApiHook(record);
    EXPECT_EQ(record.IatHooks.get(), list);
    EXPECT_TRUE(list->empty());
    EXPECT_FALSE(IsApiHookInstalled(record));
    EXPECT_EQ(record.Original, record.Target);
    EXPECT_EQ(callGetACP(), real);

    InstallApiHook(record, HookMode::ImportTable, reinterpret_cast<const void*>(&FakeGetACP), modules);
    EXPECT_EQ(record.IatHooks.get(), list);
    EXPECT_EQ(list->size(), 1u);
    RemoveApiHook(record);
    EXPECT_EQ(callGetACP(), real);
}

TEST(ApiHookTest, RecordWithoutTargetIsSkipped) {
    ApiHook<UINT WINAPI()> absent{"Absent", "", HookInstaller::None, 0};
    InstallApiHook(absent, HookMode::Inline, reinterpret_cast<const void*>(&FakeGetACP));
    EXPECT_EQ(absent.InlineHook, nullptr);
    InstallApiHook(absent, HookMode::ImportTable, reinterpret_cast<const void*>(&FakeGetACP), {L"hooktargets.dll"});
    EXPECT_EQ(absent.IatHooks, nullptr);
    EXPECT_FALSE(IsApiHookInstalled(absent));
    RemoveApiHook(absent);
}

TEST(ApiHookTest, InlineHookThatFailsLeavesOriginalOnTarget) {
    const uintptr_t tooShort = test::HookTarget("ht_ret_only");
    ApiHook<int()> record{"ht_ret_only", "hooktargets.dll", HookInstaller::None, tooShort};
    InstallApiHook(record, HookMode::Inline, reinterpret_cast<const void*>(&FakeGetACP));
    ASSERT_NE(record.InlineHook, nullptr);
    EXPECT_FALSE(record.InlineHook->IsHooked());
    EXPECT_FALSE(IsApiHookInstalled(record));
    EXPECT_EQ(record.Original, record.Target);
    EXPECT_EQ(*reinterpret_cast<const uint8_t*>(tooShort), 0xC3);
}

int PlusMillion(int x) { return 1000000 + x; }

TEST(ApiHookTest, RemovalThatCannotRestoreTheBytesKeepsTheTrampoline) {
    test::MappedCode code(test::HookTarget("ht_hot_patch")); // x + 100
    ASSERT_NE(code.Address(), 0u);
    ApiHook<int(int)> record{"mapped", "", HookInstaller::None, code.Address()};
    InstallApiHook(record, HookMode::Inline, reinterpret_cast<const void*>(&PlusMillion));
    ASSERT_TRUE(IsApiHookInstalled(record));
    const uint64_t trampoline = record.Original;
    ASSERT_TRUE(code.MakeReadOnly());

    RemoveApiHook(record);
    // The jump is still there, so Original must not lead back into it.
    EXPECT_TRUE(record.InlineHook->IsHooked());
    EXPECT_EQ(record.Original, trampoline);
    EXPECT_EQ(test::AsFunction<test::CdeclFn>(code.Address())(1), 1000001);
    EXPECT_EQ(record.Call()(1), 101);
    record.InlineHook.reset(); // before the view goes
}

TEST(ApiHookTest, InlineBatchHooksEveryFunctionItCanAndTakesThemOutWhileAThreadCallsOne) {
    const uintptr_t hotPatch = test::HookTarget("ht_hot_patch"); // x + 100
    ApiHook<int(int)> added{"ht_hot_patch", "hooktargets.dll", HookInstaller::None, hotPatch};
    ApiHook<int()> tooShort{"ht_ret_only", "hooktargets.dll", HookInstaller::None, test::HookTarget("ht_ret_only")};
    ApiHook<UINT WINAPI()> absent{"Absent", "", HookInstaller::None, 0};
    auto& compare = api::lstrcmpiW;

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread caller([&] {
        const auto fn = test::AsFunction<test::CdeclFn>(hotPatch);
        for (int x = 0; !stop; x = (x + 1) & 0xFFFF) {
            const int value = fn(x);
            if (value != x + 100 && value != 1000000 + x) ++wrong;
        }
    });
    const ApiHookRequest requests[] = {
        {&added, reinterpret_cast<const void*>(&PlusMillion), {}},
        {&tooShort, reinterpret_cast<const void*>(&FakeGetACP), {}},
        {&absent, reinterpret_cast<const void*>(&FakeGetACP), {}},
        {&compare, reinterpret_cast<const void*>(&ShiftedCompare), {}},
    };
    InstallApiHooks(requests, HookMode::Inline, {});
    Sleep(20);

    EXPECT_TRUE(IsApiHookInstalled(added));
    EXPECT_EQ(test::AsFunction<test::CdeclFn>(hotPatch)(1), 1000001);
    EXPECT_EQ(added.Call()(1), 101);
    EXPECT_TRUE(IsApiHookInstalled(compare));
    EXPECT_EQ(lstrcmpiW(L"abc", L"ABC"), 1000);
    EXPECT_EQ(compare.Call()(L"abc", L"ABC"), 0);
    EXPECT_FALSE(IsApiHookInstalled(tooShort));
    EXPECT_EQ(tooShort.Original, tooShort.Target);
    EXPECT_EQ(absent.InlineHook, nullptr);

    // A second batch leaves what is installed as it is.
    const uint64_t trampoline = compare.Original;
    InstallApiHooks(requests, HookMode::Inline, {});
    EXPECT_EQ(compare.Original, trampoline);

    // Taken out together, the ones never installed included, while the thread still calls.
    ApiHookRecord* const all[] = {&added, &tooShort, &absent, &compare};
    RemoveApiHooks(all);
    Sleep(20);
    stop = true;
    caller.join();
    EXPECT_EQ(wrong, 0);
    for (ApiHookRecord* record : all) {
        EXPECT_FALSE(IsApiHookInstalled(*record));
        EXPECT_EQ(record->Original, record->Target);
    }
    EXPECT_EQ(test::AsFunction<test::CdeclFn>(hotPatch)(1), 101);
    EXPECT_EQ(lstrcmpiW(L"abc", L"ABC"), 0);
}

TEST(ApiHookTest, OrphaningDropsOwnersWithoutUnhooking) {
    auto& record = api::GetACP;
    const auto callGetACP = reinterpret_cast<UINT (*)()>(test::HookTarget("ht_call_GetACP"));
    InstallApiHook(record, HookMode::ImportTable, reinterpret_cast<const void*>(&FakeGetACP), {L"hooktargets.dll"});
    IatHookList* const list = record.IatHooks.get();
    ASSERT_NE(list, nullptr);
    OrphanAllApiHooks();
    for (const ApiHookRecord* each : ApiHookCatalogue()) {
        EXPECT_EQ(each->InlineHook, nullptr);
        EXPECT_EQ(each->IatHooks, nullptr);
    }
    EXPECT_EQ(callGetACP(), 4242u);
    delete list; // only so that the rest of this process sees the real function again
    EXPECT_EQ(callGetACP(), GetACP());
}

} // namespace
} // namespace zempa
