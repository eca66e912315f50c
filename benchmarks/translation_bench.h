#pragma once

// The translation map loaded from a pack against parsing the same bytes in
// memory; 0 when the target is met.
int RunTranslationBenchmark();
