#include "host_tools/scan/probe_samples.h"

#include <cstdint>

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

// A Zip archive of one stored member. `payload` is the member's bytes as
// stored (for an encrypted member: the encryption header and the
// encrypted bytes); `size` and `crc` describe the plain member.
std::string zip_of_one(const std::string& name, const std::string& payload, std::uint32_t size,
                       std::uint32_t crc, bool encrypted) {
  unsigned flags = encrypted ? 1 : 0;
  std::string out;
  put32(out, 0x04034b50);  // local file header
  put16(out, 10);          // version needed
  put16(out, flags);
  put16(out, 0);  // stored
  put16(out, 0);  // time
  put16(out, 0x21);  // date: 1980-01-01
  put32(out, crc);
  put32(out, std::uint32_t(payload.size()));
  put32(out, size);
  put16(out, unsigned(name.size()));
  put16(out, 0);
  out += name;
  out += payload;

  std::uint32_t central = std::uint32_t(out.size());
  put32(out, 0x02014b50);  // central directory entry
  put16(out, 20);          // made by
  put16(out, 10);          // version needed
  put16(out, flags);
  put16(out, 0);
  put16(out, 0);
  put16(out, 0x21);
  put32(out, crc);
  put32(out, std::uint32_t(payload.size()));
  put32(out, size);
  put16(out, unsigned(name.size()));
  put16(out, 0);  // extra
  put16(out, 0);  // comment
  put16(out, 0);  // disk
  put16(out, 0);  // internal attributes
  put32(out, 0);  // external attributes
  put32(out, 0);  // local header offset
  out += name;
  std::uint32_t central_size = std::uint32_t(out.size()) - central;

  put32(out, 0x06054b50);  // end of central directory
  put16(out, 0);
  put16(out, 0);
  put16(out, 1);
  put16(out, 1);
  put32(out, central_size);
  put32(out, central);
  put16(out, 0);
  return out;
}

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

}  // namespace

std::string encrypted_zip_sample() {
  const std::string text = "A plain text member, encrypted to see whether the engine says so.\r\n";
  std::uint32_t crc = crc32(text);
  ZipKeys keys("probe");
  // The encryption header: 11 fixed filler bytes, then the CRC's top byte
  // that a reader checks the password against.
  std::string plain_header(11, '\x5A');
  plain_header += char(crc >> 24);
  std::string payload;
  for (unsigned char c : plain_header) payload += char(keys.encrypt(c));
  for (unsigned char c : text) payload += char(keys.encrypt(c));
  return zip_of_one("probe.txt", payload, std::uint32_t(text.size()), crc, true);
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
