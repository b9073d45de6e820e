// The key decoder over any byte stream a terminal could send: it always
// moves on, never reads past its input, and gives either nothing, one key
// code other than 0, or 0 followed by a scan code other than 0 (a lone 0
// would swallow the next key as its scan code).
#include <cstring>

#include "platform/internal/keys.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte tells how the bytes arrive: at once, or with more
  // expected after each read (a terminal still sending).
  bool more = data[0] & 1;
  const unsigned char* in = data + 1;
  std::size_t n = size - 1;

  std::size_t pos = 0;
  while (pos < n) {
    // A private copy, so a read past the end is seen by the sanitizer.
    std::size_t left = n - pos;
    unsigned char* copy = new unsigned char[left];
    std::memcpy(copy, in + pos, left);
    dos::keys::Key k = dos::keys::decode(copy, left, more);
    if (k.used == 0) {
      FUZZ_CHECK(more);
      FUZZ_CHECK(k.count == 0);
      // No more bytes come: decoded as they stand.
      k = dos::keys::decode(copy, left, false);
    }
    delete[] copy;
    FUZZ_CHECK(k.used >= 1 && k.used <= left);
    FUZZ_CHECK(k.count <= 2);
    if (k.count == 1) FUZZ_CHECK(k.codes[0] != 0);
    if (k.count == 2) FUZZ_CHECK(k.codes[0] == 0 && k.codes[1] != 0);
    // A printable ASCII byte that starts no sequence is its own key.
    unsigned char c = in[pos];
    if (c >= 0x20 && c < 0x7F) {
      FUZZ_CHECK(k.used == 1 && k.count == 1 && k.codes[0] == c);
    }
    pos += k.used;
  }
  return 0;
}
