// The DOS services of this host.
//
// TELMOX and KALVORIN see the machine through this header only: drive C:,
// DOS paths with "\" or "/", 8.3 names in upper case, code page 437 text,
// DOS error numbers, find-first/find-next, a child program's exit status
// word. Nothing above the platform layer includes a host header. The two
// tool adapters (host_tools/) use these services too, and beside them their
// own contract, platform/host_paths.h (the host entry that a DOS path
// names, code page 437 conversions), and the host itself, since they hand
// their work to host programs and libraries. The pure types and rules that
// the programs share with the layer (fixed-width text, decimal digits, path
// parts) are in platform/base/; everything else in platform/internal/ is
// the layer's own.
//
// Every call that can fail returns an Error: 0 for success, otherwise one of
// the DOS error numbers below; a host error is mapped onto them by one table
// (platform/internal/errors.h). Each service says in a line "Fails:" how it fails.
// Texts are code page 437 bytes; paths are DOS paths (resolved onto the host
// as platform/README.md describes).
//
// Memory: after init() no service allocates heap memory. Buffers are fixed
// (static or inside the records below), and directory listings live in
// address space that init() reserves and that is made usable as the largest
// directory needs it, so TELMOX's footprint follows the largest directory
// it lists, never the number of archives it verifies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/fixed_text.h"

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
// Fails: never; without a terminal the console is standard input and
// output, and address space the host refuses makes listings fail with 8.
void init(int argc, char** argv, InterruptMode mode);

// Command argument n (1 = the first after the program name), converted from
// UTF-8 to code page 437 and cut to the field; empty when not given. A
// character that code page 437 lacks becomes "_" (as in an alias), so it is
// never a wildcard.
// Fails: never (a missing argument is empty, a long one cut).
void argument(int n, Text<255>& out);
int argument_count();

// Writes code page 437 bytes to standard error (converted to UTF-8): a
// message for the user or the caller that is no part of the screens.
// Fails: 101 when standard error takes no more bytes.
Error error_write(const char* text, std::size_t n);
template <std::size_t N>
inline Error error_write(const Text<N>& t) {
  return error_write(t.data(), t.size());
}

// The same around a text in the host's own form (UTF-8, as host_path_text
// gives it), which is written as it is: `head`, then `host_text`, then
// `tail`, in one write, so the line reaches standard error whole.
// Fails: 101 when standard error takes no more bytes.
Error error_write_naming(const char* head, std::size_t head_n, const char* host_text,
                         std::size_t host_n, const char* tail, std::size_t tail_n);
// Writes code page 437 bytes to standard output (converted to UTF-8), not
// to the console: an answer for a caller, such as a program's version.
// Fails: 101 when standard output takes no more bytes.
Error output_write(const char* text, std::size_t n);
template <std::size_t N>
inline Error output_write(const Text<N>& t) {
  return output_write(t.data(), t.size());
}

// The host's own words for the latest failure of a service that says so
// ("Fails: ... reason noted"): the host's error text, untranslated
// ("Permission denied", "Read-only file system"), or the layer's rule when
// the layer refused by itself ("the file is read-only"). Empty when there
// is none. Read it right after the failure: a later service may note
// another.
// Fails: never.
void failure_reason(Text<80>& out);

// The same, or "DOS error N" with the number of `fallback` when the layer
// noted no reason of its own.
// Fails: never.
void failure_reason(Text<80>& out, Error fallback);

// SIGTERM and SIGHUP. With kIgnore they end the program at once (the
// terminal restored first). With kEndProgram they do not: the signal is
// noted, passed on to the child program that runs (which is still waited
// for), a delay() under way ends early, and a wait for a lock ends the
// program by the signal at once; the program asks end_signal() at its own
// points, cleans up and calls end_by_signal().
// The first of the two signals that came; 0 when none.
// Fails: never.
int end_signal();
// Ends the program by that signal (SIGTERM when none came), the terminal
// restored first.
// Fails: never; does not return.
[[noreturn]] void end_by_signal();

// Ends the program with `code`. Restores the terminal first. When an end
// signal has come (kEndProgram), the program ends by it instead.
// Fails: never; does not return.
[[noreturn]] void terminate(int code);

