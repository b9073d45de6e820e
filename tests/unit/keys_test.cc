// The key decoder: terminal byte sequences to DOS key codes.
#include "platform/internal/keys.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* bytes;
  bool more;          // more bytes may still come
  std::size_t used;   // 0: waits for more
  int first, second;  // -1: no such code
};

std::string name_of(const char* bytes) {
  std::string s;
  for (const char* p = bytes; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    s += c >= 0x20 && c < 0x7F ? std::string(1, char(c)) : "\\x" + std::to_string(c);
  }
  return s;
}

TEST(Keys, DecodesTheCommonTerminalSequences) {
  const Case cases[] = {
      // single bytes
      {"\r", true, 1, 13, -1},       {"\n", true, 1, 13, -1},      {"\r\n", true, 2, 13, -1},
      {"\rx", true, 1, 13, -1},      {"\x7f", true, 1, 8, -1},     {"\x08", true, 1, 8, -1},
      {"\x03", true, 1, 3, -1},      {"a", true, 1, 'a', -1},      {"\t", true, 1, 9, -1},
      // cursor keys, both forms
      {"\x1b[A", true, 3, 0, 72},    {"\x1b[B", true, 3, 0, 80},   {"\x1b[C", true, 3, 0, 77},
      {"\x1b[D", true, 3, 0, 75},    {"\x1bOA", true, 3, 0, 72},   {"\x1bOB", true, 3, 0, 80},
      {"\x1bOC", true, 3, 0, 77},    {"\x1bOD", true, 3, 0, 75},
      // home, end, insert, delete, pages
      {"\x1b[H", true, 3, 0, 71},    {"\x1b[F", true, 3, 0, 79},   {"\x1bOH", true, 3, 0, 71},
      {"\x1bOF", true, 3, 0, 79},    {"\x1b[1~", true, 4, 0, 71},  {"\x1b[7~", true, 4, 0, 71},
      {"\x1b[4~", true, 4, 0, 79},   {"\x1b[8~", true, 4, 0, 79},  {"\x1b[2~", true, 4, 0, 82},
      {"\x1b[3~", true, 4, 0, 83},   {"\x1b[5~", true, 4, 0, 73},  {"\x1b[6~", true, 4, 0, 81},
      // function keys
      {"\x1bOP", true, 3, 0, 59},    {"\x1bOQ", true, 3, 0, 60},   {"\x1bOR", true, 3, 0, 61},
      {"\x1bOS", true, 3, 0, 62},    {"\x1b[11~", true, 5, 0, 59}, {"\x1b[15~", true, 5, 0, 63},
      {"\x1b[17~", true, 5, 0, 64},  {"\x1b[21~", true, 5, 0, 68}, {"\x1b[23~", true, 5, 0, 133},
      {"\x1b[24~", true, 5, 0, 134}, {"\x1b[[A", true, 4, 0, 59},  {"\x1b[[E", true, 4, 0, 63},
      // with modifiers: the key itself
      {"\x1b[1;5A", true, 6, 0, 72}, {"\x1b[3;2~", true, 6, 0, 83}, {"\x1b[1;2P", true, 6, 0, 59},
      // keypad Enter
      {"\x1bOM", true, 3, 13, -1},
      // a sequence followed by the next key: only the first is taken
      {"\x1b[Ax", true, 3, 0, 72},
      // UTF-8 characters as code page 437
      {"\xc3\xa9", true, 2, 0x82, -1}, {"\xe2\x96\x91", true, 3, 0xB0, -1},
      {"\xe2\x82\xac", true, 3, '?', -1}, {"\xa9", true, 1, '?', -1},
      // unfinished: wait for more while more may come ...
      {"\x1b", true, 0, -1, -1},     {"\x1b[", true, 0, -1, -1},   {"\x1b[1", true, 0, -1, -1},
      {"\x1b[1;", true, 0, -1, -1},  {"\x1bO", true, 0, -1, -1},   {"\x1b[[", true, 0, -1, -1},
      {"\xc3", true, 0, -1, -1},     {"\xe2\x96", true, 0, -1, -1},
      // ... else a lone ESC is the Escape key and a cut character is "?"
      {"\x1b", false, 1, 27, -1},    {"\x1b[", false, 1, 27, -1},  {"\x1bO", false, 1, 27, -1},
      {"\x1b[1", false, 1, 27, -1},  {"\xc3", false, 1, '?', -1},
      // ESC before anything else is a key of its own
      {"\x1bx", true, 1, 27, -1},    {"\x1b\x1b[A", true, 1, 27, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(name_of(c.bytes));
    std::string in = c.bytes;
    dos::keys::Key k =
        dos::keys::decode(reinterpret_cast<const unsigned char*>(in.data()), in.size(), c.more);
    EXPECT_EQ(k.used, c.used);
    if (c.used == 0) continue;
    ASSERT_EQ(k.count, c.second >= 0 ? 2 : 1);
    EXPECT_EQ(k.codes[0], c.first);
    if (c.second >= 0) {
      EXPECT_EQ(k.codes[1], c.second);
    }
  }
}

TEST(Keys, NulIsZeroAndScanCodeThree) {
  const unsigned char nul[] = {0, 'a'};
  dos::keys::Key k = dos::keys::decode(nul, sizeof nul, true);
  EXPECT_EQ(k.used, 1u);
  ASSERT_EQ(k.count, 2);
  EXPECT_EQ(k.codes[0], 0);
  EXPECT_EQ(k.codes[1], 3);
}

TEST(Keys, SkipsSequencesThatNameNoKey) {
  for (std::string in : {"\x1b[99~", "\x1b[Z", "\x1bOz", "\x1b[200~", "\x1b[[Z"}) {
    SCOPED_TRACE(name_of(in.c_str()));
    dos::keys::Key k =
        dos::keys::decode(reinterpret_cast<const unsigned char*>(in.data()), in.size(), true);
    EXPECT_EQ(k.used, in.size());
    EXPECT_EQ(k.count, 0);
  }
}

}  // namespace
