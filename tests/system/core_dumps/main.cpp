// SPDX-License-Identifier: GPL-3.0-or-later
// The programs that hold the password or keys write no core file and are not dumpable.
//
// They are started as an ordinary user: only to someone else, root, do the /proc files of a
// process that is not dumpable look different (root's, not the user's). So, started as
// root (as in CI), this test program runs itself again as nobody, on private buses and in
// a scratch HOME of nobody's own; nobody must be able to read the build and source trees.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/dbus_test.h"

namespace {

[[noreturn]] void runAgainAsNobody(char** argv) {
  std::error_code error;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
  std::vector<const char*> arguments{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                                     BRACKWELL_SOURCE_DIR "/tests/system/with-private-buses.sh", self.c_str()};
  for (int i = 1; argv[i] != nullptr; ++i) arguments.push_back(argv[i]);
  arguments.push_back(nullptr);
  std::fputs("started as root: running again as nobody (setpriv), on buses of its own\n", stderr);
  std::fflush(stderr);
  execv("/usr/bin/setpriv", const_cast<char* const*>(arguments.data()));
  std::perror("running the tests again as nobody with /usr/bin/setpriv");
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (::getuid() == 0) runAgainAsNobody(argv);
  return brackwell::systemtest::runAllTests(argc, argv);
}
