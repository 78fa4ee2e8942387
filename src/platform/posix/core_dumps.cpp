// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace brackwell {

// Tries both protections independently, so a failure of the first does not skip the second; an
// empty result means both took effect.
std::vector<std::string> forbidCoreDumps() {
  std::vector<std::string> failures;
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) {
    failures.push_back(std::string("cannot turn off core dumps (setrlimit RLIMIT_CORE): ") + std::strerror(errno) +
                       "; a crash may write the password or keys to disk");
  }
  // Still needed with a zero limit, because Linux does not apply that limit when it pipes core
  // dumps to a handler program.
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    failures.push_back(std::string("cannot mark the process not dumpable (prctl PR_SET_DUMPABLE): ") +
                       std::strerror(errno) +
                       "; a crash may write the password or keys to disk, and other processes of this user may read them");
  }
  return failures;
}

}  // namespace brackwell
