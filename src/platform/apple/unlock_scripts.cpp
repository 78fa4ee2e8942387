// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/apple/unlock_scripts.h"

namespace brackwell::apple {
namespace {

constexpr std::string_view kTypePrefix = "tell application \"System Events\" to keystroke \"";

// A std::string copy of a secret text for an interface that takes one; wiped when it
// dies. Built at its final size, so it never reallocates and leaves no copy behind.
class WipedText {
 public:
  explicit WipedText(std::string_view text) : text_(text) {}
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { secureWipe(text_.data(), text_.capacity()); }
  const std::string& get() const { return text_; }

 private:
  std::string text_;
};

// Makes a script of the source and runs it at once; false when no script object could
// be made.
bool makeAndRun(ScriptHost& host, const std::string& source) {
  std::unique_ptr<Script> script = host.makeScript(source);
  if (!script) return false;
  script->execute();
  return true;
}

}  // namespace

SecretString typePasswordScript(std::string_view password) {
  SecretString source;
  source.reserve(kTypePrefix.size() + 2 * password.size() + 1);
  source.append(kTypePrefix);
  for (const char c : password) {
    if (c == '\\' || c == '"') source.push_back('\\');
    source.push_back(c);
  }
  source.push_back('"');
  return source;
}

void ScriptedSessionUnlocker::unlockSession(std::string_view password,
                                            std::function<void(std::string reason)> refused) {
  bool made = makeAndRun(host_, std::string(kActivateLoginWindowScript)) &&
              makeAndRun(host_, std::string(kSelectAllScript));
  if (made) {
    const SecretString source = typePasswordScript(password);
    const WipedText text(source.view());
    made = makeAndRun(host_, text.get());
  }
  if (made) made = makeAndRun(host_, std::string(kPressReturnScript));
  if (made || !refused) return;
  loop_.scheduledTimer(0, [refused = std::move(refused)] { refused("the login window could not be scripted"); });
}

}  // namespace brackwell::apple
