#include "pack/wait_before_exit.h"

#include <windows.h>

#include <algorithm>
#include <chrono>

namespace zempa {

void WaitBeforeExit() {
    using namespace std::chrono;
    constexpr milliseconds MaxSleep = hours(24);
    const auto deadline = steady_clock::now() + seconds(5);
    // Sleep may come back early; it is repeated until the deadline is reached.
    for (auto now = steady_clock::now(); now < deadline; now = steady_clock::now()) {
        const auto remaining = std::min(ceil<milliseconds>(deadline - now), MaxSleep);
        Sleep(static_cast<DWORD>(remaining.count()));
    }
}

} // namespace zempa
