// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs a child process with its standard output on a pipe and collects everything it
// writes. The program is started directly (no shell); a caller that wants a shell runs
// "/bin/sh" with "-c" itself.

#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace brackwell {

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Starts the program with the arguments, its standard output on a pipe, waits for it
  // to exit and returns everything it wrote. Absent when it cannot be started.
  virtual std::optional<Bytes> runAndRead(const std::string& path, const std::vector<std::string>& arguments) = 0;
};

class PosixProcessRunner final : public ProcessRunner {
 public:
  // Standard input of the child is /dev/null; its standard error is ours. The
  // environment is the environment of this process.
  std::optional<Bytes> runAndRead(const std::string& path, const std::vector<std::string>& arguments) override;
};

}  // namespace brackwell
