// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The file handling the desktop backends share: where the user's configuration lives,
// whole-file reads, folders made with a given mode and files replaced atomically.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/posix/unique_fd.h"

namespace brackwell::freedesktop {

// The base folder of user configuration: XDG_CONFIG_HOME when it is an absolute path,
// else HOME/.config (HOME from the password database when unset). Both inputs are what
// the environment holds, absent when unset.
std::string configHomeFrom(const std::optional<std::string>& xdgConfigHome, const std::optional<std::string>& home);
// The same, from this process's environment.
std::string configHome();

// What reading a whole file gave.
struct FileRead {
  enum class Status { Read, Missing, Failed };
  Status status = Status::Missing;
  std::string contents;  // when Read
  int error = 0;         // errno when Failed
};
FileRead readWholeFile(const std::string& path);

// Makes the folder and any missing parent; folders made here get exactly `mode`
// (whatever the umask), folders already present are left as they are. errno on failure.
std::optional<int> makeFolders(const std::string& path, mode_t mode);

// Replaces the file at `path` with `contents`: a temporary file in the same folder,
// given `mode`, written, flushed to disk, then renamed over the old name, so a reader
// sees the old file or the new one and never a part. The folder must exist. On failure
// the old file is untouched, the temporary file is gone, and the errno is returned.
std::optional<int> replaceFileAtomically(const std::string& path, std::string_view contents, mode_t mode);

// The folder part of a path ("." when there is none).
std::string folderOf(const std::string& path);

// The text of an errno value.
std::string errorText(int error);

}  // namespace brackwell::freedesktop
