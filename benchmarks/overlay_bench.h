#pragma once

// The overlay's idle cost: CPU time of its window thread per second while
// the owner has the foreground and nothing changes, against a bare 10 ms
// timer that only polls the foreground window and the owner's rectangle.
// Returns 0 when the ratio meets its target.
int RunOverlayBenchmark();
