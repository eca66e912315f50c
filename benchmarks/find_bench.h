#pragma once

// Directory searches over pack folders against real ones; 0 when every
// target is met.
int RunFindBenchmark();
