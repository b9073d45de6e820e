// The end signals of a program in InterruptMode::kEndProgram, shared inside
// the platform layer by the start-up and process code.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace dos::signals {

// The child that is running now: an end signal that arrives is passed on
// to it. Called with every signal blocked.
void child_started(pid_t pid);
void child_ended();

// The signals that have a handler of this program (set through init and
// set_break_check): a child goes back to their defaults before it runs.
const sigset_t& caught();

}  // namespace dos::signals
