/*
 * Reserves one range of addresses without access rights, then opens it from the front as more is
 * needed. The base never moves on growth, so pointers into the usable part stay valid.
 */
#include "platform/internal/arena.h"

#include <sys/mman.h>

#include <cerrno>

#include "platform/internal/host_calls.h"

namespace dos::fs {
namespace {

constexpr std::size_t kStep = 1u << 20;  // the least growth, in bytes

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

Error Arena::reserve(std::size_t bytes) {
  if (base != nullptr) return kOk;
  wanted = round_up(bytes, kStep);
  // Halves the request while address space is short: 5 MiB is tried, then 2.5 and 1.25, and below
  // 1 MiB it gives up.
  for (std::size_t size = wanted; size >= kStep; size /= 2) {
    void* p = hostcall::mmap(nullptr, size, PROT_NONE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
      if (errno != ENOMEM) return kNotEnoughMemory;
      continue;
    }
    base = static_cast<unsigned char*>(p);
    reserved = size;
    usable = 0;
    return kOk;
  }
  return kNotEnoughMemory;
}

Error Arena::ensure(std::size_t bytes) {
  if (bytes <= usable) return kOk;
  // An earlier failed reserve left its size in wanted, so try once more.
  if (base == nullptr && wanted != 0) (void)reserve(wanted);
  if (base == nullptr || bytes > reserved) return kNotEnoughMemory;
  // Doubling keeps the calls few while a large listing is read.
  std::size_t want = round_up(bytes > 2 * usable ? bytes : 2 * usable, kStep);
  if (want > reserved) want = reserved;
  if (hostcall::mprotect(base + usable, want - usable, PROT_READ | PROT_WRITE) != 0)
    return kNotEnoughMemory;
  usable = want;
  return kOk;
}

}  // namespace dos::fs
