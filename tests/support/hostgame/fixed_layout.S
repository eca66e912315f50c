/* The part of the stand-in game that the library binds to by offset from the
   image base: call sites whose return addresses, and routines and variables
   whose addresses, are fixed. The link script (hostgame.ld.in) places .gcode
   at RVA 0x1000 and .gstate at RVA 0x68000, so every .org below is an RVA
   minus its section's start. The numbers are this game build's own layout;
   they are written out here on purpose, not taken from the library's binding,
   so that the layout test compares two independent sources. */

#define CODE(rva) ((rva) - 0x1000)
#define STATE(rva) ((rva) - 0x68000)

/* Values the caller of the script-text routine leaves in the registers; the
   routine checks them before anything else runs, so a hook placed on its
   first instruction that does not restore every register is caught. */
#define REG_EAX 0x1A2B3C4D
#define REG_EBX 0x2B3C4D5E
#define REG_ECX 0x3C4D5E6F
#define REG_EDX 0x4D5E6F70
#define REG_ESI 0x5E6F7081
#define REG_EDI 0x6F708192

    .section .gcode,"xr"

/* HANDLE host_create_mutex_<site>(BOOL initiallyOwned, const char* name):
   CreateMutexA(NULL, initiallyOwned, name) through the import table, the
   call returning to \ret. Starts where its 11 bytes of frame and arguments
   end right at the 6-byte call; the .org before the call only checks that. */
.macro MUTEX_SITE symbol, ret
    .org CODE(\ret) - 6 - 11, 0xCC
    .globl \symbol
\symbol:
    push %ebp
    mov %esp, %ebp
    pushl 12(%ebp)
    pushl 8(%ebp)
    push $0
    .org CODE(\ret) - 6, 0x90
    call *__imp__CreateMutexA@12
    pop %ebp
    ret
.endm

    MUTEX_SITE _host_create_mutex_init, 0x3C0F
    MUTEX_SITE _host_create_mutex_exe, 0x3C61

/* LRESULT host_set_title(HWND window, const char* title):
   SendMessageA(window, WM_SETTEXT, 0, title), returning to 0x5680C. */
    .org CODE(0x5680C) - 6 - 13, 0xCC
    .globl _host_set_title
_host_set_title:
    push %ebp
    mov %esp, %ebp
    pushl 12(%ebp)
    push $0
    push $0x0C
    pushl 8(%ebp)
    .org CODE(0x5680C) - 6, 0x90
    call *__imp__SendMessageA@16
    pop %ebp
    ret

/* The script-text routine, 0x5833C: void (const char* text), reached only
   through host_show_script_line below with the register values above. It
   counts registers that arrived changed, then hands the text to the game. */
    .org CODE(0x5833C), 0xCC
    .globl _host_script_text_routine
_host_script_text_routine:
    push %ebp
    mov %esp, %ebp
    push %ebx
    push %esi
    push %edi
    xor %ebx, %ebx
    cmp $REG_EAX, %eax
    setne %bl
    mov %ebx, %eax
    xor %ebx, %ebx
    cmp $REG_ECX, %ecx
    setne %bl
    add %ebx, %eax
    xor %ebx, %ebx
    cmp $REG_EDX, %edx
    setne %bl
    add %ebx, %eax
    xor %ebx, %ebx
    cmp $REG_ESI, %esi
    setne %bl
    add %ebx, %eax
    xor %ebx, %ebx
    cmp $REG_EDI, %edi
    setne %bl
    add %ebx, %eax
    /* ebx itself was cleared above: check the copy the caller left on the stack */
    xor %ebx, %ebx
    cmpl $REG_EBX, -4(%ebp)
    setne %bl
    add %ebx, %eax
    add %eax, _host_script_register_faults
    pushl 8(%ebp)
    call _host_on_script_text
    add $4, %esp
    pop %edi
    pop %esi
    pop %ebx
    pop %ebp
    ret

/* The save-folder routine, 0x66F10: int (void). Fills the save-folder
   buffer; the game reads the buffer after it returns. */
    .org CODE(0x66F10), 0xCC
    .globl _host_save_folder_routine
_host_save_folder_routine:
    push %ebp
    mov %esp, %ebp
    push %esi
    push %edi
    push $_host_save_folder_buffer
    call _host_fill_save_folder
    add $4, %esp
    pop %edi
    pop %esi
    pop %ebp
    ret

    MUTEX_SITE _host_create_mutex_directory, 0x67D9F

    /* The section ends at RVA 0x68000, where .gstate begins. */
    .org CODE(0x68000), 0xCC

    .section .gstate,"bw"
    .org STATE(0x1CF120)
    .globl _host_save_folder_buffer
_host_save_folder_buffer:
    .space 260
    .org STATE(0x434438)
    .globl _host_script_state_ptr
_host_script_state_ptr:
    .space 4

    .text
/* void host_show_script_line(const char* text): calls the script-text
   routine with known values in every general register. */
    .globl _host_show_script_line
_host_show_script_line:
    push %ebp
    mov %esp, %ebp
    push %ebx
    push %esi
    push %edi
    pushl 8(%ebp)
    mov $REG_EAX, %eax
    mov $REG_EBX, %ebx
    mov $REG_ECX, %ecx
    mov $REG_EDX, %edx
    mov $REG_ESI, %esi
    mov $REG_EDI, %edi
    call _host_script_text_routine
    add $4, %esp
    pop %edi
    pop %esi
    pop %ebx
    pop %ebp
    ret

/* The executable's entry point, shaped like a common compiler's: a call to
   an early initialiser, then a jump into the C runtime's start-up. */
    .globl _host_entry
_host_entry:
    call _host_early_start
    jmp _WinMainCRTStartup

    .data
/* Script-text routine calls that found a register changed on arrival. */
    .globl _host_script_register_faults
_host_script_register_faults:
    .long 0
/* The game is started through a launcher that added the library to its
   import table; the import is kept, never called. */
    .globl _host_library_import
_host_library_import:
    .long __imp__ZEMPA_EXTERN_FUNC
