#pragma once
// Points the Original slot of a catalogued function at a recorder for one
// test, so a test sees exactly what a replacement passes to the real
// function. The recorder calls the real function through Target.

#include <cstdint>

#include "hook/api_hook.h"

namespace zempa::test {

template <typename Fn>
class OriginalSwap {
public:
    OriginalSwap(ApiHook<Fn>& hook, Fn* recorder) : hook_(hook), saved_(hook.Original) {
        hook_.Original = reinterpret_cast<uintptr_t>(recorder);
    }
    ~OriginalSwap() { hook_.Original = saved_; }
    OriginalSwap(const OriginalSwap&) = delete;
    OriginalSwap& operator=(const OriginalSwap&) = delete;

private:
    ApiHook<Fn>& hook_;
    uint64_t saved_;
};

template <typename Fn>
Fn* RealTarget(const ApiHook<Fn>& hook) {
    return reinterpret_cast<Fn*>(static_cast<uintptr_t>(hook.Target));
}

} // namespace zempa::test
