// The window module, carried inside the program file: its bytes in a
// section of their own that is not loaded with the program (no "a" flag),
// so a command-line run neither maps nor reads them. At the window's start
// the program reads the section back from its own file and hands the bytes
// to the dynamic loader (window_module.cpp, which names the same section).
// QF_CARRIED_WINDOW is the quoted path of the stripped module.

    .section .qf_window, "", %progbits
    .incbin QF_CARRIED_WINDOW

    .section .note.GNU-stack, "", %progbits
