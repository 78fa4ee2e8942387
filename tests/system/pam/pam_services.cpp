// SPDX-License-Identifier: GPL-3.0-or-later
#include "pam/pam_services.h"

#include <glob.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>

namespace brackwell::systemtest::pam {
namespace {

namespace fs = std::filesystem;

// The first file matching one of the patterns.
std::string findFile(std::initializer_list<const char*> patterns) {
  // Patterns are tried in order, so an earlier one wins even when later ones match too. Within a
  // pattern, glob sorts its matches and the first is taken.
  for (const char* pattern : patterns) {
    glob_t found{};
    const bool any = ::glob(pattern, 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    // Copied before globfree releases the strings that gl_pathv points to.
    std::string first = any ? found.gl_pathv[0] : "";
    globfree(&found);
    if (!first.empty()) return first;
  }
  // Names only the first pattern, so the list must not be empty.
  throw std::runtime_error(std::string("no file matches ") + *patterns.begin());
}

// A module of the system's PAM, by its absolute path (pam_wrapper's copy of libpam
// reads the test's service folder, modules are named by path there).
std::string systemModule(const std::string& name) {
  const std::string denyModule = findFile({"/usr/lib/*/security/pam_deny.so", "/lib/*/security/pam_deny.so",
                                           "/usr/lib*/security/pam_deny.so", "/lib*/security/pam_deny.so"});
  // Only pam_deny.so is searched for; the wanted module is assumed to lie beside it, and its
  // existence is not checked here. With pam_deny.so in /usr/lib64/security, "pam_exec.so" gives
  // /usr/lib64/security/pam_exec.so.
  return fs::path(denyModule).replace_filename(name).string();
}

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  // A file that could not be opened also leaves the stream failed, so this one check covers
  // opening and writing.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string userName() {
  // sysconf gives -1 when the system states no limit; 4096 bytes are used then.
  const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 4096, '\0');
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is no error for getpwuid_r: it returns 0 and leaves found null, hence
  // both tests.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    throw std::runtime_error("the current user has no name");
  }
  // pw_name points into buffer; the returned string is a copy made before buffer goes away.
  return entry.pw_name;
}

fs::path writeServices() {
  const fs::path dir = servicesDir();
  // Also drops the failure records, code answers and faillock tally of an earlier run, which the
  // tests would otherwise count.
  fs::remove_all(dir);
  fs::create_directories(dir);

  const std::string user = userName();
  const std::string matrixModule =
      findFile({"/usr/lib/*/pam_wrapper/pam_matrix.so", "/usr/lib*/pam_wrapper/pam_matrix.so"});
  // pam_matrix's account check reads only the user's first line: a file per service.
  const auto matrixOf = [&](const std::string& service, const std::string& knownUser) {
    const fs::path passdb = dir / ("passdb-" + service);
    // One line of user, password and service, as in "alice:Corr3ct-horse:brackwell".
    // setMatrixPassword writes the same form to the same path, and the two must stay alike.
    writeFile(passdb, knownUser + ":" + kRightPassword + ":" + service + "\n");
    return matrixModule + " passdb=" + passdb.string() + "\n";
  };
  const std::string matrix = matrixOf(kMatrix, user);
  const std::string slowMatrix = matrixOf(kSlow, user);
  const std::string refusedAccountMatrix = matrixOf(kAccountRefused, user);
  const std::string otherUsersMatrix = matrixOf(kOtherUsersOnly, "someone-else");
  const std::string chattyMatrix = matrixOf(kChatty, user);
  const std::string chatty =
      fs::path(matrixModule).replace_filename("pam_chatty.so").string() + " num_lines=3 info error\n";
  const std::string deny = systemModule("pam_deny.so") + "\n";
  // pam_faildelay takes microseconds: 1.0 second becomes delay=1000000.
  const std::string delay = systemModule("pam_faildelay.so") + " delay=" +
                            std::to_string(static_cast<long>(kFailDelaySeconds * 1e6)) + "\n";

  writeFile(dir / kMatrix, "auth required " + matrix + "account required " + matrix);
  // The delay is asked for before the matrix runs, so it is already set when the matrix refuses.
  // Being optional, this line does not decide the outcome.
  writeFile(dir / kSlow, "auth optional " + delay + "auth required " + slowMatrix + "account required " + slowMatrix);
  writeFile(dir / kChatty,
            "auth required " + chatty + "auth required " + chattyMatrix + "account required " + chattyMatrix);
  writeFile(dir / kDenyAll, "auth requisite " + deny + "account requisite " + deny);
  writeFile(dir / kAccountRefused, "auth required " + refusedAccountMatrix + "account requisite " + deny);
  writeFile(dir / kOtherUsersOnly, "auth required " + otherUsersMatrix + "account required " + otherUsersMatrix);
  // PAM reads this file for a service that has none of its own, which is how kNotInstalled gets
  // its refusal.
  writeFile(dir / "other", "auth required " + deny + "account required " + deny);

  // A failed authentication of the matrix appends "failed"; a success skips the record
  // and the refusal (pam_exec's log= option appends the command's output to the file).
  const std::string recordedMatrix = matrixOf(kRecorded, user);
  // On success the jump of 2 passes over pam_exec and pam_deny and lands on pam_permit, which
  // gives the stack a positive result. Any other result is ignored, so pam_exec records the
  // failure and pam_deny then ends the stack. Adding or removing a line between them means
  // changing the 2.
  writeFile(dir / kRecorded, "auth [success=2 default=ignore] " + recordedMatrix + "auth optional " +
                                 systemModule("pam_exec.so") + " quiet log=" + failedAttemptsFile() +
                                 " /bin/echo failed\n" + "auth requisite " + deny + "auth optional " +
                                 systemModule("pam_permit.so") + "\n" + "account required " + recordedMatrix);

  // pam_faillock as a Fedora or RHEL system sets it up, minus "silent": the module then
  // tells the conversation when the account is locked.
  const std::string tally = (dir / "faillock").string();
  fs::create_directories(tally);
  const std::string faillock = systemModule("pam_faillock.so");
  // even_deny_root: the tests may run as root, whom pam_faillock spares otherwise.
  const std::string faillockOptions = " dir=" + tally + " deny=3 unlock_time=600 even_deny_root\n";
  const std::string faillockMatrix = matrixOf(kFaillock, user);
  // An accepted password ends the auth steps at the matrix, so authfail, which adds to the tally,
  // is reached only otherwise. The preauth step is required: once it refuses a locked account, the
  // matrix accepting the password cannot undo that. With deny=3, three wrong passwords are counted
  // and the fourth attempt is refused even if right.
  writeFile(dir / kFaillock, "auth required " + faillock + " preauth" + faillockOptions + "auth sufficient " +
                                 faillockMatrix + "auth [default=die] " + faillock + " authfail" + faillockOptions +
                                 "account required " + faillock + faillockOptions + "account required " +
                                 faillockMatrix);

#ifdef BRACKWELL_TEST_PAM_MODULE_DIR
  const std::string secondPrompt = std::string(BRACKWELL_TEST_PAM_MODULE_DIR) + "/pam_second_prompt.so";
  for (const auto& [service, style] : {std::pair{kAsksForCode, "hidden"}, std::pair{kAsksForCodeVisibly, "visible"}}) {
    const std::string codeMatrix = matrixOf(service, user);
    // The code is asked for only after the matrix's line, so the password prompt comes first. The
    // style argument chooses the kind of prompt, and each service logs to its own file.
    writeFile(dir / service, "auth required " + codeMatrix + "auth required " + secondPrompt + " style=" + style +
                                 " log=" + codeAnswersFile(service) + "\naccount required " + codeMatrix);
  }
#endif
  const std::string waitsMatrix = matrixOf(kWaits, user);
  // The sleep stands before the matrix, so the password is not asked for until it ends.
  writeFile(dir / kWaits, "auth required " + systemModule("pam_exec.so") + " quiet /bin/sleep 30\nauth required " +
                              waitsMatrix + "account required " + waitsMatrix);
  return dir;
}

}  // namespace

