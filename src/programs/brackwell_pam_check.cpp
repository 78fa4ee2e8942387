// SPDX-License-Identifier: GPL-3.0-or-later
// brackwell-pam-check: checks one password of the account that runs it through PAM, in a
// process of its own, so that a PAM module that sleeps or waits (a fail delay, a
// fingerprint reader, a network) never holds up the program that asked. The program
// ends it after 10 seconds.
//
//   brackwell-pam-check SERVICE
//
// The password comes on standard input (never as an argument, which any user could
// read); the answer is one word on standard output: accepted, refused, locked,
// asks-for-more or failed. Only the account of the real user id is checked.

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/freedesktop/accounts/pam_check.h"
#include "platform/posix/core_dumps.h"
#include "platform/secret.h"

namespace {

using namespace brackwell;

// No password is longer; a longer input is refused unread.
constexpr std::size_t kMaxPassword = 4096;

bool readPassword(SecretString& password) {
  char buffer[256];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      secureWipe(buffer, sizeof buffer);
      return false;
    }
    if (got == 0) break;
    password.append(std::string_view(buffer, static_cast<std::size_t>(got)));
    if (password.size() > kMaxPassword) break;
  }
  secureWipe(buffer, sizeof buffer);
  return password.size() <= kMaxPassword;
}

std::string userName() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  return entry.pw_name;
}

}  // namespace

int main(int argc, char** argv) {
  // Before the password is read: a crash writes it nowhere.
  for (const std::string& failure : forbidCoreDumps()) {
    std::fputs(("brackwell-pam-check: warning: " + failure + "\n").c_str(), stderr);
  }
  if (argc != 2 || argv[1][0] == '\0') {
    std::fputs("usage: brackwell-pam-check SERVICE (the password on standard input)\n", stderr);
    return 2;
  }
  PasswordCheck answer = PasswordCheck::Failed;
  SecretString password;
  const std::string user = userName();
  if (readPassword(password) && !user.empty()) {
    answer = freedesktop::checkPasswordWithPam(argv[1], user, password);
  }
  password.clear();
  const std::string line = std::string(freedesktop::pamCheckWord(answer)) + "\n";
  return std::fputs(line.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
}
