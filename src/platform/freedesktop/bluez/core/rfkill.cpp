// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/bluez/core/rfkill.h"

#include <fcntl.h>
#include <linux/rfkill.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

namespace brackwell::freedesktop {
namespace {

QByteArray readSmall(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.read(64).trimmed();
}

}  // namespace

RfkillBlock bluetoothBlock(const RfkillPaths& paths) {
  RfkillBlock block = RfkillBlock::None;
  const QDir classes(paths.classes);
  for (const QString& name : classes.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    const QString folder = classes.filePath(name);
    if (readSmall(folder + QStringLiteral("/type")) != "bluetooth") continue;
    if (readSmall(folder + QStringLiteral("/hard")) == "1") return RfkillBlock::Hard;
    if (readSmall(folder + QStringLiteral("/soft")) == "1") block = RfkillBlock::Soft;
  }
  return block;
}

bool mayLiftSoftBlock(const RfkillPaths& paths) {
  return ::access(QFile::encodeName(paths.device).constData(), W_OK) == 0;
}

std::optional<std::string> liftBluetoothSoftBlock(const RfkillPaths& paths) {
  const int fd = ::open(QFile::encodeName(paths.device).constData(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == EACCES || error == EPERM) return std::string("this user may not lift the rfkill block");
    return "the rfkill device cannot be opened: " + std::string(std::strerror(error));
  }
  rfkill_event event{};
  event.type = RFKILL_TYPE_BLUETOOTH;
  event.op = RFKILL_OP_CHANGE_ALL;
  event.soft = 0;
  ssize_t written = -1;
  do {
    written = ::write(fd, &event, sizeof event);
  } while (written < 0 && errno == EINTR);
  const int error = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(sizeof event)) {
    return "the rfkill block could not be lifted: " +
           std::string(written < 0 ? std::strerror(error) : "the event was cut short");
  }
  return std::nullopt;
}

}  // namespace brackwell::freedesktop
