// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/terminal_pairing.h"

#include "platform/display_text.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace brackwell::program {

// The outlets of the window that a pairing uses, each telling the terminal what the
// controller shows. Every reaction runs from the loop, after the controller's call.
class TerminalPairing::PasswordView final : public View {
 public:
  explicit PasswordView(std::function<void()> shown) : shown_(std::move(shown)) {}
  void setHidden(bool hidden) override {
    // Only becoming visible is an event for the terminal; hiding needs no reaction.
    if (!hidden) shown_();
  }

 private:
  std::function<void()> shown_;
};

// Carries the password from the terminal to the controller: passwordAsked() fills it just before
// buttonSendPassword() and clears it just after.
class TerminalPairing::PasswordField final : public SecureTextField {
 public:
  void setHidden(bool) override {}
  void setEnabled(bool) override {}
  void clear() override { value_.clear(); }
  SecretString secretValue() const override { return value_; }
  void set(SecretString value) { value_ = std::move(value); }

 private:
  SecretString value_;
};

class TerminalPairing::InvalidLabel final : public Label {
 public:
  explicit InvalidLabel(std::function<void()> shown) : shown_(std::move(shown)) {}
  void setHidden(bool hidden) override {
    if (!hidden) shown_();
  }
  // The controller's wording is dropped because passwordRefused() prints a line of its own.
  void setStringValue(std::string_view) override {}

 private:
  std::function<void()> shown_;
};

