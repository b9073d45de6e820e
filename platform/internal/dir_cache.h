// Directory listings: each host directory read once into its arenas, its
// entries sorted and given their DOS names.
//
// A listing is read from the names alone (getdents64), so what it costs
// does not grow by a host call per entry: resolving a path through a
// directory of many thousands of entries stats none of them. Attributes and
// sizes are read per entry, by the services that report them.
//
// A few listing slots are kept. A slot stays valid while its directory's
// identity, modification and change times are unchanged and the listing
// was not read within the directory's last moments of change (a change in
// the same clock tick would not show in the times); otherwise the next use
// reads the directory again. The layer's own deletions are applied to the
// slot in place, so the remaining entries keep their DOS names while a
// search walks through them; its own creations make the slot be read again.
//
// No heap memory: the slots' tables and the scratch space of a listing live
// in arenas (see arena.h), address space reserved at start and made usable
// as the largest directory needs it. A directory has no fixed limit of
// entries or name bytes below these reservations.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "platform/internal/arena.h"
#include "platform/dos.h"
#include "platform/internal/names.h"

namespace dos::fs {

constexpr std::size_t kHostPathMax = 4096;   // host path bytes with the NUL
// Address space reserved per listing: entries and host-name bytes of one
// directory (far beyond what host file systems hold in one directory).
constexpr std::size_t kMaxEntries = std::size_t(1) << 26;
constexpr std::size_t kNamePool = std::size_t(1) << 32;  // offsets fit 32 bits
constexpr int kSlots = 4;

// A listing holds names only: naming and resolving need nothing else. An
// entry's attributes and size are read from the host when a service first
// asks for them (entry_status()), once per listing.
struct Entry {
  std::uint32_t name_off;  // host name in the slot's name pool
  std::uint16_t name_len;
  std::uint8_t attr;  // with size: valid once `stated`
  bool exact;   // the host name has a code page 437 form
  bool gone;    // deleted by this layer, or found gone, since the listing was read
  bool stated;  // attr and size are read
  names::DosName dos;
  std::uint32_t fold_hash;  // hash of the upper-cased code page 437 form
  std::uint64_t size;
};

struct Listing {
  std::uint64_t generation = 0;  // changes whenever the slot is read anew
  std::uint64_t last_use = 0;
  char dir[kHostPathMax] = {};
  std::size_t dir_len = 0;
  bool used = false, trusted = false;
  std::uint64_t dev = 0, ino = 0;
  std::int64_t mtime_ns = 0, ctime_ns = 0;
  std::uint32_t count = 0;
  std::size_t pool_used = 0;
  Entry* entries = nullptr;        // in byte order of host names
  std::uint32_t* by_dos = nullptr; // entry indexes in DOS-name order
  char* pool = nullptr;
  Arena entry_space, order_space, name_space;
};

// Reserves the address space of every listing (once; init() calls it, and
// the first listing does when init() was not called).
void reserve_listings();
// The same for the listings and the fixed search's list (fs.cc).
void reserve_search_space();

// The listing of the host directory dir[0..len). `fresh` reads it even when
// the slot is still valid. Errors: the directory's open error as a DOS
// number (2 or 3 when missing), 8 when the host gives no memory for it.
Error list_directory(const char* dir, std::size_t len, bool fresh, Listing*& out);

// A slot by index, and the index of a listing, for search records.
Listing& slot(int index);
int slot_index(const Listing& l);
// Whether a slot still holds the listing of generation `gen` of `dir` and
// the directory's stamp is unchanged since (a search's own listing stays
// usable even when it was read in the moment of a change). Reads nothing.
bool slot_current(int index, std::uint64_t gen, const char* dir);

inline const char* host_name(const Listing& l, const Entry& e) { return l.pool + e.name_off; }

// Reads the attributes and size of entry e of l from the host (links not
// followed), unless they are read already. An entry that is no longer
// there is marked gone (kOk). Errors: the host's as a DOS number.
Error entry_status(Listing& l, Entry& e);

// The names in an open directory, as the host reads them in blocks into
// `buffer` (getdents64), "." and ".." left out.
class DirectoryReader {
 public:
  DirectoryReader(int fd, void* buffer, std::size_t capacity)
      : fd_(fd), buffer_(static_cast<unsigned char*>(buffer)), capacity_(capacity) {}
  // The next name, valid until the next call; nullptr at the end. A failed
  // read gives its DOS number.
  Error next(const char*& name);

 private:
  int fd_;
  unsigned char* buffer_;
  std::size_t capacity_;
  std::size_t off_ = 0, got_ = 0;
};

// The read-only rule, for the attribute and for every service that would
// write, truncate, replace or delete: an entry is read-only when its owner
// has no write permission, whoever asks (root too). A link's own mode says
// nothing about that, so a link is never read-only.
inline bool read_only(const struct stat& st) {
  return !S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

// Whether a component is a spelling of a DOS name: upper-cased (a to z) it
// is a valid 8.3 name, which is then in `out`.
bool dos_spelling(const char* comp, std::size_t len, names::DosName out);
// The entry that a component names. A spelling of a DOS name: the entry
// listed under that DOS name, nothing else. Any other component (a long
// name): the host name that is its exact UTF-8 form, else the first in byte
// order that equals it when a to z are compared without case. Failing these,
// the one entry without a code page 437 form that reads as the component
// when each character that code page 437 lacks is spelt "_" (none when
// several do). -1 when none.
int find_entry(const Listing& l, const char* comp, std::size_t len);
// The entry listed under a DOS name; -1 when none.
int find_dos_name(const Listing& l, const char* dos);
// The entry of an exact host name; -1 when none.
int find_host_name(const Listing& l, const char* name, std::size_t len);

// Whether the cached listing of dir matches the directory as it is now
// (taken right before this layer changes it).
bool listing_matches(const char* dir, std::size_t dir_len);
// After this layer removed the entry `name` from dir: the cached listing
// loses it in place when it matched right before the removal, so the other
// entries keep their DOS names; else it is read again next time. The layer
// trusts its own changes: a listing kept this way counts as current.
void entry_removed(const char* dir, std::size_t dir_len, const char* name, std::size_t len,
                   bool matched_before);
// After this layer created an entry in dir: its listing is read again.
void entry_added(const char* dir, std::size_t dir_len);
// Forgets every listing (after a child program may have changed anything).
void forget_listings();
// After a child program that started at `started_ns` (CLOCK_REALTIME):
// forgets the listings whose directory changed less than the racy margin
// before that moment. A change the child made to any other directory shows
// in its times, so those listings stay and are checked on use as always.
void forget_listings_racy_at(std::int64_t started_ns);

}  // namespace dos::fs
