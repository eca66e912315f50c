#pragma once
// Timing shared by the benchmark's sections.

#include <windows.h>

#include <algorithm>
#include <utility>

namespace zempa::bench {

// Seconds one run of `work` takes, by the performance counter.
template <typename Work>
double SecondsOf(Work&& work) {
    LARGE_INTEGER frequency;
    LARGE_INTEGER from;
    LARGE_INTEGER to;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&from);
    work();
    QueryPerformanceCounter(&to);
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The best of `runs` runs of `work`, in seconds.
template <typename Work>
double BestSeconds(int runs, Work&& work) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) best = std::min(best, SecondsOf(work));
    return best;
}

// Best times of two pieces of work over `runs` runs that alternate, so that a
// busy machine slows both alike.
template <typename WorkA, typename WorkB>
std::pair<double, double> AlternatingBest(int runs, WorkA&& a, WorkB&& b) {
    std::pair<double, double> best{1e30, 1e30};
    for (int i = 0; i < runs; ++i) {
        best.first = std::min(best.first, SecondsOf(a));
        best.second = std::min(best.second, SecondsOf(b));
    }
    return best;
}

} // namespace zempa::bench