// The fatal I/O error: writes "Runtime error NNN at PLACE." and CR LF on
// standard output (not the console) and ends with `error` as exit code.
// Nothing else is cleaned up.
// Fails: never; does not return (a line that cannot be written is lost).
[[noreturn]] void fatal_io_error(Error error, const char* place);

// ---------------------------------------------------------------- console

// Writes code page 437 bytes to the console (converted to UTF-8 there).
// CR and LF pass unchanged; any other control byte is shown as its code page
// 437 glyph, so no byte can reach the terminal as a control sequence.
// Fails: the failed write's error (101 when the output takes no more bytes
// or fails for any reason the host does not name); what came before it was
// shown.
Error console_write(const char* text, std::size_t n);
Error console_write(const char* text);  // NUL-terminated
template <std::size_t N>
inline Error console_write(const Text<N>& t) {
  return console_write(t.data(), t.size());
}
// Clears the screen: the terminal's clear sequence; nothing without one.
// Fails: as console_write.
Error console_clear();

// Reads one key code without echo and without waiting for Enter (the
// terminal is in raw mode only while waiting). Enter 13, Escape 27,
// Backspace 8, Ctrl-C 3; cursor and function keys give 0 and then their scan
// code on the next call. At the end of input (no terminal, standard input
// exhausted) returns kDiskReadError.
// Fails: 100 at the end of input or when the input cannot be read.
Error read_key(std::uint8_t& code);

// Ctrl-Break check: off ignores SIGQUIT (Ctrl-\), on restores it.
// Fails: never.
void set_break_check(bool on);

// ---------------------------------------------------------------- paths

// Directory of the running program file in DOS form, e.g. "C:\OPT\TELMOX\"
// (always ending in a backslash).
// Fails: 2 when the host reports no path; the host's error reading it.
Error program_directory(Text<255>& out);
// Current directory in DOS form: "C:\WORK\MAIN", "C:\" for the root.
// Fails: 2 when it was removed; the host's error reading it.
Error current_directory(Text<255>& out);

// Fails: 5 when the name exists (or is the root), 3 for a missing
// directory on the way, 15 another drive, 101 a full disk, 150 read-only.
Error make_directory(const char* path);
// Fails: 3 when it is missing or no directory, 15 another drive, 5 no access.
Error change_directory(const char* path);
// Fails: 3 when it is missing or no directory, 5 not empty, the root or in
// use, 15 another drive.
Error remove_directory(const char* path);
// Fails: 2 missing, 3 a directory on the way missing, 5 read-only, a
// directory or no access, 15 another drive. A link goes, never its target.
Error delete_file(const char* path);
// Renames the file `from` to `to` (both DOS paths), replacing an existing
// file `to` at once: there is no moment at which `to` is missing or only
// partly written. Before the rename the data of `from` is flushed to the
// disk.
// Fails: 2 a missing `from`, 5 a `from` that is a directory or a `to` that
// is a directory or read-only (not replaced), 3 a directory on the way
// missing, the flush's error (101 for an I/O fault); `to` is then unchanged.
Error rename_file(const char* from, const char* to);

// What an entry is, as the host holds it (links not followed).
enum class EntryKind : std::uint8_t { kFile, kLink, kDirectory, kOther };
struct EntryInfo {
  // The host's own name of the entry, as code page 437 text: for a DOS
  // name, the spelling the host keeps ("report.vir" for REPORT.VIR).
  Text<255> host_name;
  EntryKind kind = EntryKind::kOther;  // kOther: a FIFO, a socket, a device
  bool read_only = false;              // the read-only rule of the attributes
};
// The entry that `path` names.
// Fails: 2 missing, 3 a directory on the way missing, 5 the root, "." or
// "..", or a host name that code page 437 cannot spell; 15 another drive.
Error entry_info(const char* path, EntryInfo& out);

// Renames the entry that `path` names (anything but a directory; a link is
// renamed itself) to `name` in the same directory, `name` taken exactly as
// spelt (converted to UTF-8, its case kept: "report.vir" beside an existing
// "REPORT.VIR" is a name of its own), never over an entry of exactly that
// host name, not even one that another program makes at the same moment.
// Fails: 2 missing, 3 a directory on the way missing, 5 a directory, a
// `name` that an entry has already, or one with a directory part (or
// empty, "." or ".."); 15 another drive.
Error rename_to_spelling(const char* path, const char* name);

