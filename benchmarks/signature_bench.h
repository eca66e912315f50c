#pragma once

#include <cstddef>

// VerifyPackSignature of a pack of `megabytes` MiB against Botan's BLAKE2b-512
// of the same bytes in memory; prints its row and returns whether the target
// (a ratio of at most 1.2) was met.
bool RunSignatureBenchmark(size_t megabytes);

// Best time in milliseconds of the start-up extraction step when the 64 KiB
// licence on disk is already up to date; negative when it could not be set up.
double ExtractUpToDateLicenceMs();
