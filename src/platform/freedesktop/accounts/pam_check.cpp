// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/freedesktop/accounts/pam_check.h"

#include <security/pam_appl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace brackwell::freedesktop {
namespace {

// What the conversation saw during one check.
struct Conversation {
  const SecretString* password = nullptr;
  bool passwordGiven = false;
  bool askedForMore = false;
  bool saidLocked = false;
};

void wipeResponses(pam_response* responses, int count) {
  for (int i = 0; i < count; ++i) {
    if (responses[i].resp != nullptr) {
      secureWipe(responses[i].resp, std::strlen(responses[i].resp));
      std::free(responses[i].resp);
    }
  }
  std::free(responses);
}

// A message of a module that tells the user the account is locked ("The account is
// locked due to 3 failed logins.", "Account locked due to 5 failed logins"). The
// helper never sets a locale, so the modules speak untranslated English.
bool saysLocked(const char* text) {
  if (text == nullptr) return false;
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("locked") != std::string::npos;
}

int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  *responses = nullptr;
  if (count <= 0) return PAM_CONV_ERR;
  auto* conversation = static_cast<Conversation*>(data);
  auto* answers = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
  if (answers == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        if (conversation->passwordGiven) {
          // A second hidden prompt asks for something else (a code, a token's PIN).
          conversation->askedForMore = true;
          wipeResponses(answers, count);
          return PAM_CONV_ERR;
        }
        conversation->passwordGiven = true;
        // PAM frees the answer itself, so it gets a copy of its own.
        answers[i].resp = strndup(conversation->password->data(), conversation->password->size());
        if (answers[i].resp == nullptr) {
          wipeResponses(answers, count);
          return PAM_BUF_ERR;
        }
        break;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        if (saysLocked(messages[i]->msg)) conversation->saidLocked = true;
        break;
      default:
        // A visible prompt or a binary one: not a question the password answers.
        conversation->askedForMore = true;
        wipeResponses(answers, count);
        return PAM_CONV_ERR;
    }
  }
  *responses = answers;
  return PAM_SUCCESS;
}

}  // namespace

PasswordCheck checkPasswordWithPam(const std::string& service, const std::string& user, const SecretString& password) {
  Conversation conversation{&password};
  const pam_conv conv{&converse, &conversation};
  pam_handle_t* handle = nullptr;
  int status = pam_start(service.c_str(), user.c_str(), &conv, &handle);
  if (status != PAM_SUCCESS || handle == nullptr) return PasswordCheck::Failed;
  // Not silent: a module that refuses because the account is locked says so only when
  // it may speak, and what it says reaches nobody but the conversation above.
  status = pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
  const bool authenticated = status == PAM_SUCCESS;
  if (authenticated) status = pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
  pam_end(handle, status);

  if (conversation.askedForMore) return PasswordCheck::AsksForMore;
  if (authenticated && status == PAM_SUCCESS) return PasswordCheck::Accepted;
  if (conversation.saidLocked || status == PAM_MAXTRIES) return PasswordCheck::AccountLocked;
  // The password was right, but the account may not log in now (expired, locked by
  // the administrator, outside its hours): nothing is wrong with the password.
  if (authenticated) return PasswordCheck::AccountLocked;
  switch (status) {
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN:
    case PAM_CRED_INSUFFICIENT:
    // A stack that ends in "[default=die] pam_faillock.so authfail" (Fedora, RHEL)
    // refuses a wrong password with this.
    case PAM_PERM_DENIED:
      return PasswordCheck::Refused;
    default:
      // PAM_AUTHINFO_UNAVAIL, PAM_SYSTEM_ERR, PAM_ABORT, PAM_CONV_ERR, ...: no answer
      // about the password.
      return PasswordCheck::Failed;
  }
}

namespace {
struct Word {
  PasswordCheck check;
  std::string_view word;
};
constexpr Word kWords[] = {
    {PasswordCheck::Accepted, "accepted"},        {PasswordCheck::Refused, "refused"},
    {PasswordCheck::AccountLocked, "locked"},     {PasswordCheck::AsksForMore, "asks-for-more"},
    {PasswordCheck::Failed, "failed"},
};
}  // namespace

std::string_view pamCheckWord(PasswordCheck check) {
  for (const Word& w : kWords) {
    if (w.check == check) return w.word;
  }
  return "failed";
}

std::optional<PasswordCheck> pamCheckFromWord(std::string_view word) {
  for (const Word& w : kWords) {
    if (w.word == word) return w.check;
  }
  return std::nullopt;
}

}  // namespace brackwell::freedesktop
