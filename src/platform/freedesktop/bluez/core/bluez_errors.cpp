// SPDX-License-Identifier: GPL-3.0-or-later
// The one place where BlueZ's errors become bt::ErrorKind.

#include <array>
#include <string_view>

#include "platform/freedesktop/bluez/core/bluez_errors.h"

namespace brackwell::freedesktop {
namespace {

struct ErrorName {
  std::string_view name;
  bt::ErrorKind kind;
};

constexpr std::array<ErrorName, 16> kErrorNames = {{
    {"org.bluez.Error.Failed", bt::ErrorKind::Failed},
    {"org.bluez.Error.InProgress", bt::ErrorKind::InProgress},
    {"org.bluez.Error.NotReady", bt::ErrorKind::NotReady},
    {"org.bluez.Error.NotConnected", bt::ErrorKind::NotConnected},
    {"org.bluez.Error.NotPermitted", bt::ErrorKind::NotPermitted},
    {"org.bluez.Error.NotAuthorized", bt::ErrorKind::NotPermitted},
    {"org.bluez.Error.NotSupported", bt::ErrorKind::NotSupported},
    {"org.bluez.Error.InvalidArguments", bt::ErrorKind::InvalidArguments},
    {"org.bluez.Error.InvalidValueLength", bt::ErrorKind::InvalidArguments},
    {"org.bluez.Error.AuthenticationFailed", bt::ErrorKind::NotPermitted},
    {"org.bluez.Error.AuthenticationCanceled", bt::ErrorKind::NotPermitted},
    {"org.bluez.Error.AuthenticationRejected", bt::ErrorKind::NotPermitted},
    {"org.bluez.Error.AuthenticationTimeout", bt::ErrorKind::NotPermitted},
    {"org.bluez.Error.ConnectionAttemptFailed", bt::ErrorKind::Failed},
    {"org.freedesktop.DBus.Error.NoReply", bt::ErrorKind::Timeout},
    {"org.freedesktop.DBus.Error.Timeout", bt::ErrorKind::Timeout},
}};

}  // namespace

bt::Error bluezError(const QString& name, const QString& message) {
  bt::Error error;
  error.localizedDescription = (message.isEmpty() ? name : message).toStdString();
  const std::string key = name.toStdString();
  for (const auto& known : kErrorNames)
    if (known.name == key) error.kind = known.kind;
  // A write or a read after the link dropped: org.bluez.Error.Failed with "Not connected"
  // (gatt-client.c, when the ATT channel is gone). The link was lost, nothing failed.
  if (key == "org.bluez.Error.Failed" && message.compare(QStringLiteral("Not connected"), Qt::CaseInsensitive) == 0)
    error.kind = bt::ErrorKind::NotConnected;
  return error;
}

}  // namespace brackwell::freedesktop