// Entries set aside for a while: each renamed as rename_to_spelling does,
// and noted by both host names and its directory (held open), so that
// put_back() renames it back from any current directory, and so that a
// Ctrl-C that ends the program (kEndProgram), which it does at once, puts
// it back first, then over whatever has its name (a file of the program's
// own). All entries set aside at one time lie in one directory.
// Fails: as rename_to_spelling; 5 an entry of another directory than those
// set aside already; 8 when kSetAsideMax entries are set aside, or for a
// host name of more than 63 bytes.
constexpr std::size_t kSetAsideMax = 128;
Error set_aside(const char* path, const char* aside);
// Renames every entry set aside back to its own host name, the last first,
// never over an entry of that name, and forgets them all.
// Fails: the first failure's error (5 an entry has the name, 2 the entry
// set aside is gone); the others are put back all the same.
Error put_back();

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
// Fails: 5 for an entry that already resolves to the name, a name with a
// directory part, one held already, or what was opened not being the
// directory just made; 101 a full disk, 150 read-only; reason noted.
Error make_held_directory(const char* name);
// Checks the name, then makes the held directory current.
// Fails: 6 none held, 3 the name gone, 5 it names anything else.
Error enter_held_directory();
// Makes the start directory current (by its handle, never by ".."), then
// checks the name.
// Fails: 6 none held, 3 the name gone, 5 it names anything else.
Error leave_held_directory();
// Deletes every ordinary file of the held directory, from whichever
// directory is current: not hidden files (a name beginning with "."), not
// system files (FIFOs, sockets, devices), not directories; a link is
// removed, never its target.
// Fails: 6 none held, 5 once every other file is deleted when read-only
// files stay; the host's error reading the directory or deleting a file.
Error empty_held_directory();
// With the start directory current: checks the name, removes the held
// directory and lets it go.
// Fails: 6 none held, 3 the name gone, 5 it names anything else or the
// directory is not empty (it is then still held).
Error remove_held_directory();

// Held directories side by side: the same services for any of kHeldMax
// held directories, numbered from 0 (the one above is number 0). Each is
// made in the start directory (parent kStartDirectory) or in another held
// directory (parent its number); `path` is its DOS path from the start
// directory, which must be current, so for a parent held directory it is
// that directory's name, a backslash and the new name. Its name is checked
// in its parent, and for a parent held directory that one's name in turn.
// Leaving always makes the start directory current. A held directory must
// be removed before the one it lies in.
// Fails: as the services above; 5 also for a path whose directory part is
// not the parent's, 6 for a parent that is not held.
constexpr int kStartDirectory = -1;
constexpr std::size_t kHeldMax = 129;
Error make_held_directory(int which, const char* path, int parent);
Error enter_held_directory(int which);
Error leave_held_directory(int which);
Error empty_held_directory(int which);
Error remove_held_directory(int which);

// Free bytes on the drive of the current directory for this user, 64 bits.
// Fails: -1 when it cannot be told.
std::int64_t free_disk_space();
// Available memory of the host in bytes (MemAvailable).
// Fails: 0 when the host's figure cannot be read.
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
// Fails: 18 nothing matches, 3 the directory missing or no directory, 15
// another drive, 8 no memory for the listing; the host's error reading it.
Error find_first(const char* pattern, std::uint8_t attr_mask, SearchRec& rec);
// Fails: 18 at the end; a listing that can no longer be read gives its
// error, which ends the search (never taken for its end).
Error find_next(SearchRec& rec);

// A search fixed at its start: every entry that find_first would return is
// taken at once, in the same order (ascending DOS name), with its host
// name, and find_next then walks that list without reading the directory
// again, whatever is removed, added or renamed there meanwhile. The results
// carry the DOS names of the moment the search began. One fixed search at a
// time: a new one ends the one before (its find_next gives kBadHandle).
// Fails: as find_first; also 8 when the list finds no room.
Error find_first_fixed(const char* pattern, std::uint8_t attr_mask, SearchRec& rec);

// For the last result of a fixed search: a name that reaches exactly that
// entry now when it follows the searched directory in a DOS path. It is the
// host name's code page 437 form where that names the entry without doubt
// (a long name, or a DOS name in upper case) and has at most `room`
// characters, else the entry's DOS name as the directory lists it now (its
// alias may differ from the one the search began with).
// Fails: 2 when the entry is no longer there; 6 for no fixed search's result.
Error found_entry_name(const SearchRec& rec, std::size_t room, Text<255>& out);

