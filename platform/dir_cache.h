// Directory listings: each host directory read once into a fixed arena,
// its entries sorted and given their DOS names.
//
// A few listing slots are kept. A slot stays valid while its directory's
// identity, modification and change times are unchanged and the listing
// was not read within the directory's last moments of change (a change in
// the same clock tick would not show in the times); otherwise the next use
// reads the directory again. The layer's own deletions are applied to the
// slot in place, so the remaining entries keep their DOS names while a
// search walks through them; its own creations make the slot be read again.
//
// No heap memory: the slots and the scratch space of a listing are static.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos.h"
#include "platform/names.h"

namespace dos::fs {

constexpr std::size_t kHostPathMax = 4096;   // host path bytes with the NUL
constexpr std::uint32_t kMaxEntries = 32768;  // entries of one directory
constexpr std::size_t kNamePool = 4u << 20;   // host name bytes of one directory
constexpr int kSlots = 4;

struct Entry {
  std::uint32_t name_off;  // host name in the slot's name pool
  std::uint16_t name_len;
  std::uint8_t attr;
  bool exact;  // the host name has a code page 437 form
  bool gone;   // deleted by this layer since the listing was read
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
  Entry entries[kMaxEntries];     // in byte order of host names
  std::uint32_t by_dos[kMaxEntries];  // entry indexes in DOS-name order
  char pool[kNamePool];
};

// The listing of the host directory dir[0..len). `fresh` reads it even when
// the slot is still valid. Errors: the directory's open error as a DOS
// number (2 or 3 when missing), 8 when it does not fit the arena.
Error list_directory(const char* dir, std::size_t len, bool fresh, Listing*& out);

// A slot by index, and the index of a listing, for search records.
Listing& slot(int index);
int slot_index(const Listing& l);
// Whether a slot still holds the listing of generation `gen` of `dir` and
// is valid. Reads nothing.
bool slot_current(int index, std::uint64_t gen, const char* dir);

inline const char* host_name(const Listing& l, const Entry& e) { return l.pool + e.name_off; }

// The entry that a DOS name component names: exact code page 437 form,
// else equal without case of a to z, else equal DOS name; the first in
// byte order of host names at each step. Failing these, the one entry
// without a code page 437 form that reads as the component when each
// character that code page 437 lacks is spelt "_" (none when several do).
// -1 when none.
int find_entry(const Listing& l, const char* comp, std::size_t len);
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

std::uint32_t fold_hash(const char* cp437, std::size_t n);

}  // namespace dos::fs
