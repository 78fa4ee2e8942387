#pragma once
// A simulated notification centre: observers by name, and a post that delivers at
// once, in the caller, to every observer of that name in the order they were added.
// The caller (a test, the demo or a simulated system event) posts from the run loop.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/notifications.h"

namespace brackwell::sim {

class NotificationCenter : public brackwell::NotificationCenter {
 public:
  void addObserver(std::string_view name, std::function<void()> handler) override;

  // Delivers the notification to every observer of `name` and returns how many got
  // it. An observer added while the notification is delivered gets the next one.
  std::size_t post(std::string_view name);

  std::size_t observerCount(std::string_view name) const;
  // Every notification posted, in order.
  const std::vector<std::string>& posted() const { return posted_; }

 private:
  std::map<std::string, std::vector<std::function<void()>>, std::less<>> observers_;
  std::vector<std::string> posted_;
};

}  // namespace brackwell::sim
