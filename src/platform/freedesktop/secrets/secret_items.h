// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What every Secret Service item of ours is made of, for the computer's keychain and the
// phone's store alike: a schema of two text attributes, and attribute tables.

#include <string_view>

#include "platform/freedesktop/secrets/glib_handles.h"

namespace brackwell::freedesktop::glib {

// A schema of two text attributes that matches by the attributes alone: an item that
// another client stored with the same attributes (secret-tool, which writes no schema name)
// is the same item.
SecretSchema attributeSchema(const char* name, const char* first, const char* second);

// An item's attribute table, holding copies of its texts.
class AttributeTable {
 public:
  AttributeTable();
  // A copy of an item's table, to change and write back.
  static AttributeTable copyOf(GHashTable* attributes);
  AttributeTable& set(std::string_view key, std::string_view value);
  GHashTable* get() const { return table_.get(); }

 private:
  HashTablePtr table_;
};

}  // namespace brackwell::freedesktop::glib
