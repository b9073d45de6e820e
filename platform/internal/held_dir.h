// The held directories, shared inside the platform layer with the code
// that starts programs in them.
#pragma once

namespace dos {

// The open handle of held directory `which`, or of the start directory
// for kStartDirectory; -1 when it is not held (or no directory has been
// made yet).
int held_directory_handle(int which);

}  // namespace dos
