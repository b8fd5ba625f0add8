# A tiny network-boot program: the boot ROM loads it at 0000:7C00 and jumps to it in real mode.
# It writes its marker line to the first serial port and halts.
    .code16
    .text
    .globl _start
_start:
    cli
    xorw %ax, %ax
    movw %ax, %ds
    movw $marker, %si
    movw $0x3f8, %dx
next:
    lodsb
    testb %al, %al
    jz done
    outb %al, %dx
    jmp next
done:
    hlt
    jmp done
marker:
    .asciz "ORVANDEL NETBOOT OK\r\n"
