// The console's terminal, shared inside the platform layer by the start-up,
// signal and process code.
#pragma once

#include <sys/ioctl.h>
#include <termios.h>

namespace dos::terminal {

// Opens the console: the controlling terminal (/dev/tty) when the process
// has one, else standard output and standard input.
void open();

// Leaves raw mode if a key read is under way. Safe in a signal handler.
void restore();

// The console terminal's settings as the program found them, and its
// window size (80 by 25 when it cannot be told); false when the console is
// no terminal.
bool settings(termios& t, winsize& size);

}  // namespace dos::terminal
