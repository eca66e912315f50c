#pragma once

// The signature-video stream over a cached pack entry in 4 KiB pieces against
// the read replacement in 64 KiB pieces, and what the video step costs a
// start that skips it; 0 when the target is met.
int RunSignVideoBenchmark();
