// Screen unlock: wakes the display and types the password into the login window by
// script, one synchronous script at a time.

#include <string>

#include "host/brackwell_system_utils.h"
#include "vault/brackwell_utils.h"
#include "vault/secret.h"

namespace brackwell {
namespace {

constexpr std::string_view kActivateLoginWindow = "activate application \"loginwindow\"";
constexpr std::string_view kSelectAll = "tell application \"System Events\" to keystroke \"a\" using command down";
constexpr std::string_view kTypePrefix = "tell application \"System Events\" to keystroke \"";
constexpr std::string_view kPressReturn = "tell application \"System Events\" to keystroke return";

// The script that types the password: the password as one AppleScript string literal,
// every backslash and double quote in it preceded by a backslash, so the literal ends
// exactly where the password ends.
SecretString typePasswordSource(std::string_view password) {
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

void BrackwellSystemUtils::wakeDisplay() {
  if (platform_.powerManager != nullptr) platform_.powerManager->declareUserActivity();
}

void BrackwellUtils::unlockScreen(std::string_view password) {
  BrackwellSystemUtils(platform_).wakeDisplay();

  ScriptHost* host = platform_.scriptHost;
  if (host == nullptr) return;
  if (!makeAndRun(*host, std::string(kActivateLoginWindow))) return;
  if (!makeAndRun(*host, std::string(kSelectAll))) return;
  {
    const SecretString source = typePasswordSource(password);
    const WipedText text(source.view());
    if (!makeAndRun(*host, text.get())) return;
  }
  makeAndRun(*host, std::string(kPressReturn));
}

}  // namespace brackwell