// Whether the list of the fixed search that `rec` walks holds the entry
// that `name` (one component: a DOS name, or a long name as a path spells
// it) names now in the searched directory: the same host entry, by its
// host name, whatever its DOS name is now.
// Fails: 6 for no fixed search's record; 2 when the name names nothing
// there; 8 or the host's error when the directory cannot be listed.
Error fixed_search_holds(const SearchRec& rec, const char* name, bool& held);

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

// Opens an existing file for reading.
// Fails: 2 missing, 3 a directory on the way missing, 5 a directory or no
// access, 15 another drive.
Error open_read(TextFile& f, const char* path);
// Opens an existing file for appending. When its last 128 bytes (the whole
// file if shorter) hold a Ctrl-Z, the file is first cut at the first one
// among them.
// Fails: as open_read; also 5 for a read-only file, and the cut's error.
Error open_append(TextFile& f, const char* path);
// The same for a file that several programs append to: a missing file is
// created (empty, never emptying one that another program has just
// made), also the missing target of a link, with mode 0664 whatever the
// umask, so that the owner's group may append to it too; then the call waits for an exclusive lock on the file, held until
// it is closed, and only under that lock makes the Ctrl-Z cut, so the cut
// never touches what another holder of the lock wrote. When another
// program holds the lock, `waiting` (if given) is called once before the
// wait begins, so the user can be told. An end signal during the wait ends
// the program (kEndProgram).
// Fails: 5 a read-only file, a directory or no name, 3 a directory on the
// way missing, 101 a full disk; the lock's error; reason noted.
Error open_append_locked(TextFile& f, const char* path, void (*waiting)() = nullptr);
// Creates the file, or empties an existing one.
// Fails: 5 a read-only file (kept whole), a directory or no name, 3 a
// directory on the way missing, 15 another drive, 101 a full disk.
Error create(TextFile& f, const char* path);

// Reads one line: it ends at CR, and an LF right after the CR belongs to
// the line end; a lone LF is an ordinary byte; Ctrl-Z ends the data. At most
// `width` bytes are stored (the rest of the line is skipped). At the end of
// the data the line is empty; that is no error.
// Fails: 6 not open, 104 opened for writing; a failed read's error (162
// for an I/O fault). The same for read_char and at_eof.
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
// Fails: 6 not open, 105 opened for reading, 150 a read-only file system,
// 152 a device that is gone, 101 any other failed write; the file keeps
// its length from before the call.
Error write(TextFile& f, const char* data, std::size_t n);
template <std::size_t N>
inline Error write(TextFile& f, const Text<N>& t) {
  return write(f, t.data(), t.size());
}
// Fails: 6 not open; the host's error of the close (101 for a file being
// written). The record is closed either way.
Error close(TextFile& f);

// Holds an exclusive lock on an open file until it is closed; waits while
// another process holds it.
// Fails: 6 not open; the lock's error.
Error lock_exclusive(TextFile& f);

// ---------------------------------------------------------------- files for host programs

// Opens for appending the file that the environment variable `variable`
// names, as a host path (relative ones from the current directory), making
// a missing one. `named` is false, and nothing is opened, when the variable
// is not set or empty. Only a regular file is taken: a directory, a device,
// a FIFO or a read-only file gives 5.
// Fails: 5 as said, 3 its directory missing; the host's error opening it;
// reason noted.
Error open_append_named_by(TextFile& f, const char* variable, bool& named);
// One write() under an exclusive lock taken for it alone (waiting while
// another program holds it), so that programs sharing the file never cut
// into each other's lines. The lock is a record lock of the whole file,
// apart from the locks of open_append_locked and lock_exclusive, so it
// never waits for one that this program holds itself.
// Fails: 6 not open; the lock's error; otherwise as write.
Error write_locked(TextFile& f, const char* data, std::size_t n);

