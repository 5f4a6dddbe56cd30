#include "checked_call.h"

// The stack pointer before the arguments are pushed is kept in edi, which
// either convention preserves; after the call the difference tells what the
// function removed, and edi puts the stack back.
__asm__(R"(
    .text
    .globl _checkedCall
_checkedCall:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    pushl %ebx
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    movl %esp, %edi
1:  testl %ecx, %ecx
    jz 2f
    pushl -4(%esi,%ecx,4)
    decl %ecx
    jmp 1b
2:  call *8(%ebp)
    movl %esp, %ecx
    subl %edi, %ecx
    movl 16(%ebp), %edx
    leal (%ecx,%edx,4), %ecx
    movl 20(%ebp), %edx
    movl %ecx, (%edx)
    movl %edi, %esp
    popl %ebx
    popl %edi
    popl %esi
    popl %ebp
    ret
)");
