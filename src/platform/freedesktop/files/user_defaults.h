// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The user defaults on a Linux desktop: one JSON file, by default
// $XDG_CONFIG_HOME/brackwell/defaults.json. The format, the atomic write and what
// happens to a file that cannot be read are described in files.md beside this header.

#include <QJsonObject>

#include <optional>
#include <string>
#include <string_view>

#include "platform/output.h"
#include "platform/user_defaults.h"

namespace brackwell::freedesktop {

// $XDG_CONFIG_HOME/brackwell/defaults.json, with XDG's fallback to ~/.config.
std::string defaultsFilePath();

class UserDefaults final : public brackwell::UserDefaults {
 public:
  // The top-level key that holds the format's version; no default can be stored under it.
  static constexpr std::string_view kVersionKey = "version";
  static constexpr int kVersion = 1;

  // Reads the file now. A file that cannot be read as defaults of this version is moved
  // aside to "<path>.corrupt-N" (the first N free), reported to the log, and the
  // defaults start empty. `log` may be null.
  UserDefaults(std::string path, brackwell::SystemLog* log);

  std::optional<plist::Value> objectForKey(std::string_view key) const override;
  // False, with nothing changed on disk or in memory, when the value cannot be stored
  // exactly (a text or key that is not UTF-8), the key is the version key, or the file
  // cannot be written.
  bool setObjectForKey(const plist::Value& value, std::string_view key) override;
  // Answers from what the start-up found: where the unreadable file went, or that it
  // could not be moved.
  std::optional<UnreadableDefaults> unreadableAtLoad() const override;

  // Where an unreadable file found at start-up was moved; absent when none was.
  std::optional<std::string> recoveredCorruptFile() const { return recoveredCorruptFile_; }
  const std::string& path() const { return path_; }

 private:
  void load();
  // Moves the unreadable file out of the way; false when it could not be moved.
  bool moveAside(const std::string& reason);
  void report(const std::string& line) const;

  std::string path_;
  brackwell::SystemLog* log_;
  QJsonObject document_;
  std::optional<std::string> recoveredCorruptFile_;
  // The file found at start-up could not be read.
  bool unreadableAtLoad_ = false;
  // An unreadable file still sits at the path: it is never written over.
  bool unreadableFileInPlace_ = false;
};

}  // namespace brackwell::freedesktop
