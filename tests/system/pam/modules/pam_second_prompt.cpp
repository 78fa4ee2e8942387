// SPDX-License-Identifier: GPL-3.0-or-later
// A test-only PAM module that asks one more question after the password, as a one-time
// code module does: "auth required pam_second_prompt.so style=hidden|visible log=FILE".
// It appends to FILE what became of its question: "answered" when the conversation
// gave any answer (a password sent where a code was asked for), "no answer" otherwise.
// It succeeds only when answered with "123456".

#include <security/pam_appl.h>
#include <security/pam_modules.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void record(const std::string& file, const char* what) {
  if (file.empty()) return;
  if (std::FILE* out = std::fopen(file.c_str(), "a")) {
    std::fprintf(out, "%s\n", what);
    std::fclose(out);
  }
}

}  // namespace

extern "C" int pam_sm_authenticate(pam_handle_t* handle, int, int argc, const char** argv) {
  int style = PAM_PROMPT_ECHO_OFF;
  std::string log;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "style=visible") == 0) style = PAM_PROMPT_ECHO_ON;
    if (std::strncmp(argv[i], "log=", 4) == 0) log = argv[i] + 4;
  }
  const pam_conv* conversation = nullptr;
  if (pam_get_item(handle, PAM_CONV, reinterpret_cast<const void**>(&conversation)) != PAM_SUCCESS ||
      conversation == nullptr) {
    return PAM_SYSTEM_ERR;
  }
  pam_message message{style, "Verification code: "};
  const pam_message* messages[] = {&message};
  pam_response* response = nullptr;
  const int status = conversation->conv(1, messages, &response, conversation->appdata_ptr);
  const bool answered = status == PAM_SUCCESS && response != nullptr && response->resp != nullptr;
  record(log, answered ? "answered" : "no answer");
  const bool right = answered && std::strcmp(response->resp, "123456") == 0;
  if (response != nullptr) {
    std::free(response->resp);
    std::free(response);
  }
  return right ? PAM_SUCCESS : PAM_AUTH_ERR;
}

extern "C" int pam_sm_setcred(pam_handle_t*, int, int, const char**) { return PAM_SUCCESS; }
