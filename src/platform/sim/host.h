// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulated host services: a script host and a power manager that record what they
// were asked, a host record whose facts a test sets (the model comes from a profiler
// command line, run for real), the bundle of the resources/ folder and a login-item
// service with a settable job list.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/apple/job_list.h"
#include "platform/apple/unlock_scripts.h"
#include "platform/host.h"
#include "platform/plist.h"

namespace brackwell::sim {

// Records every script source it is asked to make and every script that runs, in one
// journal, in the order they happen. The sources are kept as given, so a test can read
// the exact text (passwords included): this is a test double, not a place for secrets.
class ScriptHost final : public apple::ScriptHost {
 public:
  enum class Event { Made, Refused, Executed };
  struct Entry {
    Event event;
    std::string source;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  std::unique_ptr<apple::Script> makeScript(const std::string& source) override;

  // Every request to make a script, in order, whether or not one was made.
  std::vector<std::string> requestedSources() const;
  // The sources of the scripts that ran, in order.
  std::vector<std::string> executedSources() const;
  const std::vector<Entry>& journal() const { return journal_; }
  void clear() { journal_.clear(); requests_ = 0; }

  // From the n-th request on (1 is the first; counted since the last clear), no script
  // object can be made. 0 makes every request succeed again.
  void failFrom(std::size_t n) { failFrom_ = n; }
  void failAll() { failFrom_ = 1; }

  // Called with each source as it is requested, before the answer is decided.
  std::function<void(const std::string& source)> onMake;

 private:
  class RecordingScript;
  std::vector<Entry> journal_;
  std::size_t requests_ = 0;
  std::size_t failFrom_ = 0;
};

class PowerManager final : public brackwell::PowerManager {
 public:
  void declareUserActivity() override { ++activityCount_; }
  int activityCount() const { return activityCount_; }

 private:
  int activityCount_ = 0;
};

class HostInfo final : public brackwell::HostInfo {
 public:
  std::optional<std::string> localizedName() const override { return name_; }
  // What the profiler command line prints, read as the profiler's report.
  std::optional<std::string> modelName() const override;
  OperatingSystemVersion operatingSystemVersion() const override { return version_; }
  unsigned realUserId() const override { return uid_; }

  void setLocalizedName(std::optional<std::string> name) { name_ = std::move(name); }
  void setOperatingSystemVersion(long major, long minor, long patch = 0) { version_ = {major, minor, patch}; }
  void setRealUserId(unsigned uid) { uid_ = uid; }
  // A /bin/sh command line; what it prints is the hardware profile.
  void setModelCommandLine(std::string commandLine) { modelCommandLine_ = std::move(commandLine); }

 private:
  std::optional<std::string> name_ = std::string("Brackwell Simulator");
  OperatingSystemVersion version_{10, 11, 6};
  unsigned uid_ = 501;
  std::string modelCommandLine_ = "printf '      Model Name: Brackwell Simulator\\n'";
};

// The images of a resource folder, each read once from "<name>.png" and then kept, so
// the same name gives the same image object every time.
class Bundle final : public brackwell::Bundle {
 public:
  explicit Bundle(std::string resourceDirectory = BRACKWELL_RESOURCE_DIR);

  std::string shortVersionString() const override { return shortVersion_; }
  std::shared_ptr<const Image> imageNamed(std::string_view name) const override;

  void setShortVersionString(std::string version) { shortVersion_ = std::move(version); }
  // The named image is reported missing from now on (until shown again).
  void hideImage(std::string name) { hidden_.insert(std::move(name)); }
  void showImage(const std::string& name) { hidden_.erase(name); }

 private:
  std::string directory_;
  std::string shortVersion_ = BRACKWELL_VERSION_STRING;
  std::set<std::string, std::less<>> hidden_;
  mutable std::map<std::string, std::shared_ptr<const Image>, std::less<>> cache_;
};

// A login-item service. An accepted enable puts a job for the identifier (with
// "OnDemand" true) into the job list, an accepted disable takes it out; while the list
// is unreadable it stays unreadable.
class ServiceManager final : public apple::ServiceManager {
 public:
  struct Call {
    std::string identifier;
    bool enabled;
    friend bool operator==(const Call&, const Call&) = default;
  };

  bool loginItemSetEnabled(std::string_view identifier, bool enabled) override;
  std::optional<plist::Array> copyAllJobDictionaries() override { return jobs_; }

  // Absent: the list cannot be read.
  void setJobs(std::optional<plist::Array> jobs) { jobs_ = std::move(jobs); }
  const std::optional<plist::Array>& jobs() const { return jobs_; }
  // While refusing, every change is refused (and still recorded).
  void setRefusing(bool refusing) { refusing_ = refusing; }
  const std::vector<Call>& calls() const { return calls_; }

 private:
  std::optional<plist::Array> jobs_ = plist::Array{};
  bool refusing_ = false;
  std::vector<Call> calls_;
};

}  // namespace brackwell::sim
