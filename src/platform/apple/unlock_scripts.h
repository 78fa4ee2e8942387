// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Unlocking by script, the way the original desktop does it: wake the display, bring
// the login window forward, select what it holds, type the password and press return,
// one synchronous script at a time.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/run_loop.h"
#include "platform/session.h"
#include "platform/secret.h"

namespace brackwell::apple {

class Script {
 public:
  virtual ~Script() = default;
  // Runs the script to its end; its result is not reported.
  virtual void execute() = 0;
};

class ScriptHost {
 public:
  virtual ~ScriptHost() = default;
  // Absent when the scripting service cannot make a script object.
  virtual std::unique_ptr<Script> makeScript(const std::string& source) = 0;
};

inline constexpr std::string_view kActivateLoginWindowScript = "activate application \"loginwindow\"";
inline constexpr std::string_view kSelectAllScript =
    "tell application \"System Events\" to keystroke \"a\" using command down";
inline constexpr std::string_view kPressReturnScript = "tell application \"System Events\" to keystroke return";

// The script that types the password: the password as one string literal, every
// backslash and double quote in it preceded by a backslash, so the literal ends exactly
// where the password ends.
SecretString typePasswordScript(std::string_view password);

class ScriptedSessionUnlocker final : public SessionUnlocker {
 public:
  ScriptedSessionUnlocker(ScriptHost& host, RunLoop& loop) : host_(host), loop_(loop) {}

  // Runs the four scripts in order and stops at the first that cannot be made; that
  // is reported through `refused` from the run loop.
  void unlockSession(std::string_view password, std::function<void(std::string reason)> refused) override;

 private:
  ScriptHost& host_;
  RunLoop& loop_;
};

}  // namespace brackwell::apple
