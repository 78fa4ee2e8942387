// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// gnome-keyring's Secret Service on the private session bus, under the test's fresh
// HOME, its login collection created or unlocked with a password given on standard
// input. The wrapper script has unset DISPLAY, so no prompt can ever appear.

#include <QByteArray>
#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace brackwell::systemtest {

class KeyringDaemon {
 public:
  static constexpr const char* kBusName = "org.freedesktop.secrets";
  static constexpr const char* kPassword = "keyring password";

  // Starts the daemon and waits until it owns the Secret Service's name.
  KeyringDaemon();
  ~KeyringDaemon();
  KeyringDaemon(const KeyringDaemon&) = delete;
  KeyringDaemon& operator=(const KeyringDaemon&) = delete;

  // Stops the daemon and waits until the name is gone.
  void stop();
  // Starts it again after stop(), on the keyrings it left in HOME, and waits for the name.
  void start();

  // The object path of the default collection.
  QString defaultCollection();
  // Locks the collection through the Secret Service API (which never prompts).
  void lock(const QString& collection);
  // Unlocks it with the keyring password through gnome-keyring's own interface, which
  // takes the password instead of prompting for it.
  void unlockWithPassword(const QString& collection);

 private:
  QDBusConnection bus_;
  std::unique_ptr<QProcess> process_;
};

// Removes the keyring files of the test's HOME, so the next daemon starts afresh.
void removeKeyrings();

struct ToolRun {
  int exitCode = -1;
  QByteArray output;
};
// Runs secret-tool with the arguments, writing `input` to its standard input.
ToolRun secretTool(const QStringList& arguments, const QByteArray& input = {});

}  // namespace brackwell::systemtest
