// Fixed-width text fields.
//
// Every text of the programs lives in a field of a capacity fixed at compile
// time. A longer value is cut to the capacity silently; that is never an
// error. The bytes are code page 437 characters, one byte each; a field may
// hold any byte, NUL included, so use data() and size() where that matters.
// No heap memory is ever used.
#pragma once

#include <cstddef>
#include <cstring>

template <std::size_t N>
class Text {
  static_assert(N > 0, "a text field holds at least one character");

 public:
  static constexpr std::size_t capacity = N;

  constexpr Text() = default;
  Text(const char* s) { assign(s); }  // NOLINT: implicit on purpose
  template <std::size_t M>
  Text(const Text<M>& other) {  // NOLINT
    assign(other.data(), other.size());
  }

  Text& operator=(const char* s) {
    assign(s);
    return *this;
  }
  template <std::size_t M>
  Text& operator=(const Text<M>& other) {
    assign(other.data(), other.size());
    return *this;
  }

  void clear() {
    len_ = 0;
    buf_[0] = '\0';
  }
  void assign(const char* s) { assign(s, s ? std::strlen(s) : 0); }
  void assign(const char* s, std::size_t n) {
    len_ = 0;
    append(s, n);
  }

  void append(const char* s) { append(s, s ? std::strlen(s) : 0); }
  void append(const char* s, std::size_t n) {
    std::size_t room = N - len_;
    if (n > room) n = room;
    if (n > 0) std::memmove(buf_ + len_, s, n);
    len_ += n;
    buf_[len_] = '\0';
  }
  void append(char c) { append(&c, 1); }
  template <std::size_t M>
  void append(const Text<M>& t) {
    append(t.data(), t.size());
  }

  // Cuts the text to at most n characters.
  void cut(std::size_t n) {
    if (n < len_) {
      len_ = n;
      buf_[len_] = '\0';
    }
  }

  // Upper-cases the letters a to z; every other byte stays as it is.
  void upper_case() {
    for (std::size_t i = 0; i < len_; ++i)
      if (buf_[i] >= 'a' && buf_[i] <= 'z') buf_[i] = char(buf_[i] - 'a' + 'A');
  }

  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  const char* data() const { return buf_; }
  const char* c_str() const { return buf_; }  // NUL-terminated as well
  char operator[](std::size_t i) const { return buf_[i]; }
  char back() const { return len_ ? buf_[len_ - 1] : '\0'; }

  // Whole-text comparison: length and every byte.
  bool equals(const char* s, std::size_t n) const {
    return n == len_ && std::memcmp(buf_, s, n) == 0;
  }
  bool equals(const char* s) const { return equals(s, std::strlen(s)); }
  template <std::size_t M>
  bool operator==(const Text<M>& o) const {
    return equals(o.data(), o.size());
  }
  bool operator==(const char* s) const { return equals(s); }

 private:
  std::size_t len_ = 0;
  char buf_[N + 1] = {};
};
