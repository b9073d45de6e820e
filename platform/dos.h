// The DOS services of this host.
//
// TELMOX, KALVORIN and the two tool adapters see the machine through this
// header only: drive C:, DOS paths with "\" or "/", 8.3 names in upper
// case, code page 437 text, DOS error numbers, find-first/find-next, a child
// program's exit status word. Nothing above the platform layer includes a
// host header.
//
// Every call that can fail returns an Error: 0 for success, otherwise one of
// the DOS error numbers below. Texts are code page 437 bytes; paths are DOS
// paths (resolved onto the host as platform/README.md describes).
//
// Memory: after init() no service allocates heap memory. Buffers are fixed
// (static or inside the records below), and directory listings live in
// address space that init() reserves and that is made usable as the largest
// directory needs it, so TELMOX's footprint follows the largest directory
// it lists, never the number of archives it verifies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/fixed_text.h"

namespace dos {

using Error = std::uint16_t;

// DOS error numbers used by this layer.
enum : Error {
  kOk = 0,
  kFileNotFound = 2,       // no such file
  kPathNotFound = 3,       // a directory on the way is missing or not one
  kAccessDenied = 5,       // permission, read-only, exists, not empty, a directory
  kBadHandle = 6,          // a file record that is not open
  kNotEnoughMemory = 8,    // no memory, or a fixed table of the layer is full
  kBadFormat = 11,         // a file that is not a program; a command tail too long
  kInvalidDrive = 15,      // any drive but C:
  kNoMoreFiles = 18,       // find-first/find-next: nothing (more) matches
  kDiskReadError = 100,    // a read that failed
  kDiskWriteError = 101,   // a write that wrote fewer bytes than asked
  kFileNotOpenInput = 104, // read from a file opened for writing
  kFileNotOpenOutput = 105,// write to a file opened for reading
  kWriteProtected = 150,   // read-only file system
  kDriveNotReady = 152,    // a device that is not there
  kHardwareFailure = 162,  // any other I/O fault
};

// File attributes.
enum : std::uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolume = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

// ---------------------------------------------------------------- start-up

// How the program reacts to Ctrl-C (SIGINT) outside a child's run.
enum class InterruptMode {
  kEndProgram,  // TELMOX: end at once with exit code 255
  kIgnore,      // KALVORIN and the adapters: never ended by Ctrl-C
};

// Must be the first call of main(). Takes the command line, opens the
// console (the controlling terminal, or standard input and output when the
// process has none), installs the signal handling of `mode` and does every
// allocation the layer will ever need.
void init(int argc, char** argv, InterruptMode mode);

// Command argument n (1 = the first after the program name), converted from
// UTF-8 to code page 437 and cut to the field; empty when not given. A
// character that code page 437 lacks becomes "_" (as in an alias), so it is
// never a wildcard.
void argument(int n, Text<255>& out);
int argument_count();

// Writes code page 437 bytes to standard error (converted to UTF-8): a
// message for the user or the caller that is no part of the screens.
Error error_write(const char* text, std::size_t n);
template <std::size_t N>
inline Error error_write(const Text<N>& t) {
  return error_write(t.data(), t.size());
}

// SIGTERM and SIGHUP. With kIgnore they end the program at once (the
// terminal restored first). With kEndProgram they do not: the signal is
// noted, passed on to the child program that runs (which is still waited
// for), a delay() under way ends early, and a wait for a lock ends the
// program by the signal at once; the program asks end_signal() at its own
// points, cleans up and calls end_by_signal().
// The first of the two signals that came; 0 when none.
int end_signal();
// Ends the program by that signal (SIGTERM when none came), the terminal
// restored first.
[[noreturn]] void end_by_signal();

// Ends the program with `code`. Restores the terminal first. When an end
// signal has come (kEndProgram), the program ends by it instead.
[[noreturn]] void terminate(int code);

// The fatal I/O error: writes "Runtime error NNN at PLACE." and CR LF on
// standard output (not the console) and ends with `error` as exit code.
// Nothing else is cleaned up.
[[noreturn]] void fatal_io_error(Error error, const char* place);

// ---------------------------------------------------------------- console

// Writes code page 437 bytes to the console (converted to UTF-8 there).
// CR and LF pass unchanged; any other control byte is shown as its code page
// 437 glyph, so no byte can reach the terminal as a control sequence.
Error console_write(const char* text, std::size_t n);
Error console_write(const char* text);  // NUL-terminated
template <std::size_t N>
inline Error console_write(const Text<N>& t) {
  return console_write(t.data(), t.size());
}
// Clears the screen: the terminal's clear sequence; nothing without one.
Error console_clear();

// Reads one key code without echo and without waiting for Enter (the
// terminal is in raw mode only while waiting). Enter 13, Escape 27,
// Backspace 8, Ctrl-C 3; cursor and function keys give 0 and then their scan
// code on the next call. At the end of input (no terminal, standard input
// exhausted) returns kDiskReadError.
Error read_key(std::uint8_t& code);

// Ctrl-Break check: off ignores SIGQUIT (Ctrl-\), on restores it.
void set_break_check(bool on);

// ---------------------------------------------------------------- paths

// Directory of the running program file in DOS form, e.g. "C:\OPT\TELMOX\"
// (always ending in a backslash). Error when the host reports no path.
Error program_directory(Text<255>& out);
// Current directory in DOS form: "C:\WORK\MAIN", "C:\" for the root.
Error current_directory(Text<255>& out);

Error make_directory(const char* path);
Error change_directory(const char* path);
Error remove_directory(const char* path);
Error delete_file(const char* path);  // a read-only file fails with 5
// Renames the file `from` to `to` (both DOS paths), replacing an existing
// file `to` at once: there is no moment at which `to` is missing or only
// partly written. Before the rename the data of `from` is flushed to the
// disk. An existing `to` that is a directory or read-only is not replaced:
// 5. A missing `from`: 2.
Error rename_file(const char* from, const char* to);

// The held work directory. One directory that the program makes in the
// current directory (the start directory) and from then on holds by what
// it is, not by its name: an open handle to it, its device and inode, and
// one to the start directory. Entering, emptying, leaving and removing go
// through these handles, so no link and no other directory put in its
// place under its name is ever entered, emptied or removed. The name must
// still lead to the held directory itself wherever it is checked: 3 when
// the name is gone, 5 when it names anything else.
//
// Makes `name` (one name, no directory) in the current directory and holds
// it: it is opened without following a link and must be a directory of
// this user on the start directory's device, the one that the name gives.
// An entry that already resolves to the name: 5.
Error make_held_directory(const char* name);
// Checks the name, then makes the held directory current.
Error enter_held_directory();
// Makes the start directory current (by its handle, never by ".."), then
// checks the name.
Error leave_held_directory();
// Deletes every ordinary file of the held directory, from whichever
// directory is current: not hidden files (a name beginning with "."), not
// system files (FIFOs, sockets, devices), not directories; a link is
// removed, never its target. A read-only file stays: 5, once every other
// file is deleted.
Error empty_held_directory();
// With the start directory current: checks the name, removes the held
// directory (5 when it is not empty) and lets it go.
Error remove_held_directory();

// Free bytes on the drive of the current directory for this user, 64 bits;
// -1 when it cannot be told.
std::int64_t free_disk_space();
// Available memory of the host in bytes (MemAvailable).
std::uint64_t free_memory();

// ---------------------------------------------------------------- search

// One file search. Any number may be open at once; each keeps its own state
// in its record. Results come in ascending order of DOS name.
struct SearchRec {
  // Result of the last successful find_first/find_next:
  char name[13];        // DOS name, NUL-terminated ("GAME.ARJ", "LONGNA~1.TXT")
  std::uint8_t attr;    // kAttr* bits
  std::uint64_t size;   // bytes
  // Private to the platform layer:
  struct Private;
  alignas(8) unsigned char opaque[4608];
};

// pattern: a path whose last part may hold the wildcards "*" and "?".
// attr_mask: DOS rules; ordinary files (read-only ones included) always
// match; hidden, system and directory entries only with their bit in the
// mask; volume labels never exist.
// Errors: kNoMoreFiles (nothing matches), kPathNotFound, kInvalidDrive.
Error find_first(const char* pattern, std::uint8_t attr_mask, SearchRec& rec);
Error find_next(SearchRec& rec);  // kNoMoreFiles at the end

// A search fixed at its start: every entry that find_first would return is
// taken at once, in the same order (ascending DOS name), with its host
// name, and find_next then walks that list without reading the directory
// again, whatever is removed, added or renamed there meanwhile. The results
// carry the DOS names of the moment the search began. One fixed search at a
// time: a new one ends the one before (its find_next gives kBadHandle).
// Errors as find_first; also kNotEnoughMemory when the list finds no room.
Error find_first_fixed(const char* pattern, std::uint8_t attr_mask, SearchRec& rec);

// For the last result of a fixed search: a name that reaches exactly that
// entry now when it follows the searched directory in a DOS path. It is the
// host name's code page 437 form where that names the entry without doubt
// (a long name, or a DOS name in upper case) and has at most `room`
// characters, else the entry's DOS name as the directory lists it now (its
// alias may differ from the one the search began with). kFileNotFound when
// the entry is no longer there; kBadHandle for no fixed search's result.
Error found_entry_name(const SearchRec& rec, std::size_t room, Text<255>& out);

// ---------------------------------------------------------------- files

enum class FileMode : std::uint8_t { kClosed, kRead, kWrite };

// A text file with DOS's rules. Reading is buffered; each write() reaches
// the file at once and is whole or nothing: a short or failed write cuts
// the file back to its length before the call and returns an error (101 for
// a full disk or a short write).
struct TextFile {
  int handle = -1;
  FileMode mode = FileMode::kClosed;
  bool data_end = false;  // a Ctrl-Z or the physical end has been reached
  std::size_t pos = 0, fill = 0;
  unsigned char buffer[512];
};

Error open_read(TextFile& f, const char* path);
// Opens an existing file for appending. When its last 128 bytes (the whole
// file if shorter) hold a Ctrl-Z, the file is first cut at the first one
// among them. kFileNotFound when the file does not exist.
Error open_append(TextFile& f, const char* path);
// The same for a file that several programs append to: a missing file is
// created (empty, never emptying one that another program has just
// made); then the call waits for an exclusive lock on the file, held until
// it is closed, and only under that lock makes the Ctrl-Z cut, so the cut
// never touches what another holder of the lock wrote. When another
// program holds the lock, `waiting` (if given) is called once before the
// wait begins, so the user can be told.
Error open_append_locked(TextFile& f, const char* path, void (*waiting)() = nullptr);
// Creates the file, or empties an existing one (a read-only one fails: 5).
Error create(TextFile& f, const char* path);

// Reads one line: it ends at CR, and an LF right after the CR belongs to
// the line end; a lone LF is an ordinary byte; Ctrl-Z ends the data. At most
// `width` bytes are stored (the rest of the line is skipped). At the end of
// the data the line is empty; that is no error.
Error read_line(TextFile& f, char* out, std::size_t width, std::size_t& length);
template <std::size_t N>
inline Error read_line(TextFile& f, Text<N>& out) {
  char buf[N];
  std::size_t len = 0;
  Error e = read_line(f, buf, N, len);
  out.assign(buf, len);
  return e;
}
// Reads one byte; `c` is Ctrl-Z (0x1A) at the end of the data.
Error read_char(TextFile& f, char& c);
// True at the end of the data: the physical end or the next byte a Ctrl-Z.
Error at_eof(TextFile& f, bool& eof);
Error write(TextFile& f, const char* data, std::size_t n);
template <std::size_t N>
inline Error write(TextFile& f, const Text<N>& t) {
  return write(f, t.data(), t.size());
}
Error close(TextFile& f);

// Holds an exclusive lock on an open file until it is closed; waits while
// another process holds it.
Error lock_exclusive(TextFile& f);

// ---------------------------------------------------------------- files for host programs

// Opens for appending the file that the environment variable `variable`
// names, as a host path (relative ones from the current directory), making
// a missing one. `named` is false, and nothing is opened, when the variable
// is not set or empty. Only a regular file is taken: a directory, a device,
// a FIFO or a read-only file gives 5.
Error open_append_named_by(TextFile& f, const char* variable, bool& named);
// One write() under an exclusive lock taken for it alone (waiting while
// another program holds it), so that programs sharing the file never cut
// into each other's lines. The lock is a record lock of the whole file,
// apart from the locks of open_append_locked and lock_exclusive, so it
// never waits for one that this program holds itself.
Error write_locked(TextFile& f, const char* data, std::size_t n);

// Host text written so that any host tool can take it apart: well-formed
// UTF-8 passes, every control byte (C1 controls included), every byte that
// is not well-formed UTF-8 and the backslash become \xNN (N upper-case
// hexadecimal), so a tab or a line end never comes from a name. Stops
// before a character that would not fit in `cap`; returns the bytes written.
std::size_t escape_host_text(const char* in, std::size_t n, char* out, std::size_t cap);
// The host's own absolute path of the entry that a DOS path names (a
// missing last part as spelt), escaped as above. When the path cannot be
// resolved (a directory on the way missing, another drive), `out` holds the
// DOS path as given, converted to UTF-8 and escaped, and the error is
// returned.
Error host_path_text(const char* dos_path, char* out, std::size_t cap, std::size_t& len);

// ---------------------------------------------------------------- programs

// Starts the program named by a DOS full path and waits for its end. The
// command tail is the words, each preceded by one blank (at most 126
// characters in all, else kBadFormat); each word becomes exactly one
// argument of the host program. Returns the launch error: 0 started, 2 file
// not found, 3 path not found, 5 not executable, 8 not enough memory,
// 11 not a program, 162 started but its end could not be followed (its
// exit status is then unknown and reads as 0). While the child runs, SIGINT and SIGQUIT are ignored
// here and at their defaults in the child; the child starts with every
// signal this program catches at its default, nothing blocked, and those
// that this program's own starter ignored still ignored. The child gets
// SIGTERM when this program ends before it, however that happens (killed
// outright included).
Error exec_program(const char* path, const char* const* words, std::size_t count);

// The exit status word of the last child that ended, read once: high byte
// 0 for a normal end with the exit code as low byte; 1 for a child ended by
// SIGINT, 2 by another signal, with the signal number as low byte. A second
// reading without a new child gives 0.
std::uint16_t exit_status();

// ---------------------------------------------------------------- the rest

// The environment variable `name` (exact case); PATH in DOS form, entries
// separated by ";". Empty when not set.
void environment(const char* name, Text<255>& out);

struct Time {
  std::uint8_t hour, minute, second, hundredths;
};
struct Date {
  std::uint16_t year;
  std::uint8_t month, day, day_of_week;
};
Time get_time();
Date get_date();
void delay(std::uint32_t milliseconds);

}  // namespace dos