std::string servicesDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Computed anew on each call, and must give the same path before and after the program runs
  // itself again: the first run writes the folder, the second reads it.
  return (fs::path(runtime != nullptr ? runtime : "/tmp") / "brackwell-pam-services").string();
}

void setMatrixPassword(const std::string& service, const std::string& password) {
  // Replaces the whole file, so the former password stops working at once. Only the password file
  // changes; the service's stack stays as written.
  writeFile(fs::path(servicesDir()) / ("passdb-" + service), userName() + ":" + password + ":" + service + "\n");
}

void resetFaillock() {
  const fs::path tally = fs::path(servicesDir()) / "faillock";
  fs::remove_all(tally);
  // The folder is made again because the service's dir= option names it.
  fs::create_directories(tally);
}

std::string failedAttemptsFile() { return servicesDir() + "/failed-attempts"; }

std::string codeAnswersFile(const std::string& service) { return servicesDir() + "/code-answers-" + service; }

int countLines(const std::string& file, const std::string& line) {
  std::ifstream in(file);
  int count = 0;
  // Compares whole lines, so other output in the same log is not counted. A missing file fails the
  // first getline and gives 0.
  for (std::string read; std::getline(in, read);) count += read == line ? 1 : 0;
  return count;
}

void runUnderPamWrapper(char** argv, const char* leakSuppressions) {
  // Set below before the program is run again, so the second run stops here; without this test it
  // would restart itself forever.
  if (std::getenv("PAM_WRAPPER") != nullptr) return;
  const fs::path services = writeServices();
  // A preloaded sanitizer runtime must stay first.
  const char* preloaded = std::getenv("LD_PRELOAD");
  // An existing value keeps its place in front: "libasan.so" becomes
  // "libasan.so:libpam_wrapper.so". An empty one is treated as unset, so no stray colon is left.
  std::string preload = preloaded != nullptr && *preloaded != '\0' ? std::string(preloaded) + ":" : "";
  preload += "libpam_wrapper.so";
  setenv("LD_PRELOAD", preload.c_str(), 1);
  setenv("PAM_WRAPPER", "1", 1);
  // Under LeakSanitizer, the test modules' own leaks are listed for this program only.
  if (const char* lsan = std::getenv("LSAN_OPTIONS"); lsan != nullptr) {
    // Appended, so options already given remain in force.
    std::string options = std::string(lsan) + ":suppressions=" + leakSuppressions;
    setenv("LSAN_OPTIONS", options.c_str(), 1);
  }
  // The wrappers' RTLD_DEEPBIND loading cannot be combined with a sanitizer runtime.
  setenv("PAM_WRAPPER_DISABLE_DEEPBIND", "1", 1);
  setenv("UID_WRAPPER_DISABLE_DEEPBIND", "1", 1);
  setenv("PAM_WRAPPER_SERVICE_DIR", services.c_str(), 1);
  // The loader reads LD_PRELOAD only when a program starts, hence the new start of the same
  // executable. argv is handed on, so test filters still apply. execv returns only on failure, and
  // exiting then keeps the tests from running against the machine's own PAM.
  execv("/proc/self/exe", argv);
  std::perror("running the tests again under pam_wrapper");
  std::exit(1);
}

}  // namespace brackwell::systemtest::pam
