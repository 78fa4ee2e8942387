// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Property-list values: what user defaults store and what a job list holds.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "platform/bytes.h"

namespace brackwell::plist {

// Models a property list as a tree in which each node owns its children by value. The early
// declaration lets the array and dictionary aliases name the node type that in turn contains them.
struct Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value, std::less<>>;

struct Value {
  std::variant<std::string, std::int64_t, bool, Bytes, Array, Dictionary> v;

  Value() : v(std::string()) {}
  Value(std::string s) : v(std::move(s)) {}
  // Without this overload a string literal would convert to bool.
  Value(const char* s) : v(std::string(s)) {}
  Value(std::int64_t i) : v(i) {}
  Value(int i) : v(static_cast<std::int64_t>(i)) {}
  Value(bool b) : v(b) {}
  Value(Bytes d) : v(std::move(d)) {}
  Value(Array a) : v(std::move(a)) {}
  Value(Dictionary d) : v(std::move(d)) {}

  template <class T> bool is() const { return std::holds_alternative<T>(v); }
  template <class T> const T* get() const { return std::get_if<T>(&v); }
  template <class T> T* get() { return std::get_if<T>(&v); }

  // The kinds must match too: Value(1) and Value(true) differ.
  friend bool operator==(const Value&, const Value&) = default;
};

}  // namespace brackwell::plist
