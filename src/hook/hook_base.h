#pragma once
// The interface shared by the import-table hook and the inline detour.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zempa {

enum class HookKind : int { Detour = 0, ImportTable = 3 };

class HookBase {
public:
    virtual ~HookBase() = default;

    // Memory access used while patching.
    virtual bool MemoryCopy(uint64_t destination, uint64_t source, size_t size);
    virtual bool SafeMemoryWrite(uint64_t destination, const void* source, size_t size);
    virtual bool SafeMemoryRead(uint64_t source, void* destination, size_t size);
    // Returns the previous protection, or nothing when it could not be changed.
    virtual std::optional<uint32_t> ChangeProtection(uint64_t address, size_t size, uint32_t protection);

    virtual bool Hook() = 0;
    virtual bool Unhook() = 0;
    virtual bool Rehook() { return true; }
    virtual bool SetHooked(bool state) {
        if (state == hooked_) return true;
        return state ? Hook() : Unhook();
    }
    virtual bool IsHooked() const { return hooked_; }
    virtual HookKind Type() const = 0;
    virtual void SetDebug(bool enabled) { debug_ = enabled; }

protected:
    bool hooked_ = false;
    bool debug_ = false;
};

} // namespace zempa
