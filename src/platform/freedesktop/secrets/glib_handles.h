// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Owners of the GLib and libsecret handles the Secret Service code holds: each frees its
// handle when it dies. Shared by the computer's keychain and the phone's store.

// GLib's headers use "signals" as a name, which Qt's headers define as a keyword.
#pragma push_macro("signals")
#undef signals
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <memory>
#include <string>

namespace brackwell::freedesktop::glib {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
// A list of GObjects, each unreferenced with the list.
struct ObjectListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using ObjectListPtr = std::unique_ptr<GList, ObjectListFree>;

// The GError a call may fill in, freed with its holder (and before it is filled again).
class ErrorSlot {
 public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() { g_clear_error(&error_); }
  GError** out() {
    g_clear_error(&error_);
    return &error_;
  }
  const GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  // The error's message, for a diagnostic.
  std::string text() const {
    return error_ != nullptr && error_->message != nullptr ? error_->message : "no reason given";
  }

 private:
  GError* error_ = nullptr;
};

}  // namespace brackwell::freedesktop::glib
