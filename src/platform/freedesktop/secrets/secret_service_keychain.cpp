// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/secrets/secret_service_keychain.h"

// The session path accessor lives in libsecret's lower-level API (glib_handles.h asks for it).
#include "platform/freedesktop/secrets/glib_handles.h"
#include "platform/freedesktop/secrets/secret_items.h"

#include <QDBusMessage>
#include <QDBusServiceWatcher>

#include <memory>
#include <string>

#include "platform/qt/dbus_util.h"

namespace brackwell::freedesktop {
namespace {

constexpr const char* kDefaultAlias = "default";
constexpr const char* kSessionInterface = "org.freedesktop.Secret.Session";

// --- GLib handles ---------------------------------------------------------------------

using glib::ErrorSlot;
using glib::GObjectUnref;
using glib::ValuePtr;
using glib::VariantPtr;
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, GObjectUnref>;

// --- what the Secret Service said, in the keychain's terms ---------------------------

enum class Outcome {
  Done,
  NoItem,
  NoDefaultCollection,
  CollectionLocked,
  Failed,  // the GError says why
};

bool busUnreachable(const GError* error) {
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        return true;
      default:
        return false;
    }
  }
  // Errors of the I/O domain other than a relayed D-Bus error come from reaching the bus
  // itself (no address, connection refused or closed).
  return error->domain == G_IO_ERROR && error->code != G_IO_ERROR_DBUS_ERROR;
}

// Every answer of this keychain, with the text the log sees, comes from here.
KeychainResult keychainResult(Outcome outcome, const GError* error = nullptr) {
  switch (outcome) {
    case Outcome::Done:
      return KeychainResult::success();
    case Outcome::NoItem:
      return {KeychainStatus::NotFound, "the Secret Service holds no such item"};
    case Outcome::NoDefaultCollection:
      return {KeychainStatus::Unavailable, "the Secret Service has no default collection"};
    case Outcome::CollectionLocked:
      return {KeychainStatus::Locked, "the Secret Service's default collection is locked"};
    case Outcome::Failed:
      break;
  }
  const std::string detail = error != nullptr && error->message != nullptr ? error->message : "no reason given";
  if (error != nullptr && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
    return {KeychainStatus::Locked, "the Secret Service is locked: " + detail};
  }
  if (error != nullptr && busUnreachable(error)) {
    return {KeychainStatus::Unavailable, "no Secret Service answers: " + detail};
  }
  return {KeychainStatus::Refused, "the Secret Service refused: " + detail};
}

// --- the items' schema and attributes --------------------------------------------------

const SecretSchema& itemSchema() {
  static const SecretSchema schema = glib::attributeSchema("org.brackwell.Keychain", "service", "account");
  return schema;
}

glib::AttributeTable itemAttributes(std::string_view service, std::string_view account) {
  glib::AttributeTable table;
  table.set("service", service).set("account", account);
  return table;
}

// Text stays text for other Secret Service clients; anything else is stored as bytes.
const char* contentTypeOf(std::span<const std::uint8_t> value) {
  const auto* text = reinterpret_cast<const gchar*>(value.data());
  const bool isText = value.empty() || g_utf8_validate(text, static_cast<gssize>(value.size()), nullptr);
  return isText ? "text/plain" : "application/octet-stream";
}

// --- one operation ------------------------------------------------------------------

// A Secret Service proxy of its own for one operation, so that a daemon restarted since
// the last one is found again, and the default collection, asked whether it is locked.
// Nothing here prompts: the proxy opens no session and loads nothing, and a locked
// collection is reported, never unlocked. Reading or writing opens a transfer session
// (which never prompts); it is closed when the operation ends.
class Operation {
 public:
  Operation() {
    ErrorSlot error;
    service_.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, error.out()));
    if (!service_) {
      state_ = keychainResult(Outcome::Failed, error.get());
      return;
    }
    collection_.reset(
        secret_collection_for_alias_sync(service_.get(), kDefaultAlias, SECRET_COLLECTION_NONE, nullptr, error.out()));
    if (error) {
      state_ = keychainResult(Outcome::Failed, error.get());
    } else if (!collection_) {
      state_ = keychainResult(Outcome::NoDefaultCollection);
    } else if (secret_collection_get_locked(collection_.get())) {
      state_ = keychainResult(Outcome::CollectionLocked);
    }
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  ~Operation() {
    if (!service_) return;
    const gchar* session = secret_service_get_session_dbus_path(service_.get());
    if (session == nullptr) return;
    auto* proxy = G_DBUS_PROXY(service_.get());
    // Closing is a courtesy to the daemon: a failure changes nothing for us.
    VariantPtr reply(g_dbus_connection_call_sync(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy),
                                                 session, kSessionInterface, "Close", nullptr, nullptr,
                                                 G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr));
  }

  // Success when items of the default collection can be read and written now.
  const KeychainResult& state() const { return state_; }
  SecretService* service() const { return service_.get(); }
  const gchar* collectionPath() const { return g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection_.get())); }

 private:
  ServicePtr service_;
  CollectionPtr collection_;
  KeychainResult state_;
};

}  // namespace

