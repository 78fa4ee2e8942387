// SPDX-License-Identifier: GPL-3.0-or-later
// The Secret Service store: one item per computer, the pairing as JSON in its secret.

#include <memory>

#include "phone/store.h"
#include "platform/freedesktop/secrets/glib_handles.h"
#include "platform/freedesktop/secrets/secret_items.h"

namespace brackwell::phone {
namespace {

constexpr const char* kApplication = "brackwell-phone";
// Items that could not be read are given this application instead, so that they are
// kept (never written over) and no longer read.
constexpr const char* kUnreadable = "brackwell-phone-unreadable";

const SecretSchema& schema() {
  static const SecretSchema s = freedesktop::glib::attributeSchema("org.brackwell.Phone", "application", "computer");
  return s;
}

using freedesktop::glib::ErrorSlot;

class SecretServiceStore final : public PairingStore {
 public:
  std::string where() const override { return "the Secret Service (your keyring)"; }

  std::optional<std::string> load(std::vector<peer::Pairing>& pairings, std::vector<std::string>& notices) override {
    pairings.clear();
    ErrorSlot error;
    freedesktop::glib::ObjectListPtr items(secret_password_search_sync(
        &schema(), static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        error.out(), "application", kApplication, nullptr));
    if (error) return "the Secret Service cannot be read: " + error.text();
    for (GList* node = items.get(); node != nullptr; node = node->next) {
      auto* item = static_cast<SecretRetrievable*>(node->data);
      ErrorSlot readError;
      freedesktop::glib::ValuePtr value(secret_retrievable_retrieve_secret_sync(item, nullptr, readError.out()));
      std::optional<peer::Pairing> pairing;
      if (value) {
        gsize length = 0;
        const gchar* data = secret_value_get(value.get(), &length);
        pairing = pairingFromJsonText(std::string(data, length));
      }
      if (pairing) {
        pairings.push_back(std::move(*pairing));
        continue;
      }
      if (readError) return "the Secret Service cannot be read (is the keyring locked?): " + readError.text();
      notices.push_back(moveAside(item));
    }
    return std::nullopt;
  }

  std::optional<std::string> save(const peer::Pairing& pairing, std::vector<std::string>&) override {
    const std::string json = pairingToJsonText(pairing);
    const std::string label = "brackwell-phone: " + pairing.hostName + " (" + pairing.randomUUID + ")";
    ErrorSlot error;
    const bool stored = secret_password_store_sync(&schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), json.c_str(),
                                                   nullptr, error.out(), "application", kApplication, "computer",
                                                   pairing.randomUUID.c_str(), nullptr);
    if (!stored || error) return "the Secret Service did not keep the pairing: " + error.text();
    return std::nullopt;
  }

  std::optional<std::string> remove(const std::string& randomUUID, std::vector<std::string>&) override {
    ErrorSlot error;
    secret_password_clear_sync(&schema(), nullptr, error.out(), "application", kApplication, "computer",
                               randomUUID.c_str(), nullptr);
    if (error) return "the Secret Service did not forget the pairing: " + error.text();
    return std::nullopt;
  }

  std::optional<std::string> checkWritable() override {
    // A locked keyring is found out by a search that must not unlock it.
    std::vector<peer::Pairing> pairings;
    std::vector<std::string> notices;
    return load(pairings, notices);
  }

 private:
  static std::string moveAside(SecretRetrievable* retrievable) {
    if (!SECRET_IS_ITEM(retrievable)) return "a Secret Service item of brackwell-phone cannot be read; it is left as it is";
    auto* item = SECRET_ITEM(retrievable);
    freedesktop::glib::HashTablePtr attributes(secret_item_get_attributes(item));
    auto moved = freedesktop::glib::AttributeTable::copyOf(attributes.get());
    moved.set("application", kUnreadable);
    // Without a schema: the item keeps its own "xdg:schema" (another program's, such as
    // secret-tool's "org.freedesktop.Secret.Generic"), which libsecret would refuse against
    // ours, with no error but a false result.
    ErrorSlot error;
    const bool setAside = secret_item_set_attributes_sync(item, nullptr, moved.get(), nullptr, error.out());
    if (!setAside || error) return "a Secret Service item of brackwell-phone cannot be read, nor set aside: " + error.text();
    return std::string("a Secret Service item of brackwell-phone cannot be read; it was set aside (application = ") +
           kUnreadable + ") and is no longer used";
  }
};

}  // namespace

std::unique_ptr<PairingStore> makeSecretServiceStore() { return std::make_unique<SecretServiceStore>(); }

}  // namespace brackwell::phone