// Host text written so that any host tool can take it apart: well-formed
// UTF-8 passes, every control byte (C1 controls included), every byte that
// is not well-formed UTF-8 and the backslash become \xNN (N upper-case
// hexadecimal), so a tab or a line end never comes from a name. Stops
// before a character that would not fit in `cap`; returns the bytes written.
// Fails: never.
std::size_t escape_host_text(const char* in, std::size_t n, char* out, std::size_t cap);
// The host's own absolute path of the entry that a DOS path names (a
// missing last part as spelt), escaped as above. When the path cannot be
// resolved (a directory on the way missing, another drive), `out` holds the
// DOS path as given, converted to UTF-8 and escaped, and the error is
// returned.
// Fails: 3 a directory on the way missing, 15 another drive (as said).
Error host_path_text(const char* dos_path, char* out, std::size_t cap, std::size_t& len);
// The same path as the host's own bytes, not escaped (a DOS path that
// cannot be resolved: as given, converted to UTF-8), cut to `cap` bytes.
// Fails: as host_path_text.
Error host_path_bytes(const char* dos_path, char* out, std::size_t cap, std::size_t& len);
// Code page 437 text as the host's UTF-8, control bytes as themselves.
// Writes only whole characters, at most `cap` bytes; returns the bytes
// written.
// Fails: never.
std::size_t host_text(const char* in, std::size_t n, char* out, std::size_t cap);
// True when the environment variable `variable` is set and its value ends
// in `suffix`, the letters a to z compared without case (".jsonl" matches
// "/srv/RESULTS.JSONL").
// Fails: never.
bool named_file_ends_with(const char* variable, const char* suffix);

// The real host path of an open file, links followed (where the log that
// a package laid out as a link really lies), escaped as above.
// Fails: 6 not open; the host's error reading it (`out` then empty).
Error open_file_path_text(const TextFile& f, char* out, std::size_t cap, std::size_t& len);
// As host_path_text, with a link that the path ends in followed to where
// it leads (a missing file at the end of the links as spelt).
// Fails: as host_path_text.
Error host_real_path_text(const char* dos_path, char* out, std::size_t cap, std::size_t& len);
// The absolute host path that the environment variable `variable` names
// (a relative one taken from the current directory, a link followed as
// above), escaped as above; empty when the variable is not set or empty.
// Fails: the host's error reading the current directory.
Error host_path_named_by(const char* variable, char* out, std::size_t cap, std::size_t& len);

// ---------------------------------------------------------------- programs

// Starts the program named by a DOS full path and waits for its end. The
// command tail is the words, each preceded by one blank (at most 126
// characters in all, else kBadFormat); each word becomes exactly one
// argument of the host program. While the child runs, SIGINT and SIGQUIT
// are ignored here and at their defaults in the child; the child starts
// with every signal this program catches at its default, nothing blocked,
// and those that this program's own starter ignored still ignored. The
// child gets SIGTERM when this program ends before it, however that
// happens (killed outright included).
// Fails (the launch error): 2 file not found, 3 path not found, 5 not
// executable or a directory, 8 not enough memory, 11 not a program or a
// command tail too long, 15 another drive, 162 started but its end could
// not be followed (its exit status is then unknown and reads as 0).
Error exec_program(const char* path, const char* const* words, std::size_t count);

// As exec_program, with the child's standard output caught instead of
// shown: what it writes there, converted to code page 437 (a character
// that code page 437 lacks becomes "?"), is kept in out[0..len) up to
// `cap` bytes, the rest read and dropped. Its standard error is this
// program's.
// Fails: as exec_program; 8 when no pipe can be made.
Error exec_program_output(const char* path, const char* const* words, std::size_t count, char* out,
                          std::size_t cap, std::size_t& len);

// A program started many times: its DOS path is looked up until a start
// finds a file there, and from then on that host file is started (as a
// search keeps the matches it began with), so a start looks nothing up
// again. One moved or removed since fails to start as a missing one.
struct Program {
  char host_path[4096] = {};
  bool found = false;
};
// As exec_program above, looking `path` up only while `program` has not
// been started.
Error exec_program(Program& program, const char* path, const char* const* words,
                   std::size_t count);

// The exit status word of the last child that ended, read once: high byte
// 0 for a normal end with the exit code as low byte; 1 for a child ended by
// SIGINT, 2 by another signal, with the signal number as low byte. A second
// reading without a new child gives 0.
// Fails: never.
std::uint16_t exit_status();

// ---------------------------------------------------------------- programs side by side

