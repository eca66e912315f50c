#pragma once

// One paint of the Direct2D overlay (the legacy back end, the one that draws
// under Wine): three 120-character Sentences with an outline of 2, against
// the 10 ms period of the timer that asks for a paint while the game is in
// front. Returns 0 when the rows meet their targets.
int RunRenderD2DBenchmark();
