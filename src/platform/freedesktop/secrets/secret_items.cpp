// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/secrets/secret_items.h"

#include <string>

namespace brackwell::freedesktop::glib {

SecretSchema attributeSchema(const char* name, const char* first, const char* second) {
  SecretSchema schema{};
  schema.name = name;
  schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  schema.attributes[0] = {first, SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {second, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

AttributeTable::AttributeTable() : table_(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {}

AttributeTable AttributeTable::copyOf(GHashTable* attributes) {
  AttributeTable copy;
  GHashTableIter it;
  gpointer key = nullptr;
  gpointer value = nullptr;
  g_hash_table_iter_init(&it, attributes);
  while (g_hash_table_iter_next(&it, &key, &value)) {
    g_hash_table_insert(copy.get(), g_strdup(static_cast<const char*>(key)), g_strdup(static_cast<const char*>(value)));
  }
  return copy;
}

AttributeTable& AttributeTable::set(std::string_view key, std::string_view value) {
  g_hash_table_insert(table_.get(), g_strdup(std::string(key).c_str()), g_strdup(std::string(value).c_str()));
  return *this;
}

}  // namespace brackwell::freedesktop::glib
