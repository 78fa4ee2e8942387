// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Facts about the computer on a Linux desktop: its name from systemd-hostnamed, its model
// from DMI, the operating system's version from os-release, the real user id.

#include <QDBusConnection>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"

namespace brackwell::freedesktop {

// Where the facts are read; tests point these at fixture files.
struct HostFiles {
  std::string productName = "/sys/class/dmi/id/product_name";
  std::string systemVendor = "/sys/class/dmi/id/sys_vendor";
  // The first of these that exists is read, and only that one.
  std::vector<std::string> osRelease = {"/etc/os-release", "/usr/lib/os-release"};
};

class HostInfo final : public brackwell::HostInfo {
 public:
  static constexpr const char* kHostnameService = "org.freedesktop.hostname1";

  // `systemBus` reaches `hostnameService` (org.freedesktop.hostname1 on the system bus).
  HostInfo(QDBusConnection systemBus, QString hostnameService, HostFiles files = {});

  // PrettyHostname when it is set, else Hostname, else gethostname(); whitespace
  // around it trimmed. Asked afresh on every call: the user may rename the computer.
  std::optional<std::string> localizedName() const override;
  // "<sys_vendor> <product_name>", the vendor left out when the product name already
  // starts with it; absent when the product name is missing or a firmware placeholder.
  std::optional<std::string> modelName() const override;
  // From VERSION_ID: "22.04" is 22.4.0; 0.0.0 when there is none.
  OperatingSystemVersion operatingSystemVersion() const override;
  unsigned realUserId() const override;

 private:
  std::optional<std::string> hostnameProperty(const char* name) const;

  QDBusConnection bus_;
  QString service_;
  HostFiles files_;
};

}  // namespace brackwell::freedesktop
