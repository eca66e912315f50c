#pragma once

// Where the start-up time goes: each step that depends on the size of the
// library, the game or the packs, timed in this process.
void RunStartupBreakdown();
