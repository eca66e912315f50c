/*
 * Tests SafeDetour, which replaces a function's first instructions with a jump to a replacement
 * and moves those instructions into a trampoline. It publishes the trampoline through a
 * caller-supplied 64-bit slot, and Unhook restores both the bytes and the slot. The cases cover
 * the hand-written prologues of hooktargets.dll, real system functions, targets under each page
 * protection, a module unloaded while hooked, and a thread stopped inside the patched bytes. They
 * also cover the two-step Prepare and Commit path and hooking while another thread calls the
 * target. Replacements add a large constant to their argument, so each result shows which path a
 * call took.
 */
#include "hook/safe_detour.h"

#include "hook_targets.h"
#include "mapped_code.h"

#include <gtest/gtest.h>
#include <winternl.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace zempa {
namespace {

using test::AddressOf;
using test::AsFunction;
using test::CdeclFn;
using test::FastFn;
using test::HookTarget;
using test::Prologue;
using x86::RelocateStatus;

// Atomic because the last test calls FastReplacement from a second thread.
std::atomic<int> ReplacementCalls{0};

int CdeclReplacement(int x) {
    ++ReplacementCalls;
    // Adds 1000000 to the argument, so the result tells a replacement call apart from the real
    // function.
    return 1000000 + x;
}

int __fastcall FastReplacement(int x) {
    ++ReplacementCalls;
    return 2000000 + x;
}

enum class Convention { Cdecl, Fast };

// Calls the address with the case's convention: cdecl passes the argument on the stack, fastcall
// passes it in ECX.
int CallAs(Convention convention, uint64_t address, int argument) {
    return convention == Convention::Cdecl ? AsFunction<CdeclFn>(address)(argument)
                                           : AsFunction<FastFn>(address)(argument);
}

// One expectation per hand-written function: Status is what Hook must report, and Displaced is how
// many original bytes the trampoline takes over.
struct PrologueCase {
    const char* Name;
    Convention Calling;
    RelocateStatus Status;
    size_t Displaced;
    // argument -> expected result of the unhooked function (empty for refused prologues)
    std::vector<std::pair<int, int>> Results;
};

// ht_call_next returns its own address + 5; filled in at run time.
constexpr int kOwnAddressPlusFive = -1;

// Refused prologues expect zero displaced bytes and no results. For accepted ones, each pair is
// checked through the trampoline while hooked and again on the restored target.
const PrologueCase kPrologues[] = {
    {"ht_hot_patch", Convention::Cdecl, RelocateStatus::Ok, 5, {{5, 105}, {-100, 0}}},
    {"ht_call_first", Convention::Fast, RelocateStatus::Ok, 5, {{1, 42}}},
    {"ht_jmp_first", Convention::Cdecl, RelocateStatus::Ok, 5, {{21, 42}}},
    {"ht_short_jcc", Convention::Fast, RelocateStatus::Ok, 7, {{0, 5}, {3, 6}}},
    {"ht_jecxz_inside", Convention::Fast, RelocateStatus::Ok, 6, {{0, 0}, {4, 10}}},
    {"ht_jecxz_outside", Convention::Fast, RelocateStatus::Ok, 6, {{0, 7}, {4, 9}}},
    {"ht_call_next", Convention::Cdecl, RelocateStatus::Ok, 5, {{0, kOwnAddressPlusFive}}},
    {"ht_add_seven", Convention::Fast, RelocateStatus::Ok, 5, {{1, 8}}},
    {"ht_branch_back", Convention::Fast, RelocateStatus::BranchIntoPatch, 0, {}},
    {"ht_ret_only", Convention::Cdecl, RelocateStatus::TooShort, 0, {}},
    {"ht_short_body", Convention::Cdecl, RelocateStatus::TooShort, 0, {}},
    {"ht_jmp_short", Convention::Cdecl, RelocateStatus::TooShort, 0, {}},
    {"ht_undecodable", Convention::Cdecl, RelocateStatus::Undecodable, 0, {}},
};

TEST(SafeDetourTest, HandWrittenPrologues) {
    for (const PrologueCase& c : kPrologues) {
        SCOPED_TRACE(c.Name);
        const uintptr_t target = HookTarget(c.Name);
        ASSERT_NE(target, 0u);
        const auto before = Prologue(target);
        const uint64_t replacement =
            c.Calling == Convention::Cdecl ? AddressOf(reinterpret_cast<const void*>(&CdeclReplacement))
                                           : AddressOf(reinterpret_cast<const void*>(&FastReplacement));
        const int replacementBase = c.Calling == Convention::Cdecl ? 1000000 : 2000000;
        // Turns the sentinel into target + 5, since that address is only known at run time.
        auto expected = [&](int value) { return value == kOwnAddressPlusFive ? static_cast<int>(target + 5) : value; };

        // 0x1234 marks the slot as untouched, so the test can show that a refused Hook leaves it
        // alone.
        uint64_t slot = 0x1234;
        SafeDetour detour(target, replacement, &slot);
        EXPECT_EQ(detour.Type(), HookKind::Detour);
        const bool hooked = detour.Hook();
        EXPECT_EQ(detour.LastStatus(), c.Status);
        if (c.Status != RelocateStatus::Ok) {
            EXPECT_FALSE(hooked);
            EXPECT_FALSE(detour.IsHooked());
            EXPECT_EQ(slot, 0x1234u);
            EXPECT_EQ(Prologue(target), before);
            continue;
        }
        ASSERT_TRUE(hooked);
        EXPECT_TRUE(detour.IsHooked());
        EXPECT_EQ(detour.OriginalBytes().size(), c.Displaced);
        EXPECT_NE(slot, 0u);
        EXPECT_NE(slot, target);
        EXPECT_EQ(slot, detour.Trampoline());
        // 0xE9 is the opcode of a relative 32-bit jump, the start of the patch.
        EXPECT_EQ(*reinterpret_cast<const uint8_t*>(target), 0xE9);
        for (const auto& [argument, result] : c.Results) {
            const int callsBefore = ReplacementCalls;
            // A call to the target must reach the replacement exactly once, and the same argument
            // through the slot must give the unhooked result.
            EXPECT_EQ(CallAs(c.Calling, target, argument), replacementBase + argument);
            EXPECT_EQ(ReplacementCalls, callsBefore + 1);
            EXPECT_EQ(CallAs(c.Calling, slot, argument), expected(result)) << "through the trampoline, " << argument;
        }

        ASSERT_TRUE(detour.Unhook());
        EXPECT_FALSE(detour.IsHooked());
        EXPECT_EQ(Prologue(target), before);
        EXPECT_EQ(slot, target); // never zero: a late caller still reaches the real code
        // After Unhook the trampoline is gone and reported as 0, and a second Unhook fails.
        EXPECT_EQ(detour.Trampoline(), 0u);
        EXPECT_FALSE(detour.Unhook());
        for (const auto& [argument, result] : c.Results) {
            EXPECT_EQ(CallAs(c.Calling, target, argument), expected(result));
        }
    }
}

TEST(SafeDetourTest, HookingAgainReusesTheObjectAndDestructorUnhooks) {
    const uintptr_t target = HookTarget("ht_hot_patch");
    const auto before = Prologue(target);
    // Starting the slot at the target, as a caller would, means the end state can be compared with
    // the start state.
    uint64_t slot = target;
    {
        SafeDetour detour(target, AddressOf(reinterpret_cast<const void*>(&CdeclReplacement)), &slot);
        ASSERT_TRUE(detour.Hook());
        const uint64_t first = slot;
        // Calling Hook on a hooked detour changes neither the code nor the slot.
        EXPECT_TRUE(detour.Hook()); // already hooked: nothing changes
        EXPECT_EQ(slot, first);
        // SetHooked(false) and SetHooked(true) toggle the same object, so a second hook needs no
        // new SafeDetour.
        EXPECT_TRUE(detour.SetHooked(false));
        EXPECT_EQ(Prologue(target), before);
        EXPECT_TRUE(detour.SetHooked(true));
        EXPECT_EQ(AsFunction<CdeclFn>(target)(1), 1000001);
        // Through the trampoline the real code still runs: 1 + 100 = 101.
        EXPECT_EQ(AsFunction<CdeclFn>(slot)(1), 101);
    }
    // The destructor unhooked: the bytes are restored and the slot points back at the target.
    EXPECT_EQ(Prologue(target), before);
    EXPECT_EQ(slot, target);
}

TEST(SafeDetourTest, RehookWritesTheJumpAgain) {
    const uintptr_t target = HookTarget("ht_hot_patch");
    const auto before = Prologue(target);
    uint64_t slot = target;
    SafeDetour detour(target, AddressOf(reinterpret_cast<const void*>(&CdeclReplacement)), &slot);
    ASSERT_TRUE(detour.Hook());
    const auto hooked = Prologue(target);
    // Something else puts the original bytes back.
    ASSERT_TRUE(detour.SafeMemoryWrite(target, detour.OriginalBytes().data(), detour.OriginalBytes().size()));
    EXPECT_EQ(Prologue(target), before);
    // Rehook writes the same jump as the first Hook, so the prologue matches the hooked bytes
    // again and calls reach the replacement.
    EXPECT_TRUE(detour.Rehook());
    EXPECT_EQ(Prologue(target), hooked);
    EXPECT_EQ(AsFunction<CdeclFn>(target)(2), 1000002);
    EXPECT_TRUE(detour.Unhook());
    EXPECT_EQ(Prologue(target), before);
}

// Real functions of the running system, each called through its replacement and its trampoline.
template <typename Tag, typename Fn> struct Forwarder;
// Each Tag gets its own static Original and Calls, so several system functions can be forwarded
// without sharing state. The specialization accepts the stdcall function type as written in the
// headers.
template <typename Tag, typename R, typename... A> struct Forwarder<Tag, R __stdcall(A...)> {
    static inline uint64_t Original = 0;
    static inline int Calls = 0;
    static R __stdcall Replacement(A... arguments) {
        ++Calls;
        // Forwards through Original, which SafeDetour points at the trampoline while hooked;
        // calling the target address instead would re-enter this replacement.
        return reinterpret_cast<R(__stdcall*)(A...)>(static_cast<uintptr_t>(Original))(arguments...);
    }
};

template <typename Forward> void CheckSystemDetour(const wchar_t* module, const char* name, const std::function<void()>& use) {
    SCOPED_TRACE(name);
    const uintptr_t target = reinterpret_cast<uintptr_t>(GetProcAddress(GetModuleHandleW(module), name));
    ASSERT_NE(target, 0u);
    const auto before = Prologue(target);
    // Original must hold a callable address before hooking, and it is also the slot the detour
    // fills with the trampoline.
    Forward::Original = target;
    Forward::Calls = 0;
    SafeDetour detour(target, AddressOf(reinterpret_cast<const void*>(&Forward::Replacement)), &Forward::Original);
    ASSERT_TRUE(detour.Hook()) << x86::Describe(detour.LastStatus());
    ASSERT_NE(Forward::Original, target);
    use();
    EXPECT_GE(Forward::Calls, 1);
    ASSERT_TRUE(detour.Unhook());
    EXPECT_EQ(Prologue(target), before);
    EXPECT_EQ(Forward::Original, target);
    const int calls = Forward::Calls;
    // After Unhook, the same use must not reach the replacement at all.
    use();
    EXPECT_EQ(Forward::Calls, calls);
}

struct CreateFileWTag;
struct GetFileAttributesWTag;
struct CreateFontIndirectATag;
struct RtlGetVersionTag;
struct NtQueryAttributesFileTag;

using RtlGetVersionFn = LONG __stdcall(RTL_OSVERSIONINFOW*);
// Four timestamps followed by the attributes, the layout NtQueryAttributesFile fills in.
struct BasicInformation {
    LARGE_INTEGER Times[4];
    ULONG FileAttributes;
};
using NtQueryAttributesFileFn = LONG __stdcall(const OBJECT_ATTRIBUTES*, BasicInformation*);

TEST(SafeDetourTest, SystemFunctions) {
    const test::TempDir dir;
    CheckSystemDetour<Forwarder<CreateFileWTag, decltype(::CreateFileW)>>(L"kernel32", "CreateFileW", [&] {
        const HANDLE file = CreateFileW((dir / L"probe.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    });
    CheckSystemDetour<Forwarder<GetFileAttributesWTag, decltype(::GetFileAttributesW)>>(
        L"kernel32", "GetFileAttributesW", [&] {
            EXPECT_NE(GetFileAttributesW(dir.Path().c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
            EXPECT_EQ(GetFileAttributesW((dir / L"missing").c_str()), INVALID_FILE_ATTRIBUTES);
        });
    // CheckSystemDetour finds the module with GetModuleHandleW, which only sees loaded modules, so
    // gdi32 is loaded first.
    LoadLibraryW(L"gdi32");
    CheckSystemDetour<Forwarder<CreateFontIndirectATag, decltype(::CreateFontIndirectA)>>(
        L"gdi32", "CreateFontIndirectA", [] {
            LOGFONTA font{};
            font.lfHeight = 20;
            lstrcpyA(font.lfFaceName, "Arial");
            const HFONT handle = CreateFontIndirectA(&font);
            ASSERT_NE(handle, nullptr);
            DeleteObject(handle);
        });
    CheckSystemDetour<Forwarder<RtlGetVersionTag, RtlGetVersionFn>>(L"ntdll", "RtlGetVersion", [] {
        // Fetched with GetProcAddress, so the call goes to the hooked export address.
        auto* get = reinterpret_cast<RtlGetVersionFn*>(GetProcAddress(GetModuleHandleW(L"ntdll"), "RtlGetVersion"));
        RTL_OSVERSIONINFOW info{};
        info.dwOSVersionInfoSize = sizeof(info);
        EXPECT_EQ(get(&info), 0);
        EXPECT_GT(info.dwMajorVersion, 0u);
    });
    CheckSystemDetour<Forwarder<NtQueryAttributesFileTag, NtQueryAttributesFileFn>>(
        L"ntdll", "NtQueryAttributesFile", [&] {
            auto* query = reinterpret_cast<NtQueryAttributesFileFn*>(
                GetProcAddress(GetModuleHandleW(L"ntdll"), "NtQueryAttributesFile"));
            std::wstring path = L"\\??\\" + dir.Path().wstring();
            UNICODE_STRING name{static_cast<USHORT>(path.size() * 2), static_cast<USHORT>(path.size() * 2),
                                path.data()};
            OBJECT_ATTRIBUTES attributes{};
            attributes.Length = sizeof(attributes);
            attributes.ObjectName = &name;
            attributes.Attributes = OBJ_CASE_INSENSITIVE;
            BasicInformation info{};
            EXPECT_EQ(query(&attributes, &info), 0);
            EXPECT_NE(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
        });
}

TEST(SafeDetourTest, UnhookAfterTheModuleWasUnloadedWritesNothing) {
    const test::TempDir dir;
    const auto copy = dir / L"hooktargets_unload.dll";
    // A copy under another name is loaded so that FreeLibrary really unmaps it; the
    // hooktargets.dll loaded by HookTargets stays loaded for the whole run.
    ASSERT_TRUE(CopyFileW((test::BinDir() / L"hooktargets.dll").c_str(), copy.c_str(), FALSE));
    const HMODULE module = LoadLibraryW(copy.c_str());
    ASSERT_NE(module, nullptr);
    const uintptr_t target = HookTarget(module, "ht_hot_patch");
    uint64_t slot = target;
    SafeDetour detour(target, AddressOf(reinterpret_cast<const void*>(&CdeclReplacement)), &slot);
    ASSERT_TRUE(detour.Hook());
    const uint64_t trampoline = slot;
    ASSERT_TRUE(FreeLibrary(module));
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_EQ(VirtualQuery(reinterpret_cast<void*>(target), &info, sizeof(info)), sizeof(info));
    // Checks the premise: if the pages were still committed, the test would not cover an unloaded
    // target.
    ASSERT_NE(info.State, static_cast<DWORD>(MEM_COMMIT)) << "the test module is still mapped";

    // Unhook fails without writing to the vanished address and drops the hooked state and the
    // trampoline. It leaves the slot holding the trampoline value.
    EXPECT_FALSE(detour.Unhook());
    EXPECT_FALSE(detour.IsHooked());
    EXPECT_EQ(detour.Trampoline(), 0u);
    EXPECT_EQ(slot, trampoline);
    EXPECT_FALSE(detour.Unhook());
}

// Code in pages of our own, to give the target any protection.
class CodePage {
public:
    // Allocates a read-write-execute page and copies only the first 16 bytes of the function into
    // it; the calls made on the copy run within those bytes.
    explicit CodePage(uintptr_t copyFrom) {
        memory_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
        std::memcpy(memory_, reinterpret_cast<const void*>(copyFrom), 16);
    }
    ~CodePage() {
        if (memory_ != nullptr) VirtualFree(memory_, 0, MEM_RELEASE);
    }
    uintptr_t Address() const { return reinterpret_cast<uintptr_t>(memory_); }
    void Protect(DWORD protection) {
        DWORD previous;
        ASSERT_TRUE(VirtualProtect(memory_, 4096, protection, &previous));
    }
    // Frees early so a test can check an address that no longer belongs to anything; the
    // destructor then skips the null pointer.
    void Release() {
        VirtualFree(memory_, 0, MEM_RELEASE);
        memory_ = nullptr;
    }

private:
    uint8_t* memory_;
};

TEST(SafeDetourTest, AccessibilityOfTheTarget) {
    const uintptr_t source = HookTarget("ht_hot_patch");
    struct Case {
        DWORD Protection;
        bool Accessible;
    };
    // Execute-only counts as accessible alongside the readable protections; no-access pages and
    // guard pages do not.
    for (const Case& c : {Case{PAGE_EXECUTE, true}, Case{PAGE_EXECUTE_READ, true}, Case{PAGE_READONLY, true},
                          Case{PAGE_EXECUTE_READWRITE, true}, Case{PAGE_NOACCESS, false},
                          Case{PAGE_EXECUTE_READ | PAGE_GUARD, false}}) {
        SCOPED_TRACE(c.Protection);
        CodePage page(source);
        page.Protect(c.Protection);
        EXPECT_EQ(IsCodeAccessible(page.Address()), c.Accessible);
        // The protection is set back before the page is freed at the end of the iteration.
        page.Protect(PAGE_EXECUTE_READWRITE);
    }
    CodePage released(source);
    const uintptr_t gone = released.Address();
    released.Release();
    EXPECT_FALSE(IsCodeAccessible(gone));
    void* reserved = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
    EXPECT_FALSE(IsCodeAccessible(reinterpret_cast<uintptr_t>(reserved)));
    VirtualFree(reserved, 0, MEM_RELEASE);
    // The top address 0xFFFFFFFF is also reported inaccessible, while the real function at source
    // is accessible.
    EXPECT_FALSE(IsCodeAccessible(0xFFFFFFFFu));
    EXPECT_TRUE(IsCodeAccessible(source));
}

TEST(SafeDetourTest, ExecuteOnlyTargetIsRestoredAndGuardedOneIsForgotten) {
    const uintptr_t source = HookTarget("ht_hot_patch");
    const auto original = Prologue(source);
    {
        CodePage page(source);
        uint64_t slot = page.Address();
        SafeDetour detour(page.Address(), AddressOf(reinterpret_cast<const void*>(&CdeclReplacement)), &slot);
        ASSERT_TRUE(detour.Hook());
        EXPECT_EQ(AsFunction<CdeclFn>(page.Address())(3), 1000003);
        // The page is execute-only when Unhook runs, so Unhook has to obtain write access itself.
        // The call afterwards gives 3 + 100 = 103.
        page.Protect(PAGE_EXECUTE);
        EXPECT_TRUE(detour.Unhook());
        page.Protect(PAGE_EXECUTE_READWRITE);
        EXPECT_EQ(Prologue(page.Address()), original);
        EXPECT_EQ(AsFunction<CdeclFn>(page.Address())(3), 103);
    }
    {
        CodePage page(source);
        uint64_t slot = page.Address();
        SafeDetour detour(page.Address(), AddressOf(reinterpret_cast<const void*>(&CdeclReplacement)), &slot);
        ASSERT_TRUE(detour.Hook());
        const auto hooked = Prologue(page.Address());
        // On a guard page Unhook writes nothing: it fails and forgets the hook, and the jump stays
        // in place.
        page.Protect(PAGE_EXECUTE_READ | PAGE_GUARD);
        EXPECT_FALSE(detour.Unhook());
        EXPECT_FALSE(detour.IsHooked());
        page.Protect(PAGE_EXECUTE_READWRITE);
        EXPECT_EQ(Prologue(page.Address()), hooked);
    }
}

TEST(SafeDetourTest, CodeThatCannotBeMadeWritableIsNotPatched) {
    test::MappedCode code(HookTarget("ht_hot_patch"));
    // MakeReadOnly remaps the view as read+execute, and a view mapped that way cannot be made
    // writable.
    ASSERT_TRUE(code.MakeReadOnly());
    const auto before = Prologue(code.Address());
    uint64_t slot = 0x1234;
    SafeDetour detour(code.Address(), AddressOf(reinterpret_cast<const void*>(&CdeclReplacement)), &slot);
    // Hook fails before writing anything, so the slot and bytes are unchanged and the copy still
    // runs as the original: 1 + 100 = 101.
    EXPECT_FALSE(detour.Hook());
    EXPECT_FALSE(detour.IsHooked());
    EXPECT_EQ(slot, 0x1234u);
    EXPECT_EQ(Prologue(code.Address()), before);
    EXPECT_EQ(AsFunction<CdeclFn>(code.Address())(1), 101);
}

// A thread stopped inside the bytes being replaced continues in the trampoline.
std::atomic<bool> Spinning{false};
std::atomic<bool> KeepSpinning{true};

// Touches both ends of a 16 KiB local buffer so that the stack above ESP, which the test writes to
// later, is committed. It then spins until released.
DWORD WINAPI Spin(void*) {
    volatile char frame[16384];
    frame[0] = 0;
    frame[sizeof(frame) - 1] = 0;
    Spinning = true;
    while (KeepSpinning) {
    }
    return 0;
}

TEST(SafeDetourTest, ThreadStoppedInsideThePatchIsMovedToTheTrampoline) {
    const uintptr_t target = HookTarget("ht_add_seven");
    const uintptr_t landing = HookTarget("ht_landing");
    auto* result = reinterpret_cast<volatile int*>(GetProcAddress(test::HookTargets(), "ht_landing_result"));
    ASSERT_NE(result, nullptr);
    *result = 0;
    Spinning = false;
    KeepSpinning = true;
    const HANDLE thread = CreateThread(nullptr, 0, Spin, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    while (!Spinning) Sleep(1);
    ASSERT_NE(SuspendThread(thread), static_cast<DWORD>(-1));

    // Send it to the second instruction of ht_add_seven (add eax, 3) with EAX = 10,
    // returning to ht_landing, which stores EAX and ends the thread.
    CONTEXT context{};
    context.ContextFlags = CONTEXT_FULL;
    ASSERT_TRUE(GetThreadContext(thread, &context));
    // Places a return address 1024 bytes above the thread's stack pointer, inside Spin's buffer,
    // aligned down to 16. When the redirected code returns, it lands in ht_landing.
    const uintptr_t stack = (context.Esp + 1024) & ~uintptr_t{15};
    *reinterpret_cast<uintptr_t*>(stack) = landing;
    context.Esp = static_cast<DWORD>(stack);
    context.Eip = static_cast<DWORD>(target + 2);
    context.Eax = 10;
    ASSERT_TRUE(SetThreadContext(thread, &context));

    uint64_t slot = target;
    SafeDetour detour(target, AddressOf(reinterpret_cast<const void*>(&FastReplacement)), &slot);
    // Hook must find the suspended thread's EIP inside the displaced bytes and move it by the same
    // offset into the trampoline.
    ASSERT_TRUE(detour.Hook());
    context.ContextFlags = CONTEXT_CONTROL;
    ASSERT_TRUE(GetThreadContext(thread, &context));
    EXPECT_EQ(context.Eip, detour.Trampoline() + 2);

    ResumeThread(thread);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
    // The rest of ht_add_seven ran from the trampoline on EAX = 10, and ht_landing stored the
    // result.
    EXPECT_EQ(*result, 17);
    EXPECT_TRUE(detour.Unhook());
}

TEST(SafeDetourTest, CommitWritesOnlyWhatPrepareSawUnchanged) {
    // A writable view is used so the test can change the code between Prepare and Commit without
    // touching the loaded DLL.
    test::MappedCode code(HookTarget("ht_hot_patch")); // x + 100
    ASSERT_NE(code.Address(), 0u);
    const auto original = Prologue(code.Address());
    uint64_t slot = code.Address();
    SafeDetour detour(code.Address(), AddressOf(reinterpret_cast<const void*>(&CdeclReplacement)), &slot);
    {
        code::PatchSession session;
        // Commit without an earlier Prepare fails.
        EXPECT_FALSE(detour.Commit(session)); // nothing prepared
    }
    ASSERT_TRUE(detour.Prepare());
    EXPECT_EQ(Prologue(code.Address()), original); // preparing writes nothing
    EXPECT_EQ(slot, code.Address());

    // Someone else patches the function between the two steps.
    auto* bytes = reinterpret_cast<uint8_t*>(code.Address());
    // Flipping one bit of the first byte stands for the other patch; Commit must refuse and write
    // nothing.
    bytes[0] ^= 0x01;
    const auto changed = Prologue(code.Address());
    {
        code::PatchSession session;
        EXPECT_FALSE(detour.Commit(session));
    }
    EXPECT_FALSE(detour.IsHooked());
    EXPECT_EQ(Prologue(code.Address()), changed);
    EXPECT_EQ(slot, code.Address());

    // Restores the byte and prepares afresh before the commit that succeeds.
    bytes[0] ^= 0x01;
    ASSERT_TRUE(detour.Prepare());
    {
        code::PatchSession session;
        EXPECT_TRUE(detour.Commit(session));
        // A second Commit in the same session reports success for a detour that is already hooked.
        EXPECT_TRUE(detour.Commit(session)); // already hooked
    }
    EXPECT_EQ(AsFunction<CdeclFn>(code.Address())(1), 1000001);
    EXPECT_EQ(AsFunction<CdeclFn>(slot)(1), 101);
    EXPECT_TRUE(detour.Unhook());
    EXPECT_EQ(Prologue(code.Address()), original);
}

TEST(SafeDetourTest, HookAndUnhookWhileAnotherThreadCallsTheTarget) {
    const uintptr_t target = HookTarget("ht_add_seven");
    const auto fn = AsFunction<FastFn>(target);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<int> calls{0};
    std::thread caller([&] {
        // x is kept to 16 bits, so the expected values never overflow. Every result must come from
        // either the real function (x + 7) or the replacement.
        for (int x = 0; !stop; x = (x + 1) & 0xFFFF) {
            const int value = fn(x);
            if (value != x + 7 && value != 2000000 + x) ++wrong;
            ++calls;
        }
    });
    uint64_t slot = target;
    SafeDetour detour(target, AddressOf(reinterpret_cast<const void*>(&FastReplacement)), &slot);
    // Runs 60 hook and unhook cycles while the caller keeps calling; a call that ran into a
    // half-written patch would give a wrong value or crash.
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(detour.Hook());
        ASSERT_TRUE(detour.Unhook());
    }
    stop = true;
    caller.join();
    EXPECT_GT(calls, 0);
    EXPECT_EQ(wrong, 0);
}

} // namespace
} // namespace zempa
