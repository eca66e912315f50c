#pragma once

// A cached pack entry read through a Media Foundation byte stream over the
// pack stream, against MFCreateFile on a real file; 0 when the target is met.
int RunMediaStreamBenchmark();
