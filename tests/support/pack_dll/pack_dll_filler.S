// One MiB of pseudo-random read-only data (a linear congruential sequence),
// so that the DLL is as large in its pack as on disk.
    .section .rdata$filler, "dr"
    .globl _PackFiller
_PackFiller:
    .set seed, 12345
    .rept 262144
    .set seed, (seed * 1103515245 + 12345) & 0xFFFFFFFF
    .long seed
    .endr
