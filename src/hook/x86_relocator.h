#pragma once
// Moves the first instructions of a piece of x86 code elsewhere, so a jump can
// take their place: the inline detour's trampoline and the mid-function
// hook's stub are both built from it.

#include "hook/code_patch.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zempa::x86 {

constexpr size_t kJumpSize = 5; // jmp rel32

enum class RelocateStatus {
    Ok,
    Unreadable,      // the code cannot be read
    Undecodable,     // bytes that are no instruction
    TooShort,        // the code ends (ret, jmp, int3 padding) before there is room for the jump
    BranchIntoPatch, // later code jumps into the bytes the jump would replace
    Unsupported,     // an instruction that cannot run from another address (e.g. a 16-bit branch)
};

const char* Describe(RelocateStatus status);

// The displaced instructions of one piece of code and how they run elsewhere.
// Relative branches are rewritten to reach the same absolute targets (short
// forms widened to rel32); branches between displaced instructions keep
// pointing at the copy; a call to the next instruction (the get-PC idiom)
// pushes the original return address. The layout does not depend on where the
// copy is placed.
class RelocatedPrologue {
public:
    // Decodes instructions at `source` until at least `minimumSize` bytes are covered.
    static RelocateStatus Analyse(uintptr_t source, size_t minimumSize, RelocatedPrologue& out);

    uintptr_t Source() const { return source_; }
    // Bytes at Source that the patch replaces (whole instructions, >= the minimum).
    size_t DisplacedSize() const { return original_.size(); }
    std::span<const uint8_t> OriginalBytes() const { return original_; }
    // Size of the copy: relocated instructions followed by a jump back to Source + DisplacedSize.
    size_t CopySize() const { return copySize_ + kJumpSize; }
    // The copy's bytes for placement at `at`.
    std::vector<uint8_t> Emit(uintptr_t at) const;
    // What replaces the displaced bytes: a jump from Source to `to`, the rest int3.
    std::vector<uint8_t> JumpPatch(uintptr_t to) const;
    // For threads stopped on a displaced instruction: where they continue in the copy at `at`.
    std::vector<code::IpMove> MovesInto(uintptr_t at) const;

private:
    enum class Kind { Copy, Jump, ConditionalJump, Call, PushReturn, CountedJump };
    struct Item {
        Kind kind = Kind::Copy;
        uint8_t sourceOffset = 0;
        uint8_t length = 0;
        size_t copyOffset = 0;
        size_t copyLength = 0;
        uint8_t condition = 0; // conditional jumps: the low nibble of the opcode
        uintptr_t target = 0;  // absolute branch target, or the pushed return address
        bool internal = false; // target lies in the displaced bytes
    };

    uintptr_t Resolve(const Item& item, uintptr_t at) const;

    uintptr_t source_ = 0;
    std::vector<uint8_t> original_;
    std::vector<Item> items_;
    size_t copySize_ = 0;
};

// `jmp rel32` at `from` to `to`.
std::array<uint8_t, kJumpSize> JumpRel32(uintptr_t from, uintptr_t to);

} // namespace zempa::x86
