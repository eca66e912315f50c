#pragma once
// Inline detour: the target's first instructions become a jump to the
// replacement; the displaced instructions run from a trampoline through
// which the real behaviour stays reachable.

#include "hook/code_patch.h"
#include "hook/hook_base.h"
#include "hook/x86_relocator.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zempa {

class SafeDetour : public HookBase {
public:
    // `trampolineSlot` (may be null) receives the trampoline's address on hook and the
    // target's address on unhook, so a caller loading it never calls through zero.
    SafeDetour(uint64_t target, uint64_t replacement, uint64_t* trampolineSlot);
    // When hooked: the safe unhook, so a target whose memory has gone is not written to.
    ~SafeDetour() override;

    // True once the target jumps to the replacement (also when it already did). On
    // failure the target and the slot are unchanged and LastStatus tells why.
    bool Hook() override;
    // Hook in two steps, so that several detours are written while the other
    // threads are suspended once: Prepare does all that allocates (decoding,
    // the trampoline), Commit only writes, within the caller's session. Both
    // succeed at once on a hooked detour; Commit fails unless Prepare succeeded
    // since the last Commit.
    bool Prepare();
    bool Commit(code::PatchSession& session);
    // Restores the target's bytes exactly. When the target is no longer mapped and
    // accessible (its module unloaded, its memory released or protected) nothing is
    // written: the hook is forgotten and the result is false. False when not hooked.
    bool Unhook() override;
    // The same within the caller's session (touches no heap).
    bool Unhook(code::PatchSession& session);
    // Writes the jump again (after something else restored the original bytes).
    bool Rehook() override;
    HookKind Type() const override { return HookKind::Detour; }

    uint64_t Target() const { return target_; }
    uint64_t Replacement() const { return replacement_; }
    // The trampoline of the current hook; 0 when not hooked.
    uint64_t Trampoline() const { return hooked_ ? trampoline_ : 0; }
    // Bytes replaced at the target by the current (or last) hook.
    const std::vector<uint8_t>& OriginalBytes() const { return originalBytes_; }
    x86::RelocateStatus LastStatus() const { return lastStatus_; }

private:
    // Whether the jump is still there to take out: a target that is no longer
    // accessible is forgotten.
    bool StillHooked();
    bool Restore(code::PatchSession& session);

    uint64_t target_;
    uint64_t replacement_;
    uint64_t* trampolineSlot_;
    std::vector<uint8_t> originalBytes_;
    std::vector<uint8_t> patchBytes_;
    std::vector<code::IpMove> moves_;
    uint64_t trampoline_ = 0; // of the last Prepare; live while hooked
    bool prepared_ = false;
    x86::RelocateStatus lastStatus_ = x86::RelocateStatus::Ok;
};

// Builds an unhooked detour into `owner` (an object already there is destroyed first).
void CreateSafeDetour(std::unique_ptr<SafeDetour>& owner, uint64_t target, uint64_t replacement,
                      uint64_t* trampolineSlot);
void CreateSafeDetour(std::unique_ptr<HookBase>& owner, uint64_t target, uint64_t replacement,
                      uint64_t* trampolineSlot);

// Whether the first byte at `address` is committed memory with some access
// (execute-only included) and without PAGE_GUARD. 0xFFFFFFFF never is.
bool IsCodeAccessible(uint64_t address);

} // namespace zempa
