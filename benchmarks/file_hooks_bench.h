#pragma once

// The file hooks timed in the stand-in game; 0 when every target is met.
int RunFileHookBenchmarks();
