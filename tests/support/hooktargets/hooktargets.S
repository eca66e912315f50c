# Functions with fixed prologues for the hook tests. The byte sequences
# matter, so the interesting ones are spelled out with .byte.
# Functions taking "x" in ECX are called as fastcall from the tests.

    .text

# x + 100 (cdecl); the hot-patch prologue mov edi,edi / push ebp / mov ebp,esp.
    .globl _ht_hot_patch
    .p2align 4
_ht_hot_patch:
    .byte 0x8B, 0xFF            # mov edi, edi
    .byte 0x55                  # push ebp
    .byte 0x8B, 0xEC            # mov ebp, esp
    .byte 0x8B, 0x45, 0x08      # mov eax, [ebp+8]
    .byte 0x83, 0xC0, 0x64      # add eax, 100
    .byte 0x5D                  # pop ebp
    .byte 0xC3                  # ret
    .fill 3, 1, 0xCC

# x + 41 (x in ECX); starts with a rel32 call.
    .globl _ht_call_first
    .p2align 4
_ht_call_first:
    .byte 0xE8
    .long helper41 - . - 4      # call helper41
    addl %ecx, %eax
    ret

helper41:
    movl $41, %eax
    ret

# x * 2 (cdecl); the whole body is a rel32 jump elsewhere.
    .globl _ht_jmp_first
    .p2align 4
_ht_jmp_first:
    .byte 0xE9
    .long double_impl - . - 4   # jmp double_impl
    .fill 11, 1, 0xCC

# x ? 2x : 5 (x in ECX); a short jcc in the first five bytes, target outside them.
    .globl _ht_short_jcc
    .p2align 4
_ht_short_jcc:
    .byte 0x85, 0xC9            # test ecx, ecx
    .byte 0x74, 0x04            # jz +4 -> .Lzero
    .byte 0x8D, 0x04, 0x09      # lea eax, [ecx+ecx]
    .byte 0xC3                  # ret
.Lzero:
    .byte 0xB8, 0x05, 0, 0, 0   # mov eax, 5
    .byte 0xC3                  # ret

# x ? 2(x+1) : 0 (x in ECX); jecxz to an instruction that is displaced too.
    .globl _ht_jecxz_inside
    .p2align 4
_ht_jecxz_inside:
    .byte 0xE3, 0x01            # jecxz +1 -> lea
    .byte 0x41                  # inc ecx
    .byte 0x8D, 0x04, 0x09      # lea eax, [ecx+ecx]
    .byte 0xC3                  # ret

# x ? 2x+1 : 7 (x in ECX); jecxz to a target after the displaced bytes.
    .globl _ht_jecxz_outside
    .p2align 4
_ht_jecxz_outside:
    .byte 0xE3, 0x05            # jecxz +5 -> .Lseven
    .byte 0x8D, 0x44, 0x09, 0x01 # lea eax, [ecx+ecx+1]
    .byte 0xC3                  # ret
.Lseven:
    .byte 0xB8, 0x07, 0, 0, 0   # mov eax, 7
    .byte 0xC3                  # ret

# Counts up to x (x in ECX); the loop jumps back into the first five bytes.
    .globl _ht_branch_back
    .p2align 4
_ht_branch_back:
    .byte 0x31, 0xC0            # xor eax, eax
    .byte 0x40                  # inc eax            (offset 2)
    .byte 0x39, 0xC8            # cmp eax, ecx
    .byte 0x7C, 0xFB            # jl -5 -> offset 2
    .byte 0xC3                  # ret

# Too short for the jump: a lone ret, then padding.
    .globl _ht_ret_only
    .p2align 4
_ht_ret_only:
    .byte 0xC3
    .fill 15, 1, 0xCC

# Too short: returns 1 in four bytes, then padding.
    .globl _ht_short_body
    .p2align 4
_ht_short_body:
    .byte 0x31, 0xC0            # xor eax, eax
    .byte 0x40                  # inc eax
    .byte 0xC3                  # ret
    .fill 12, 1, 0xCC

# Too short: a two-byte jump, then padding.
    .globl _ht_jmp_short
    .p2align 4
_ht_jmp_short:
    .byte 0xEB, 0x03            # jmp +3
    .fill 3, 1, 0xCC
    .byte 0xB8, 0x09, 0, 0, 0   # mov eax, 9
    .byte 0xC3

# Starts with bytes that are no instruction (lock on nop).
    .globl _ht_undecodable
    .p2align 4
_ht_undecodable:
    .byte 0xF0, 0x90
    .byte 0xC3
    .fill 13, 1, 0xCC

# Returns its own address + 5: the call/pop idiom for the current address.
    .globl _ht_call_next
    .p2align 4
_ht_call_next:
    .byte 0xE8, 0, 0, 0, 0      # call next instruction
    .byte 0x58                  # pop eax
    .byte 0xC3                  # ret

# eax + 7 when entered at offset 2 (the thread-move test); x + 7 from the start (x in ECX).
    .globl _ht_add_seven
    .p2align 4
_ht_add_seven:
    .byte 0x89, 0xC8            # mov eax, ecx
    .byte 0x83, 0xC0, 0x03      # add eax, 3          (offset 2)
    .byte 0x83, 0xC0, 0x04      # add eax, 4
    .byte 0xC3                  # ret

# Where a thread sent into _ht_add_seven returns to: stores EAX and ends the thread.
    .globl _ht_landing
    .p2align 4
_ht_landing:
    movl %eax, _ht_landing_result
    pushl $0
    call *__imp__ExitThread@4

# Calls GetACP through this module's import table.
    .globl _ht_call_GetACP
    .p2align 4
_ht_call_GetACP:
    jmp *__imp__GetACP@0

double_impl:
    movl 4(%esp), %eax
    addl %eax, %eax
    ret

    .data
    .globl _ht_landing_result
    .p2align 2
_ht_landing_result:
    .long 0
