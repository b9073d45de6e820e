// Address space reserved once and made usable as it is needed.
//
// A listing can be of any size up to what the host gives, yet no heap may
// be taken once the program runs. So each growing table of the layer lives
// in an arena: a range of address space reserved at start without access
// (it costs no memory), of which a growing front part is made readable and
// writable when a listing needs it. Only the pages actually written count
// as memory, so the footprint follows the largest directory seen, never the
// number of listings read.
#pragma once

#include <cstddef>

#include "platform/dos.h"

namespace dos::fs {

struct Arena {
  unsigned char* base = nullptr;
  std::size_t wanted = 0;    // bytes of address space asked for
  std::size_t reserved = 0;  // bytes of address space held
  std::size_t usable = 0;    // bytes readable and writable from base

  // Reserves up to `bytes` of address space, once: where the host refuses
  // that much (a limit on the address space), as much as it gives, halving
  // the size down to a mebibyte. A reservation that fails entirely is tried
  // again by the next ensure().
  Error reserve(std::size_t bytes);
  // Makes at least `bytes` usable: kNotEnoughMemory when that is beyond the
  // reservation or the host refuses the memory.
  Error ensure(std::size_t bytes);

  template <typename T>
  T* as() const {
    return reinterpret_cast<T*>(base);
  }
};

}  // namespace dos::fs
