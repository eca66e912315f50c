/*
 * Tests MidHook, which runs a callback with the saved registers when execution reaches a patched
 * address. The code then resumes with the registers as the callback left them. The callbacks
 * report through file-level globals, so each test resets CallbackRuns and NewEcx before use. The
 * targets are fastcall functions from hooktargets.dll, so the argument arrives in ECX.
 */
#include "hook/mid_hook.h"

#include "hook_targets.h"

#include <gtest/gtest.h>
#include <psapi.h>

#include <memory>
#include <optional>

namespace zempa {
namespace {

using test::AsFunction;
using test::FastFn;
using test::HookTarget;
using test::Prologue;

int CallbackRuns = 0;
MidHookContext Seen{};
std::optional<uint32_t> NewEcx;

// Copies the context for the test to inspect. When NewEcx is set, it overwrites ECX, so the
// relocated code continues with the new value.
void RecordContext(MidHookContext& context) {
    ++CallbackRuns;
    Seen = context;
    if (NewEcx) context.Ecx = *NewEcx;
}

TEST(MidHookTest, CallbackSeesTheRegistersBeforeTheRelocatedCall) {
    const uintptr_t target = HookTarget("ht_call_first"); // call rel32 first; returns ECX + 41
    const auto before = Prologue(target);
    const auto fn = AsFunction<FastFn>(target);
    CallbackRuns = 0;
    NewEcx.reset();

    auto hook = MidHook::Create(target, RecordContext);
    ASSERT_NE(hook, nullptr);
    EXPECT_TRUE(hook->IsEnabled());
    EXPECT_EQ(*reinterpret_cast<const uint8_t*>(target), 0xE9);

    volatile int marker = 0;
    // 5 + 41 = 46, and the callback saw ECX = 5, the fastcall argument.
    EXPECT_EQ(fn(5), 46);
    EXPECT_EQ(CallbackRuns, 1);
    EXPECT_EQ(Seen.Ecx, 5u);
    // ESP points at the return address pushed by the call, just below this frame.
    const auto here = reinterpret_cast<uintptr_t>(&marker);
    EXPECT_LT(Seen.Esp, here);
    EXPECT_GT(Seen.Esp + 4096, here);
    const uintptr_t returnAddress = *reinterpret_cast<const uint32_t*>(Seen.Esp);
    MODULEINFO self{};
    ASSERT_TRUE(GetModuleInformation(GetCurrentProcess(), GetModuleHandleW(nullptr), &self, sizeof(self)));
    const auto imageBase = reinterpret_cast<uintptr_t>(self.lpBaseOfDll);
    EXPECT_GE(returnAddress, imageBase);
    EXPECT_LT(returnAddress, imageBase + self.SizeOfImage);
    EXPECT_NE(Seen.Eflags & 0x2u, 0u); // the always-set bit: EFLAGS really is where expected

    // Registers changed by the callback are what the code continues with.
    NewEcx = 100;
    // With ECX forced to 100, the function returns 100 + 41 = 141 although 5 was passed.
    EXPECT_EQ(fn(5), 141);
    EXPECT_EQ(CallbackRuns, 2);
    NewEcx.reset();

    EXPECT_TRUE(hook->Disable());
    EXPECT_FALSE(hook->IsEnabled());
    EXPECT_EQ(Prologue(target), before);
    EXPECT_EQ(fn(5), 46);
    EXPECT_EQ(CallbackRuns, 2);
    // Disabling an already disabled hook still reports success.
    EXPECT_TRUE(hook->Disable());

    EXPECT_TRUE(hook->Enable());
    EXPECT_EQ(fn(1), 42);
    EXPECT_EQ(CallbackRuns, 3);
    // Destroying the hook leaves the original bytes in place.
    hook.reset();
    EXPECT_EQ(Prologue(target), before);
}

std::unique_ptr<MidHook> SelfDisabling;

// Runs while its own hook is active; the call must still finish through the relocated code after
// the patch is removed.
void DisableOwnHook(MidHookContext&) {
    ++CallbackRuns;
    SelfDisabling->Disable();
}

TEST(MidHookTest, CallbackMayDisableItsOwnHook) {
    const uintptr_t target = HookTarget("ht_jecxz_outside"); // ECX ? 2 * ECX + 1 : 7
    const auto before = Prologue(target);
    CallbackRuns = 0;
    SelfDisabling = MidHook::Create(target, DisableOwnHook);
    ASSERT_NE(SelfDisabling, nullptr);
    const auto fn = AsFunction<FastFn>(target);
    // 2 * 4 + 1 = 9 comes back even though the hook was disabled during the call, and later calls
    // no longer run the callback.
    EXPECT_EQ(fn(4), 9);
    EXPECT_EQ(CallbackRuns, 1);
    EXPECT_FALSE(SelfDisabling->IsEnabled());
    EXPECT_EQ(Prologue(target), before);
    EXPECT_EQ(fn(0), 7);
    EXPECT_EQ(CallbackRuns, 1);
    SelfDisabling.reset();
}

TEST(MidHookTest, RefusesCodeThatCannotBeRelocated) {
    for (const auto& [name, status] : {std::pair{"ht_ret_only", x86::RelocateStatus::TooShort},
                                       std::pair{"ht_branch_back", x86::RelocateStatus::BranchIntoPatch}}) {
        SCOPED_TRACE(name);
        const uintptr_t target = HookTarget(name);
        const auto before = Prologue(target);
        x86::RelocateStatus seen = x86::RelocateStatus::Ok;
        // Create reports why it refused through the optional status pointer and leaves the
        // target's bytes unchanged.
        EXPECT_EQ(MidHook::Create(target, RecordContext, &seen), nullptr);
        EXPECT_EQ(seen, status);
        EXPECT_EQ(Prologue(target), before);
    }
}

// The entry point is not run again during the test, so this only checks that a function of the
// running executable can be patched and that Disable puts its bytes back.
TEST(MidHookTest, PlacesOnThisExecutablesEntryPoint) {
    MODULEINFO self{};
    ASSERT_TRUE(GetModuleInformation(GetCurrentProcess(), GetModuleHandleW(nullptr), &self, sizeof(self)));
    const auto entry = reinterpret_cast<uintptr_t>(self.EntryPoint);
    const auto before = Prologue(entry);
    x86::RelocateStatus status = x86::RelocateStatus::Ok;
    auto hook = MidHook::Create(entry, RecordContext, &status);
    ASSERT_NE(hook, nullptr) << x86::Describe(status);
    EXPECT_NE(Prologue(entry), before);
    EXPECT_TRUE(hook->Disable());
    EXPECT_EQ(Prologue(entry), before);
}

} // namespace
} // namespace zempa
