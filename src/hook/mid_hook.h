#pragma once
// Mid-function hook: a jump at any instruction boundary leads to a stub that
// saves the registers, calls a callback with them on the hooked thread, puts
// them back and runs the displaced instructions before going on.

#include "hook/x86_relocator.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zempa {

// The registers of the hooked thread as it reached the hook, in the order the
// stub saves them (pushad, then EFLAGS above). Changes the callback makes are
// applied when the stub resumes, except to Esp, which is informational.
struct MidHookContext {
    uint32_t Edi;
    uint32_t Esi;
    uint32_t Ebp;
    uint32_t Esp; // the stack pointer at the hooked instruction
    uint32_t Ebx;
    uint32_t Edx;
    uint32_t Ecx;
    uint32_t Eax;
    uint32_t Eflags;
};
static_assert(sizeof(MidHookContext) == 36);

// Runs with the direction flag clear and a 16-byte aligned stack; must not throw.
using MidHookCallback = void (*)(MidHookContext& context);

class MidHook {
public:
    // Places the hook; null when the code at `address` cannot be relocated or patched
    // (`status`, when given, tells why; Ok with null means no memory or no write access).
    static std::unique_ptr<MidHook> Create(uint64_t address, MidHookCallback callback,
                                           x86::RelocateStatus* status = nullptr);
    // Disables the hook. The stub itself is never freed: the hooked thread may be
    // inside it (a callback may even drop its own hook) or return into it later.
    ~MidHook();
    MidHook(const MidHook&) = delete;
    MidHook& operator=(const MidHook&) = delete;

    // Restores the original bytes; true also when already disabled.
    bool Disable();
    // Writes the jump again; true also when already enabled.
    bool Enable();
    bool IsEnabled() const { return enabled_; }

    uint64_t Address() const { return address_; }
    uint64_t Stub() const { return stub_; }
    const std::vector<uint8_t>& OriginalBytes() const { return originalBytes_; }

private:
    MidHook() = default;

    uint64_t address_ = 0;
    uint64_t stub_ = 0;
    bool enabled_ = false;
    std::vector<uint8_t> originalBytes_;
    std::vector<uint8_t> patchBytes_;
    std::vector<code::IpMove> moves_;
};

} // namespace zempa
