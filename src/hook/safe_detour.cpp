/*
 * Inline detour of a 32-bit function: a jump at the target leads to the replacement, and a
 * trampoline holding the relocated first instructions lets the replacement call the original code.
 * Preparing allocates and builds everything on the heap. Committing writes the jump inside a
 * PatchSession, which also stores the trampoline into the caller's slot, so several detours can
 * share one suspension of the other threads. Unhooking writes the original bytes back and points
 * the slot at the target itself.
 */
#include "hook/safe_detour.h"

#include "hook/code_patch.h"

namespace zempa {

namespace {

// The interface carries 64-bit addresses but the code patched is 32-bit, so only the low half is
// used.
uintptr_t Low32(uint64_t address) { return static_cast<uintptr_t>(static_cast<uint32_t>(address)); }

} // namespace

bool IsCodeAccessible(uint64_t address) {
    const uintptr_t at = Low32(address);
    if (at == 0xFFFFFFFFu) return false;
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof(info)) != sizeof(info)) return false;
    if (info.State != MEM_COMMIT) return false;
    // A guard page, or a protection with no access bit besides PAGE_NOACCESS, is refused; any
    // other protection passes, even one without execute rights.
    if ((info.Protect & PAGE_GUARD) != 0 || (info.Protect & 0xFF & ~PAGE_NOACCESS) == 0) return false;
    const auto base = reinterpret_cast<uintptr_t>(info.BaseAddress);
    return at >= base && at - base < info.RegionSize;
}

SafeDetour::SafeDetour(uint64_t target, uint64_t replacement, uint64_t* trampolineSlot)
    : target_(target), replacement_(replacement), trampolineSlot_(trampolineSlot) {}

SafeDetour::~SafeDetour() {
    if (hooked_) Unhook();
}

// Prepare runs before the session exists because it allocates, and a live session forbids heap
// use.
bool SafeDetour::Hook() {
    if (hooked_) return true;
    if (!Prepare()) return false;
    code::PatchSession session;
    return Commit(session);
}

bool SafeDetour::Prepare() {
    if (hooked_) return true;
    // Cleared first, so that a failed Prepare makes a later Commit refuse instead of using bytes
    // from an earlier attempt.
    prepared_ = false;
    const uintptr_t target = Low32(target_);
    x86::RelocatedPrologue prologue;
    lastStatus_ = x86::RelocatedPrologue::Analyse(target, x86::kJumpSize, prologue);
    if (lastStatus_ != x86::RelocateStatus::Ok) return false;

    // Trampolines are never freed: after an unhook a thread may still be inside
    // one, or return into one from a call among the displaced instructions.
    void* trampoline = code::AllocateExecutable(prologue.CopySize());
    if (trampoline == nullptr) return false;
    const auto trampolineAddress = reinterpret_cast<uintptr_t>(trampoline);
    if (!code::WriteExecutable(trampoline, prologue.Emit(trampolineAddress))) return false;

    patchBytes_ = prologue.JumpPatch(Low32(replacement_));
    // Threads caught inside the bytes the jump overwrites continue at the matching instruction in
    // the trampoline.
    moves_ = prologue.MovesInto(trampolineAddress);
    originalBytes_.assign(prologue.OriginalBytes().begin(), prologue.OriginalBytes().end());
    trampoline_ = trampolineAddress;
    prepared_ = true;
    return true;
}

bool SafeDetour::Commit(code::PatchSession& session) {
    if (hooked_) return true;
    if (!prepared_) return false;
    // A preparation is used only once, whether or not the patch succeeds; a retry needs another
    // Prepare.
    prepared_ = false;
    // The slot gets the trampoline before the jump is live: a replacement entered at
    // once on another thread already calls through to the real code, not to itself.
    const code::PatchStatus status = session.Apply({.Address = Low32(target_),
                                                    .Bytes = patchBytes_,
                                                    .Expected = originalBytes_,
                                                    .Moves = moves_,
                                                    .Slot = trampolineSlot_,
                                                    .SlotValue = trampoline_});
    if (status != code::PatchStatus::Ok) return false;
    hooked_ = true;
    return true;
}

bool SafeDetour::Unhook() {
    // When the target is no longer accessible, as after its memory is released, the hook counts as
    // gone and nothing is written.
    if (!StillHooked()) return false;
    code::PatchSession session;
    return Restore(session);
}

bool SafeDetour::Unhook(code::PatchSession& session) { return StillHooked() && Restore(session); }

bool SafeDetour::StillHooked() {
    if (hooked_ && !IsCodeAccessible(target_)) hooked_ = false;
    return hooked_;
}

// Expected and Moves are empty, so the original bytes go back whatever the target now holds.
bool SafeDetour::Restore(code::PatchSession& session) {
    // The slot goes back to the target, never to zero; the trampoline stays valid
    // for any thread that loaded it earlier.
    const code::PatchStatus status = session.Apply({.Address = Low32(target_),
                                                    .Bytes = originalBytes_,
                                                    .Expected = {},
                                                    .Moves = {},
                                                    .Slot = trampolineSlot_,
                                                    .SlotValue = static_cast<uint32_t>(target_)});
    if (status != code::PatchStatus::Ok) return false;
    hooked_ = false;
    return true;
}

// Writes the jump again without an Expected check and without touching the slot; hooked_ stays
// true even when the write fails.
bool SafeDetour::Rehook() {
    if (!hooked_) return true;
    return code::ApplyCodePatch({.Address = Low32(target_), .Bytes = patchBytes_, .Moves = moves_}) ==
           code::PatchStatus::Ok;
}

// Both overloads only construct the detour; nothing is patched until Hook, or Prepare and then
// Commit, is called.
void CreateSafeDetour(std::unique_ptr<SafeDetour>& owner, uint64_t target, uint64_t replacement,
                      uint64_t* trampolineSlot) {
    owner = std::make_unique<SafeDetour>(target, replacement, trampolineSlot);
}

void CreateSafeDetour(std::unique_ptr<HookBase>& owner, uint64_t target, uint64_t replacement,
                      uint64_t* trampolineSlot) {
    owner = std::make_unique<SafeDetour>(target, replacement, trampolineSlot);
}

} // namespace zempa
