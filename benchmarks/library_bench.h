#pragma once

// The library replacements against the system, in one process: GetProcAddress
// of a system export with the library group attached against without (both
// hook modes), and LoadLibraryW + FreeLibrary of a 1 MiB DLL held in a pack
// per back end against the same DLL loaded from disk. Returns 0 when every
// row meets its target.
int RunLibraryBenchmark();