std::string SecretServiceKeychain::labelFor(std::string_view account) {
  return "Brackwell: " + std::string(account);
}

KeychainResult SecretServiceKeychain::availability() const {
  return Operation().state();
}

KeychainResult SecretServiceKeychain::store(std::string_view service, std::string_view account,
                                            std::span<const std::uint8_t> value) {
  const Operation operation;
  if (!operation.state().ok()) return operation.state();
  const glib::AttributeTable attributes = itemAttributes(service, account);
  // secret_value_new copies the bytes into memory that is wiped when it is freed.
  const ValuePtr secret(secret_value_new(value.empty() ? "" : reinterpret_cast<const gchar*>(value.data()),
                                         static_cast<gssize>(value.size()), contentTypeOf(value)));
  const std::string label = labelFor(account);
  ErrorSlot error;
  // An item with the same attributes in the collection is replaced by this one store.
  // The schema is left out here: with it, libsecret adds the schema's name as an
  // attribute, and the daemon would then keep an item of secret-tool's beside ours
  // instead of replacing it.
  if (!secret_service_store_sync(operation.service(), nullptr, attributes.get(), operation.collectionPath(),
                                 label.c_str(), secret.get(), nullptr, error.out())) {
    return keychainResult(Outcome::Failed, error.get());
  }
  return keychainResult(Outcome::Done);
}

KeychainLookup SecretServiceKeychain::copy(std::string_view service, std::string_view account) const {
  KeychainLookup lookup;
  const Operation operation;
  if (!operation.state().ok()) {
    lookup.result = operation.state();
    return lookup;
  }
  const glib::AttributeTable attributes = itemAttributes(service, account);
  ErrorSlot error;
  const ValuePtr found(
      secret_service_lookup_sync(operation.service(), &itemSchema(), attributes.get(), nullptr, error.out()));
  if (error) {
    lookup.result = keychainResult(Outcome::Failed, error.get());
  } else if (!found) {
    lookup.result = keychainResult(Outcome::NoItem);
  } else {
    gsize length = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(secret_value_get(found.get(), &length));
    lookup.value.assign(bytes, bytes + length);
    lookup.result = keychainResult(Outcome::Done);
  }
  return lookup;
}

KeychainResult SecretServiceKeychain::remove(std::string_view service, std::string_view account) {
  const Operation operation;
  if (!operation.state().ok()) return operation.state();
  const glib::AttributeTable attributes = itemAttributes(service, account);
  ErrorSlot error;
  const bool removed =
      secret_service_clear_sync(operation.service(), &itemSchema(), attributes.get(), nullptr, error.out());
  if (error) return keychainResult(Outcome::Failed, error.get());
  return keychainResult(removed ? Outcome::Done : Outcome::NoItem);
}

// --- following the service ----------------------------------------------------------------

SecretServiceKeychain::SecretServiceKeychain() = default;
SecretServiceKeychain::~SecretServiceKeychain() = default;

void SecretServiceKeychain::watch(QDBusConnection sessionBus, const QString& service) {
  relays_.clear();
  auto keep = [this](std::unique_ptr<qtdbus::SignalRelay> relay) {
    if (relay) relays_.push_back(std::move(relay));
  };
  const auto tell = [this](const QDBusMessage&) { changed(); };
  // A collection's Locked property (gnome-keyring and KeePassXC announce it with
  // PropertiesChanged), and the service's own CollectionChanged, which the Secret
  // Service API sends when a collection's properties change.
  keep(qtdbus::subscribe(sessionBus, service, QString(), QStringLiteral("org.freedesktop.DBus.Properties"),
                         QStringLiteral("PropertiesChanged"), tell, QStringLiteral("org.freedesktop.Secret.Collection")));
  keep(qtdbus::subscribe(sessionBus, service, QStringLiteral("/org/freedesktop/secrets"),
                         QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("CollectionChanged"), tell));
  serviceWatcher_ = std::make_unique<QDBusServiceWatcher>(service, sessionBus, QDBusServiceWatcher::WatchForOwnerChange);
  QObject::connect(serviceWatcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged,
                   [this](const QString&, const QString&, const QString&) { changed(); });
}

void SecretServiceKeychain::observeAvailability(std::function<void()> handler) {
  if (handler) observers_.push_back(std::move(handler));
}

void SecretServiceKeychain::changed() {
  const auto observers = observers_;
  for (const auto& observer : observers) observer();
}

}  // namespace brackwell::freedesktop
