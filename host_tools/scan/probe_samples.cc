#include "host_tools/scan/probe_samples.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "host_tools/crc32.h"

namespace scan {
namespace {

std::uint32_t crc_update(std::uint32_t crc, unsigned char b) { return crc::update(crc, b); }

std::uint32_t crc32(const std::string& data) {
  return crc::crc32(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

void put16(std::string& out, unsigned v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

struct Entry {
  std::string name;
  std::uint32_t crc;
  std::uint32_t packed, size;
  unsigned flags, method;
  std::uint32_t offset;
};

void put_local(std::string& out, const Entry& e) {
  put32(out, 0x04034b50);
  put16(out, 20);
  put16(out, e.flags);
  put16(out, e.method);
  put16(out, 0);
  put16(out, 0x21);
  put32(out, e.crc);
  put32(out, e.packed);
  put32(out, e.size);
  put16(out, unsigned(e.name.size()));
  put16(out, 0);
  out += e.name;
}

// The central directory of `entries` and the end record, at `at`.
void put_directory(std::string& out, const std::vector<Entry>& entries, std::uint32_t at) {
  std::size_t begin = out.size();
  for (const Entry& e : entries) {
    put32(out, 0x02014b50);
    put16(out, 20);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, e.crc);
    put32(out, e.packed);
    put32(out, e.size);
    put16(out, unsigned(e.name.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0);
    put32(out, e.offset);
    out += e.name;
  }
  std::uint32_t directory = std::uint32_t(out.size() - begin);
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, unsigned(entries.size()));
  put16(out, unsigned(entries.size()));
  put32(out, directory);
  put32(out, at);
  put16(out, 0);
}

// A Zip archive of one stored member. `payload` is the member's bytes as
// stored (for an encrypted member: the encryption header and the
// encrypted bytes); `size` and `crc` describe the plain member.
std::string zip_of_one(const std::string& name, const std::string& payload, std::uint32_t size,
                       std::uint32_t crc, bool encrypted) {
  Entry e{name, crc, std::uint32_t(payload.size()), size, encrypted ? 1u : 0u, 0, 0};
  std::string out;
  put_local(out, e);
  out += payload;
  put_directory(out, {e}, std::uint32_t(out.size()));
  return out;
}

// A raw deflate stream of one block with the fixed codes: literals as
// they come, a run of zeros as one literal zero and matches of the
// longest length a byte back.
class Deflater {
 public:
  void literal(unsigned char b) {
    if (b < 144) code(0x30 + b, 8);
    else code(0x190 + (b - 144), 9);
  }
  void bytes(const std::string& s) {
    for (unsigned char b : s) literal(b);
  }
  void zeros(std::uint64_t n) {
    if (n == 0) return;
    literal(0);
    --n;
    for (; n >= 258; n -= 258) {
      code(0xC5, 8);  // length 258 (symbol 285)
      code(0, 5);     // distance 1
    }
    while (n-- > 0) literal(0);
  }
  std::string finish() {
    code(0, 7);  // end of block
    if (fill_ > 0) out_ += char(acc_ & 0xFF);
    return out_;
  }
  Deflater() { bits(1, 1), bits(1, 2); }  // the last block, fixed codes

 private:
  void bits(std::uint32_t v, int n) {  // least significant bit first
    acc_ |= v << fill_;
    fill_ += n;
    while (fill_ >= 8) {
      out_ += char(acc_ & 0xFF);
      acc_ >>= 8;
      fill_ -= 8;
    }
  }
  void code(std::uint32_t c, int n) {  // a Huffman code goes most significant bit first
    std::uint32_t r = 0;
    for (int i = 0; i < n; ++i) r |= ((c >> i) & 1u) << (n - 1 - i);
    bits(r, n);
  }
  std::string out_;
  std::uint32_t acc_ = 0;
  int fill_ = 0;
};

std::uint32_t crc_of_zeros(std::uint64_t n, std::uint32_t crc = 0) {
  static const unsigned char kZeros[65536] = {};
  for (; n > 0;) {
    std::size_t k = std::size_t(std::min<std::uint64_t>(n, sizeof kZeros));
    crc = crc::crc32_bulk(kZeros, k, crc);
    n -= k;
  }
  return crc;
}

// The encryption header and the encrypted text of a member.
std::string encrypted_payload(const std::string& text, std::uint32_t crc);

// The traditional Zip encryption's key state.
struct ZipKeys {
  std::uint32_t k0 = 0x12345678u, k1 = 0x23456789u, k2 = 0x34567890u;
  explicit ZipKeys(const std::string& password) {
    for (unsigned char c : password) update(c);
  }
  void update(unsigned char plain) {
    k0 = crc_update(k0, plain);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = crc_update(k2, (unsigned char)(k1 >> 24));
  }
  unsigned char encrypt(unsigned char plain) {
    unsigned t = (k2 & 0xFFFF) | 2;
    unsigned char cipher = (unsigned char)(plain ^ (((t * (t ^ 1)) >> 8) & 0xFF));
    update(plain);
    return cipher;
  }
};

std::string encrypted_payload(const std::string& text, std::uint32_t crc) {
  ZipKeys keys("probe");
  // The encryption header: 11 fixed filler bytes, then the CRC's top byte
  // that a reader checks the password against.
  std::string plain_header(11, '\x5A');
  plain_header += char(crc >> 24);
  std::string payload;
  for (unsigned char c : plain_header) payload += char(keys.encrypt(c));
  for (unsigned char c : text) payload += char(keys.encrypt(c));
  return payload;
}

}  // namespace

std::string encrypted_zip_sample() {
  const std::string text = "A plain text member, encrypted to see whether the engine says so.\r\n";
  std::uint32_t crc = crc32(text);
  return zip_of_one("probe.txt", encrypted_payload(text, crc), std::uint32_t(text.size()), crc, true);
}

std::string limits_zip_sample(std::uint64_t size) {
  // The inner archive: the encrypted member, the stored zeros filling it
  // up to `size`, the directory.
  const std::string text = "A member read only when the whole archive around it is.\r\n";
  std::uint32_t text_crc = crc32(text);
  Entry secret{"probe.txt", text_crc, 0, std::uint32_t(text.size()), 1, 0, 0};
  std::string payload = encrypted_payload(text, text_crc);
  secret.packed = std::uint32_t(payload.size());
  std::string head;
  put_local(head, secret);
  head += payload;
  Entry zeros{"zeros.bin", 0, 0, 0, 0, 0, std::uint32_t(head.size())};
  std::string tail_probe;
  put_directory(tail_probe, {secret, zeros}, 0);
  std::uint64_t fixed = head.size() + 30 + zeros.name.size() + tail_probe.size();
  std::uint64_t n = size > fixed ? size - fixed : 0;
  zeros.packed = zeros.size = std::uint32_t(n);
  zeros.crc = crc_of_zeros(n);
  std::string zeros_head;
  put_local(zeros_head, zeros);
  std::string tail;
  put_directory(tail, {secret, zeros}, std::uint32_t(head.size() + zeros_head.size() + n));

  // The outer archive: the inner one deflated.
  Deflater d;
  d.bytes(head);
  d.bytes(zeros_head);
  d.zeros(n);
  d.bytes(tail);
  std::string deflated = d.finish();
  std::uint32_t inner_crc = crc::crc32_bulk(reinterpret_cast<const unsigned char*>(head.data()), head.size());
  inner_crc = crc::crc32_bulk(reinterpret_cast<const unsigned char*>(zeros_head.data()), zeros_head.size(), inner_crc);
  inner_crc = crc_of_zeros(n, inner_crc);
  inner_crc = crc::crc32_bulk(reinterpret_cast<const unsigned char*>(tail.data()), tail.size(), inner_crc);
  std::uint64_t inner_size = head.size() + zeros_head.size() + n + tail.size();
  Entry inner{"limits.zip", inner_crc, std::uint32_t(deflated.size()), std::uint32_t(inner_size), 0, 8, 0};
  std::string out;
  put_local(out, inner);
  out += deflated;
  put_directory(out, {inner}, std::uint32_t(out.size()));
  return out;
}

std::string nested_zip_sample(int depth) {
  std::string data = "The innermost file of a deep nest of archives.\r\n";
  std::string name = "probe.txt";
  for (int level = 1; level <= depth; ++level) {
    data = zip_of_one(name, data, std::uint32_t(data.size()), crc32(data), false);
    name = "level" + std::to_string(depth - level) + ".zip";
  }
  return data;
}

}  // namespace scan