// Keeps the latest text without printing it. messageShown() and passwordAsked() read it when they
// run from the loop, by which time the controller's call that set it has ended.
class TerminalPairing::MessageLabel final : public Label {
 public:
  void setHidden(bool) override {}
  void setStringValue(std::string_view text) override { text_ = std::string(text); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

class TerminalPairing::MessageView final : public View {
 public:
  explicit MessageView(std::function<void()> shown) : shown_(std::move(shown)) {}
  void setHidden(bool hidden) override {
    if (!hidden) shown_();
  }

 private:
  std::function<void()> shown_;
};

TerminalPairing::TerminalPairing(AppDelegate& app, RunLoop& loop, Terminal terminal,
                                 std::function<void(int exitCode)> finished)
    : app_(app), loop_(loop), terminal_(std::move(terminal)), finished_(std::move(finished)) {
  passwordView_ = std::make_shared<PasswordView>([this] { later([this] { passwordAsked(); }); });
  passwordField_ = std::make_shared<PasswordField>();
  invalidLabel_ = std::make_shared<InvalidLabel>([this] { later([this] { passwordRefused(); }); });
  messageView_ = std::make_shared<MessageView>([this] { later([this] { messageShown(); }); });
  messageLabel_ = std::make_shared<MessageLabel>();
  phoneLabel_ = std::make_shared<MessageLabel>();
  setupView_ = std::make_shared<MessageView>([this] { later([this] { setupShown(); }); });
  // The observer has no removal here, so it holds a weak reference to alive_ and does nothing once
  // this object is gone. Unlike the views' reactions it runs directly inside the status change.
  app_.addStatusObserver([this, alive = std::weak_ptr<int>(alive_)](const Status& status) {
    if (!alive.expired()) statusChanged(status);
  });
}

TerminalPairing::~TerminalPairing() {
  if (radioTimer_) radioTimer_->invalidate();
}

PreferencesInterface TerminalPairing::interface() {
  PreferencesInterface outlets;
  outlets.viewTypePassword = passwordView_;
  outlets.textFieldPassword = passwordField_;
  outlets.labelInvalidPassword = invalidLabel_;
  outlets.viewMessage = messageView_;
  outlets.labelMessage = messageLabel_;
  outlets.labelPairingPhone = phoneLabel_;
  outlets.viewPairNewDevice = setupView_;
  return outlets;
}

// A timer of zero seconds puts the action behind the current call. The actions capture `this`, so
// each is dropped if alive_ has expired before its turn.
void TerminalPairing::later(std::function<void()> action) {
  loop_.scheduledTimer(0, [alive = std::weak_ptr<int>(alive_), action = std::move(action)] {
    if (!alive.expired()) action();
  });
}

// The wait becomes a fixed point in time, so repeated checks do not extend it: at 100 with a wait
// of 5, each check compares with 105.
void TerminalPairing::start(double radioWaitSeconds) { pressPairWhenRadioIsKnown(loop_.now() + radioWaitSeconds); }

bool TerminalPairing::radioKnown() const {
  // Without a manager the state counts as unknown, so start() waits until the deadline before it
  // goes on.
  if (!app_.centralManager) return false;
  const bt::ManagerState state = app_.centralManager->state();
  // Not reported yet, or resetting: those pass by themselves.
  return state != bt::ManagerState::Unknown && state != bt::ManagerState::Resetting;
}

void TerminalPairing::pressPairWhenRadioIsKnown(double deadline) {
  if (!radioKnown() && loop_.now() < deadline) {
    // Each check that finds no state sets up the next one 0.2 seconds later; finish() and the
    // destructor cancel the pending one.
    radioTimer_ = loop_.scheduledTimer(0.2, [this, deadline, alive = std::weak_ptr<int>(alive_)] {
      if (!alive.expired()) pressPairWhenRadioIsKnown(deadline);
    });
    return;
  }
  // Set before the button is pressed, so reactions to the press count, while views shown earlier,
  // for instance when the outlets are connected, are ignored.
  started_ = true;
  // Without Bluetooth the controller refuses at once, and the refusal is the one line told.
  if (app_.centralManager && app_.centralManager->state() == bt::ManagerState::PoweredOn) {
    terminal_.print("Looking for a phone that waits to be paired...");
  }
  app_.buttonPairNewDevice(nullptr);
}

void TerminalPairing::passwordAsked() {
  // A reaction queued earlier may arrive after the pairing has ended.
  if (done_ || !started_) return;
  const std::string phone = displayName(app_.status().phoneName.value_or("a phone"));
  terminal_.print("Found " + phone + ".");
  // The phone's name and code, as the password view shows them: the user compares the
  // code with the one the phone shows before giving the password.
  if (!phoneLabel_->text().empty()) terminal_.print(phoneLabel_->text());
  std::optional<SecretString> password = terminal_.readPassword("Password of this account: ");
  if (!password) {
    // Should this show the setup view, the setupShown() it queues runs only after finish() below
    // has set done_, so the line about the missing password is the one told.
    app_.switchToSetupView();  // the pairing cancel: the phone is told nothing
    finish(kExitFailed, "No password given: nothing was paired.");
    return;
  }
  // The field must be filled before the button is pressed and is emptied as soon as that call
  // returns, so the password does not stay there while the phone answers.
  passwordField_->set(std::move(*password));
  app_.buttonSendPassword(nullptr);
  passwordField_->clear();
}

void TerminalPairing::passwordRefused() {
  if (done_ || !started_) return;
  terminal_.print("That is not this account's password.");
  // Asks again without a limit on attempts; the user leaves by giving no password, which cancels
  // the pairing.
  passwordAsked();
}

void TerminalPairing::messageShown() {
  if (done_ || !started_) return;
  const std::string text = messageLabel_->text();
  // An outcome of Paired counts only once the phase has left Pairing; with anything else the
  // message ends the run with kExitFailed.
  const bool paired = app_.status().outcome == Status::Outcome::Paired && app_.status().phase != Status::Phase::Pairing;
  finish(paired ? kExitOk : kExitFailed, text);
}

void TerminalPairing::setupShown() {
  // The pairing cancel without an outcome (an identity that was not understood, a link
  // that ended): the pairing is over all the same.
  if (done_ || !started_ || app_.status().phase == Status::Phase::Pairing) return;
  finish(kExitFailed, "The pairing ended before the phone confirmed it: nothing was paired.");
}

void TerminalPairing::statusChanged(const Status& status) {
  if (done_ || !started_ || status.activity != Status::Activity::Pairing) return;
  // While the phase is still Pairing, or no outcome is set, the pairing has not ended and nothing
  // is told yet.
  if (status.phase == Status::Phase::Pairing || status.outcome == Status::Outcome::None) return;
  if (status.outcome == Status::Outcome::Paired) {
    finish(kExitOk, "Paired with " + displayName(status.phoneName.value_or("the phone")) + ".");
  } else if (const std::string_view remedy = remedyOf(status.outcome); !remedy.empty()) {
    // What the window shows beside the message (a button that switches Bluetooth on) the
    // terminal says in words.
    finish(kExitFailed, statusText(status) + "; " + std::string(remedy));
  } else {
    finish(kExitFailed, statusText(status));
  }
}

// messageShown(), setupShown() and statusChanged() can all report the same ending; the first to
// get here decides the line and the exit code, and done_ silences the others.
void TerminalPairing::finish(int exitCode, const std::string& line) {
  if (done_) return;
  done_ = true;
  if (radioTimer_) radioTimer_->invalidate();
  terminal_.print(line);
  // Deferred because statusChanged() gets here inside the controller's call, where a callback that
  // destroys this object would pull it from under its caller.
  later([this, exitCode] { finished_(exitCode); });
}

// Blocks until a newline or the end of input. When standard input is not a terminal, neither the
// prompt nor the echo settings are touched.
std::optional<SecretString> readPasswordLine(const std::string& prompt) {
  const bool terminal = ::isatty(STDIN_FILENO) == 1;
  termios saved{};
  bool echoOff = false;
  if (terminal) {
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios quiet = saved;
      // Only the echo is turned off; line editing such as backspace keeps working as the terminal
      // had it. TCSAFLUSH also discards what was typed before the prompt.
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      echoOff = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
  }
  SecretString line;
  // Tells an empty line from the end of input: a lone newline gives an empty password, no byte at
  // all gives nullopt, and "abc" without a newline still gives "abc".
  bool any = false;
  char c = 0;
  // Byte by byte, straight from the descriptor: no buffer of stdio keeps a copy.
  while (::read(STDIN_FILENO, &c, 1) == 1) {
    any = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  c = 0;
  if (echoOff) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The user's Enter was not echoed, so the cursor is still on the prompt's line.
    std::fputs("\n", stderr);
  }
  if (!any) return std::nullopt;
  // Input with CRLF line ends leaves a carriage return behind: "abc\r\n" becomes "abc".
  if (!line.empty() && line.view().back() == '\r') {
    SecretString trimmed(line.view().substr(0, line.size() - 1));
    return trimmed;
  }
  return line;
}

}  // namespace brackwell::program