// Programs that run beside each other while this program goes on, each in
// a slot of its own, 0 to kSlotsMax - 1. A program in a slot has a
// pseudo-terminal of its own as its controlling terminal, its standard
// output and its standard error (standard input is /dev/null), so that what
// it writes on its console is caught there, to be read from the slot and
// shown when this program chooses. The terminal has the console's settings
// and window size, with output processing off, so the bytes read are the
// bytes the program wrote. The program runs in a session of its own: a
// Ctrl-C typed on the console reaches this program, never the programs in
// the slots. Like exec_program's child it dies with this program (SIGTERM),
// and an end signal that comes (start_side_by_side) is passed on to every
// program in a slot.
constexpr std::size_t kSlotsMax = 64;

// Sets the program up for programs side by side, once, before the first
// slot is used: a program that ends in a slot wakes wait_for_slots(), and a
// Ctrl-C from now on is an end signal like SIGTERM (end_signal() gives
// SIGINT, and what comes is passed on to the programs in the slots as
// SIGTERM), after which end_by_signal() and terminate() end the program
// with exit code 255, as a Ctrl-C that ends it at once does. Only with
// InterruptMode::kEndProgram.
// Fails: the host's error setting the signals up (then programs must not
// run side by side: their ends could go unseen).
Error start_side_by_side();

// Opens the slot's pseudo-terminal, for the next program started in it;
// nothing when one is open already and no program has started with it.
// Fails: 5 when a program is in the slot; the host's error opening or
// setting up the terminal (8 when it has no more).
Error open_slot_terminal(std::size_t slot);

// Starts the program named by `path` in the slot, as exec_program does (the
// same words, the same launch errors, a kept Program looked up only while
// it has not been started), without waiting for its end, with `directory`
// current: kStartDirectory or a held directory's number. The slot's
// terminal must be open; a program that cannot be started leaves it open.
// Fails (the launch error): as exec_program; 6 no terminal open in the
// slot or no such directory held; 5 a program in the slot already.
Error start_in_slot(std::size_t slot, Program& program, const char* path, const char* const* words,
                    std::size_t count, int directory);

// Reads what the program in the slot has written on its terminal, without
// waiting: up to `cap` bytes into `out`, `got` of them; 0 when nothing is
// there now. Once the program has ended, the terminal is closed when its
// last bytes have been read (or when a program of its own that outlives it
// keeps it open, 2 seconds after the end).
// Fails: 6 no terminal open in the slot; a failed read's error (the
// terminal is closed then).
Error read_slot(std::size_t slot, char* out, std::size_t cap, std::size_t& got);

// Whether the program in the slot is done: it has ended and its terminal is
// closed. Then `exit_word` is its exit status word, as exit_status() gives
// it, and the slot is free for the next program.
// Fails: 162 for a program whose end could not be followed (it is stopped
// and collected then, and its exit status word reads 0), as exec_program.
bool slot_done(std::size_t slot, std::uint16_t& exit_word, Error& end_error);

// Whether a program runs in the slot (started and not done).
bool slot_busy(std::size_t slot);

// Sends SIGTERM to the program in the slot; nothing when none runs.
// Fails: never.
void stop_slot(std::size_t slot);

// Waits until a program in a slot ends, or one in a slot of `reading` (bit
// n for slot n) has something to read on its terminal (or closed it), or
// `timeout_ms` have passed (-1: no time limit), or, with
// `end_signal_wakes`, an end signal comes; returns at once when one of them
// is so already (a program that ended since the last call, an end signal
// that has come).
// Fails: the host's error of the wait.
Error wait_for_slots(std::uint64_t reading, int timeout_ms, bool end_signal_wakes);

// Writes bytes to the console exactly as they are: a program's own console
// output, caught in its slot, shown in its turn.
// Fails: as console_write.
Error console_pass(const char* bytes, std::size_t n);

// The processors this program may run on.
// Fails: never; 1 when the host cannot tell.
unsigned processor_count();

// ---------------------------------------------------------------- the rest

// The environment variable `name` (exact case); PATH in DOS form, entries
// separated by ";". Empty when not set.
// Fails: never (a long value is cut).
void environment(const char* name, Text<255>& out);

struct Time {
  std::uint8_t hour, minute, second, hundredths;
};
struct Date {
  std::uint16_t year;
  std::uint8_t month, day, day_of_week;
};
// The local time and date.
// Fails: a clock that cannot be read gives midnight of 1 January 1980.
Time get_time();
Date get_date();
// Waits; with kEndProgram an end signal ends the wait early.
// Fails: never.
void delay(std::uint32_t milliseconds);

}  // namespace dos
