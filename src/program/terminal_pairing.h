// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Pairing from a terminal (brackwell --pair): the pairing steps of the Preferences window
// with a terminal in place of the window. It looks for a phone that waits to be paired,
// shows the phone's name once it identifies itself, asks for the account password, and
// tells how the pairing ended in one line; the exit code says whether it paired.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_delegate.h"
#include "platform/platform.h"
#include "program/options.h"

namespace brackwell::program {

class TerminalPairing {
 public:
  struct Terminal {
    // Shows one line to the user.
    std::function<void(const std::string& line)> print;
    // Asks for the account password; nullopt when none can be read (end of input).
    std::function<std::optional<SecretString>(const std::string& prompt)> readPassword;
  };
  // `finished` is called once, from the run loop, with the program's exit code.
  TerminalPairing(AppDelegate& app, RunLoop& loop, Terminal terminal, std::function<void(int exitCode)> finished);
  ~TerminalPairing();
  TerminalPairing(const TerminalPairing&) = delete;
  TerminalPairing& operator=(const TerminalPairing&) = delete;

  // The outlets that stand for the Preferences window: connect them to the controller.
  PreferencesInterface interface();

  // Starts the pairing as soon as the platform has reported a state of Bluetooth that
  // does not change by itself: powered on, the pairing runs; off, blocked, without an
  // adapter, a Bluetooth service or a system bus, it ends at once and says why and what to
  // do. After `radioWaitSeconds` without any such report it starts all the same.
  void start(double radioWaitSeconds);

  bool done() const { return done_; }

 private:
  class PasswordView;
  class PasswordField;
  class InvalidLabel;
  class MessageView;
  class MessageLabel;

  void pressPairWhenRadioIsKnown(double deadline);
  // Whether the manager has reported a state that only something outside changes.
  bool radioKnown() const;
  void passwordAsked();
  void passwordRefused();
  void messageShown();
  void setupShown();
  void statusChanged(const Status& status);
  void finish(int exitCode, const std::string& line);
  // Runs `action` from the loop, not inside the controller's call that caused it.
  void later(std::function<void()> action);

  AppDelegate& app_;
  RunLoop& loop_;
  Terminal terminal_;
  std::function<void(int)> finished_;
  std::shared_ptr<PasswordView> passwordView_;
  std::shared_ptr<PasswordField> passwordField_;
  std::shared_ptr<InvalidLabel> invalidLabel_;
  std::shared_ptr<MessageView> messageView_;
  std::shared_ptr<MessageLabel> messageLabel_;
  std::shared_ptr<MessageLabel> phoneLabel_;  // the phone's name and code
  std::shared_ptr<MessageView> setupView_;
  std::shared_ptr<Timer> radioTimer_;
  bool started_ = false;
  bool done_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Reads one line of input as a password: from the terminal with its echo off when standard
// input is one (the prompt goes to standard error), else the next line of standard input.
// nullopt at the end of input.
std::optional<SecretString> readPasswordLine(const std::string& prompt);

}  // namespace brackwell::program
