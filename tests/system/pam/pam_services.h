// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The PAM services the identity tests check against, through pam_wrapper and its
// pam_matrix module: a service folder of the test's own, so the machine's /etc/pam.d is
// never read.

#include <string>

namespace brackwell::systemtest::pam {

// The one password the matrix knows for the current user.
inline constexpr const char* kRightPassword = "Corr3ct-horse";
// The delay pam_faildelay asks for after a failure of the slow service (PAM varies it
// by up to a quarter either way).
inline constexpr double kFailDelaySeconds = 1.0;

// The right password passes auth and account.
inline constexpr const char* kMatrix = "brackwell";
// The same, behind pam_faildelay.
inline constexpr const char* kSlow = "brackwell-slow";
// Messages for the user (information and errors) before the matrix's password prompt.
inline constexpr const char* kChatty = "brackwell-chatty";
// Every password is refused at authentication.
inline constexpr const char* kDenyAll = "brackwell-deny-all";
// Authentication passes, the account check refuses.
inline constexpr const char* kAccountRefused = "brackwell-account-refused";
// The matrix knows other users only.
inline constexpr const char* kOtherUsersOnly = "brackwell-other-users";
// No file: PAM falls back to "other", which denies.
inline constexpr const char* kNotInstalled = "brackwell-not-installed";
// The matrix behind a record of every failed authentication: each one appends a line
// "failed" to failedAttemptsFile(kRecorded), as pam_faillock would count it.
inline constexpr const char* kRecorded = "brackwell-recorded";
// The matrix between pam_faillock's steps with deny=3 (its tally under the service
// folder): after three failures the account is locked, and pam_faillock says so.
inline constexpr const char* kFaillock = "brackwell-faillock";
// After the matrix's password, a one-time code is asked for with a hidden prompt, or a
// visible one; what became of the question is appended to codeAnswersFile(service).
inline constexpr const char* kAsksForCode = "brackwell-asks-for-code";
inline constexpr const char* kAsksForCodeVisibly = "brackwell-asks-for-code-visibly";
// A module that waits 30 seconds before the matrix (as one waiting for a finger).
inline constexpr const char* kWaits = "brackwell-waits";

// The folder of the test's PAM services (and of the files the services above write).
std::string servicesDir();
std::string failedAttemptsFile();
std::string codeAnswersFile(const std::string& service);
// Changes the one password the matrix of the service knows (the account's password
// changed); the next check reads it.
void setMatrixPassword(const std::string& service, const std::string& password);
// Forgets every failure pam_faillock counted for kFaillock.
void resetFaillock();
// Lines of the file that are exactly `line`; 0 when there is no file.
int countLines(const std::string& file, const std::string& line);

// Outside pam_wrapper, writes the service folder and runs this program again under
// pam_wrapper (never returns unless that fails). Inside it, does nothing. Under
// LeakSanitizer the run gets `leakSuppressions`, which must list pam_wrapper's own leaks.
inline constexpr const char* kPamLeakSuppressions = BRACKWELL_SOURCE_DIR "/tests/system/pam/lsan.supp";
void runUnderPamWrapper(char** argv, const char* leakSuppressions = kPamLeakSuppressions);

}  // namespace brackwell::systemtest::pam
