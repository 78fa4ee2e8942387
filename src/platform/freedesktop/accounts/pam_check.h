// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One password check through PAM, as the helper program `brackwell-pam-check` runs it
// in a process of its own, and the one-word answer it writes back.
//
// The conversation answers the first password prompt with the password and nothing
// else: a second hidden prompt (a one-time code), a visible prompt or any other
// question ends the check as "asks for more than a password", so the password never
// goes where a code is asked for. Messages for the user are read: a module that says
// the account is locked (pam_faillock, pam_tally2) makes the check say so.

#include <optional>
#include <string>
#include <string_view>

#include "platform/identity.h"
#include "platform/secret.h"

namespace brackwell::freedesktop {

// Authenticates `user` with `password` and checks the account, in this process, through
// the PAM service `service`. PAM may sleep here after a failure (its fail delay).
PasswordCheck checkPasswordWithPam(const std::string& service, const std::string& user, const SecretString& password);

// The word the helper writes for an answer, and back; absent for any other text.
std::string_view pamCheckWord(PasswordCheck check);
std::optional<PasswordCheck> pamCheckFromWord(std::string_view word);

}  // namespace brackwell::freedesktop
