// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sim/host.h"

#include <algorithm>

#include "platform/apple/profiler.h"
#include "platform/posix/process_runner.h"
#include "platform/qt/image.h"

namespace brackwell::sim {

// Answers the product's requests to the host from state that a test sets, and records script and
// login-item requests as they come. A script made here holds a reference to its host and writes to
// the host's journal when executed, so the host must outlive its scripts. Images pass a name
// check, a hidden set and a cache before a file is read. Login-item changes rebuild the job list,
// while the model name comes from running a real shell command.
class ScriptHost::RecordingScript final : public apple::Script {
 public:
  RecordingScript(ScriptHost& host, std::string source) : host_(host), source_(std::move(source)) {}
  void execute() override { host_.journal_.push_back({Event::Executed, source_}); }

 private:
  ScriptHost& host_;
  std::string source_;
};

std::unique_ptr<apple::Script> ScriptHost::makeScript(const std::string& source) {
  // Runs before the count and the failure test, so the hook can still change the outcome of this
  // very request, for example by calling failFrom().
  if (onMake) onMake(source);
  ++requests_;
  // With failFrom(3), requests 1 and 2 are made, and the third and later ones are journaled as
  // Refused and return null.
  if (failFrom_ != 0 && requests_ >= failFrom_) {
    journal_.push_back({Event::Refused, source});
    return nullptr;
  }
  journal_.push_back({Event::Made, source});
  return std::make_unique<RecordingScript>(*this, source);
}

std::vector<std::string> ScriptHost::requestedSources() const {
  std::vector<std::string> sources;
  for (const auto& entry : journal_) {
    // A request leaves one entry, Made or Refused, so whatever is not Executed is a request.
    if (entry.event != Event::Executed) sources.push_back(entry.source);
  }
  return sources;
}

std::vector<std::string> ScriptHost::executedSources() const {
  std::vector<std::string> sources;
  for (const auto& entry : journal_) {
    if (entry.event == Event::Executed) sources.push_back(entry.source);
  }
  return sources;
}

namespace {

// Resource names are plain words; anything else (a path separator, "..") cannot name
// a file of the bundle.
bool isResourceName(std::string_view name) {
  // The empty test is needed because all_of is true for an empty range.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// A job that is no dictionary, or whose Label is absent or not a string, matches no identifier and
// so survives every change to the list.
bool isJobOf(const plist::Value& job, std::string_view identifier) {
  const auto* dictionary = job.get<plist::Dictionary>();
  if (dictionary == nullptr) return false;
  const auto label = dictionary->find("Label");
  if (label == dictionary->end()) return false;
  const auto* text = label->second.get<std::string>();
  return text != nullptr && *text == identifier;
}

// The job the service manager lists for an enabled login item.
plist::Value jobOf(std::string_view identifier) {
  plist::Dictionary job;
  job.emplace("Label", std::string(identifier));
  job.emplace("OnDemand", true);
  return plist::Value(std::move(job));
}

}  // namespace

std::optional<std::string> HostInfo::modelName() const {
  const std::optional<Bytes> report = PosixProcessRunner().runAndRead("/bin/sh", {"-c", modelCommandLine_});
  if (!report) return std::nullopt;
  return apple::modelNameFromReport(*report);
}

Bundle::Bundle(std::string resourceDirectory) : directory_(std::move(resourceDirectory)) {}

std::shared_ptr<const Image> Bundle::imageNamed(std::string_view name) const {
  // Hidden names are tested before the cache, so an image that was already loaded can still be
  // reported missing; once shown again it is the same object.
  if (!isResourceName(name) || hidden_.find(name) != hidden_.end()) return nullptr;
  if (auto found = cache_.find(name); found != cache_.end()) return found->second;
  std::shared_ptr<const Image> image = qtui::loadImageFile(directory_ + "/" + std::string(name) + ".png");
  // Failed loads are not cached, so the file is tried again at the next request.
  if (image) cache_.emplace(std::string(name), image);
  return image;
}

bool ServiceManager::loginItemSetEnabled(std::string_view identifier, bool enabled) {
  calls_.push_back({std::string(identifier), enabled});
  if (refusing_) return false;
  if (jobs_) {
    plist::Array kept;
    for (const plist::Value& job : *jobs_) {
      // The old job is dropped for an enable too, so enabling twice leaves one job, now at the end
      // of the list.
      if (!isJobOf(job, identifier)) kept.push_back(job);
    }
    if (enabled) kept.push_back(jobOf(identifier));
    jobs_ = std::move(kept);
  }
  return true;
}

}  // namespace brackwell::sim
