#include "hook/mid_hook.h"

#include "hook/code_patch.h"

#include <algorithm>

namespace zempa {

namespace {

// Saves the registers, calls the callback with a pointer to them, restores
// them; the relocated instructions follow directly.
std::vector<uint8_t> StubEntry(uintptr_t at, MidHookCallback callback) {
    std::vector<uint8_t> code = {
        0x9C,                         // pushfd
        0xFC,                         // cld
        0x60,                         // pushad
        0x83, 0x44, 0x24, 0x0C, 0x04, // add dword [esp+0Ch], 4   ; saved ESP as it was before pushfd
        0x89, 0xE3,                   // mov ebx, esp              ; context, kept across the call
        0x83, 0xE4, 0xF0,             // and esp, -16
        0x83, 0xEC, 0x0C,             // sub esp, 12
        0x53,                         // push ebx
        0xE8, 0, 0, 0, 0,             // call callback
        0x89, 0xDC,                   // mov esp, ebx
        0x61,                         // popad
        0x9D,                         // popfd
    };
    constexpr size_t kCallEnd = 22;
    const auto rel = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(callback) - (at + kCallEnd));
    for (size_t i = 0; i < 4; ++i) code[kCallEnd - 4 + i] = static_cast<uint8_t>(rel >> (8 * i));
    return code;
}

constexpr size_t kStubEntrySize = 26;

} // namespace

std::unique_ptr<MidHook> MidHook::Create(uint64_t address, MidHookCallback callback, x86::RelocateStatus* status) {
    const auto target = static_cast<uintptr_t>(static_cast<uint32_t>(address));
    x86::RelocatedPrologue prologue;
    const x86::RelocateStatus analysed = x86::RelocatedPrologue::Analyse(target, x86::kJumpSize, prologue);
    if (status != nullptr) *status = analysed;
    if (analysed != x86::RelocateStatus::Ok || callback == nullptr) return nullptr;

    void* memory = code::AllocateExecutable(kStubEntrySize + prologue.CopySize());
    if (memory == nullptr) return nullptr;
    const auto stub = reinterpret_cast<uintptr_t>(memory);
    std::vector<uint8_t> stubCode = StubEntry(stub, callback);
    const std::vector<uint8_t> copy = prologue.Emit(stub + kStubEntrySize);
    stubCode.insert(stubCode.end(), copy.begin(), copy.end());
    if (!code::WriteExecutable(memory, stubCode)) return nullptr;

    std::unique_ptr<MidHook> hook(new MidHook);
    hook->address_ = target;
    hook->stub_ = stub;
    hook->originalBytes_.assign(prologue.OriginalBytes().begin(), prologue.OriginalBytes().end());
    hook->patchBytes_ = prologue.JumpPatch(stub);
    // A thread already past the hooked instruction continues in the relocated copy, without the callback.
    hook->moves_ = prologue.MovesInto(stub + kStubEntrySize);
    if (!hook->Enable()) return nullptr;
    return hook;
}

MidHook::~MidHook() { Disable(); }

bool MidHook::Enable() {
    if (enabled_) return true;
    const code::PatchStatus status = code::ApplyCodePatch({.Address = static_cast<uintptr_t>(address_),
                                                           .Bytes = patchBytes_,
                                                           .Expected = originalBytes_,
                                                           .Moves = moves_});
    enabled_ = status == code::PatchStatus::Ok;
    return enabled_;
}

bool MidHook::Disable() {
    if (!enabled_) return true;
    const code::PatchStatus status =
        code::ApplyCodePatch({.Address = static_cast<uintptr_t>(address_), .Bytes = originalBytes_});
    if (status != code::PatchStatus::Ok) return false;
    enabled_ = false;
    return true;
}

} // namespace zempa
