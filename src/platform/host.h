#pragma once
// Host services: scripts, user activity, child processes, facts about the machine,
// the bundle's resources and the login-item service.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "platform/images.h"
#include "platform/plist.h"

namespace brackwell {

class Script {
 public:
  virtual ~Script() = default;
  // Runs the script to its end; its result is not reported.
  virtual void execute() = 0;
};

class ScriptHost {
 public:
  virtual ~ScriptHost() = default;
  // Absent when the scripting service cannot make a script object.
  virtual std::unique_ptr<Script> makeScript(const std::string& source) = 0;
};

class PowerManager {
 public:
  virtual ~PowerManager() = default;
  // Tells the system that a local user is active, so that the display wakes.
  virtual void declareUserActivity() = 0;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Starts the program with the arguments, its standard output on a pipe, waits for it
  // to exit and returns everything it wrote. Absent when it cannot be started.
  virtual std::optional<Bytes> runAndRead(const std::string& path, const std::vector<std::string>& arguments) = 0;
};

struct OperatingSystemVersion {
  long majorVersion = 0;
  long minorVersion = 0;
  long patchVersion = 0;
};

class HostInfo {
 public:
  virtual ~HostInfo() = default;
  // The computer's name as the system shows it; absent when it has none.
  virtual std::optional<std::string> localizedName() const = 0;
  virtual OperatingSystemVersion operatingSystemVersion() const = 0;
  virtual unsigned realUserId() const = 0;
  // The shell command line whose output holds one "      Model Name: ..." line.
  virtual std::string modelCommandLine() const = 0;
};

class Bundle {
 public:
  virtual ~Bundle() = default;
  virtual std::string shortVersionString() const = 0;
  // Absent when the bundle has no image of that name.
  virtual std::shared_ptr<const Image> imageNamed(std::string_view name) const = 0;
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // True when the service manager accepted the change.
  virtual bool loginItemSetEnabled(std::string_view identifier, bool enabled) = 0;
  // The job dictionaries of the user's domain; absent when the list cannot be read.
  virtual std::optional<plist::Array> copyAllJobDictionaries() = 0;
};

}  // namespace brackwell
