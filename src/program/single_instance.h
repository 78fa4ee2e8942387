// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One instance of the program per user, through the application ID's name on the session
// bus. The first instance owns the name and serves ShowPreferences(); a later one finds
// the name taken, asks the owner to show Preferences and ends.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace brackwell::program {

class SingleInstance {
 public:
  enum class Claim {
    Owned,        // this instance owns the name and serves ShowPreferences()
    AnotherRuns,  // another instance owns it: ask it, then exit 0
    Failed,       // no session bus, or the bus refused: error() says why
  };
  enum class Answer {
    Shown,     // the running instance answered ShowPreferences()
    NoAnswer,  // it did not answer in time, or answered with an error: error() says why
  };

  // `bus` is the session bus; `showPreferences` runs on the event loop for every
  // ShowPreferences() call that reaches the owner. `name` is the application ID except
  // in tests that keep several apart.
  SingleInstance(QDBusConnection bus, std::function<void()> showPreferences, QString name = defaultName());
  // Gives the name and the object up.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Tries to own the name (without queueing for it). The object is exported first, so a
  // caller that sees the name owned always finds the object behind it.
  Claim claim();

  // For AnotherRuns: calls ShowPreferences() on the owner without blocking the event
  // loop, and runs the loop until the answer or until `limit` is over. The loop runs
  // nested here: call it before the controller is built, as a second start does.
  Answer showPreferencesInRunningInstance(std::chrono::milliseconds limit = std::chrono::seconds(5));

  // The line to print when AnotherRuns.
  static QString anotherInstanceMessage();
  static QString defaultName();
  // Why the last claim or call failed.
  const QString& error() const { return error_; }

 private:
  QDBusConnection bus_;
  QString name_;
  std::unique_ptr<QObject> adaptor_;
  bool exported_ = false;
  bool owned_ = false;
  QString error_;
};

}  // namespace brackwell::program
