// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/resource_dir.h"

#include <filesystem>
#include <system_error>

namespace brackwell::program {

// Steps from the executable's folder to ../share/brackwell by path text alone, so
// /usr/bin/brackwell gives /usr/share/brackwell, and returns that folder only if tray.png lies in
// it.
std::string resourceDir(std::string_view executablePath, std::string_view fallback) {
  namespace fs = std::filesystem;
  const fs::path executable(executablePath);
  if (executable.has_parent_path()) {
    const fs::path installed = (executable.parent_path() / ".." / "share" / "brackwell").lexically_normal();
    std::error_code error;
    // With an error_code a path that cannot be examined counts as not found instead of throwing.
    if (fs::is_regular_file(installed / "tray.png", error)) return installed.string();
  }
  return std::string(fallback);
}

}  // namespace brackwell::program
