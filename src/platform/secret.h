// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Holders of secrets (passwords, keys, plaintexts, derived keys) that wipe their
// memory when they die or give up a buffer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"

namespace brackwell {

// Overwrites the memory so that the compiler cannot drop the writes.
void secureWipe(void* data, std::size_t size);

// An allocator that wipes every buffer before it goes back to the heap, so a
// container that grows leaves no copy behind.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U> WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    secureWipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U> friend bool operator==(const WipingAllocator&, const WipingAllocator<U>&) { return true; }
};

using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

// A text that wipes itself, including the short-string buffer inside the object.
class SecretString {
 public:
  using Storage = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

  SecretString() = default;
  SecretString(std::string_view text) : s_(text.data(), text.size()) {}
  SecretString(const char* text) : s_(text) {}
  SecretString(const SecretString& other) : s_(other.s_) {}
  SecretString(SecretString&& other) noexcept : s_(other.s_) { other.clear(); }
  SecretString& operator=(const SecretString& other) {
    if (this != &other) { clear(); s_ = other.s_; }
    return *this;
  }
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) { clear(); s_ = other.s_; other.clear(); }
    return *this;
  }
  ~SecretString() { clear(); }

  std::string_view view() const { return {s_.data(), s_.size()}; }
  const char* data() const { return s_.data(); }
  std::size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  void append(std::string_view more) { s_.append(more.data(), more.size()); }
  void push_back(char c) { s_.push_back(c); }
  void reserve(std::size_t n) { s_.reserve(n); }
  // Wipes the whole buffer, then empties the text.
  void clear() noexcept {
    secureWipe(s_.data(), s_.capacity());
    s_.clear();
  }

  friend bool operator==(const SecretString& a, const SecretString& b) { return a.view() == b.view(); }
  friend bool operator==(const SecretString& a, std::string_view b) { return a.view() == b; }

 private:
  Storage s_;
};

inline SecretBytes secretBytesOf(std::string_view text) { return SecretBytes(text.begin(), text.end()); }

// Wipes the buffer's bytes, then empties it.
inline void wipeAndClear(Bytes& bytes) {
  secureWipe(bytes.data(), bytes.size());
  bytes.clear();
}

}  // namespace brackwell
