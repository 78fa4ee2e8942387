// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/posix/process_runner.h"
#include "platform/posix/unique_fd.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace brackwell {
namespace {

// The spawn attribute objects, destroyed on every path.
class SpawnFileActions {
 public:
  SpawnFileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  ~SpawnFileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

// Waits for the child, retrying when a signal interrupts the wait.
void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::optional<Bytes> PosixProcessRunner::runAndRead(const std::string& path,
                                                    const std::vector<std::string>& arguments) {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);

  SpawnFileActions actions;
  if (!actions.ok()) return std::nullopt;
  // dup2 onto 1 clears close-on-exec for the child's copy; both pipe ends themselves
  // are closed at exec.
  if (posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO) != 0) {
    return std::nullopt;
  }

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), actions.get(), nullptr, argv.data(), environ) != 0) {
    return std::nullopt;
  }
  // Only the child may hold the write end now, so the read below ends when it exits
  // (or when the last process that inherited its standard output closes it).
  writeEnd.reset();

  // Read to the end before waiting: a child that writes more than the pipe holds
  // would otherwise block for ever while we wait for it to exit.
  Bytes output;
  std::uint8_t buffer[16384];
  for (;;) {
    const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
    if (n > 0) {
      output.insert(output.end(), buffer, buffer + n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      break;
    }
  }
  // Closed before the wait, so a child still writing after a failed read gets an
  // error instead of blocking on a full pipe.
  readEnd.reset();
  reap(pid);
  return output;
}

}  // namespace brackwell
