#include "platform/sim/notifications.h"

#include <stdexcept>
#include <utility>

namespace brackwell::sim {

void NotificationCenter::addObserver(std::string_view name, std::function<void()> handler) {
  if (!handler) throw std::invalid_argument("addObserver: no handler for " + std::string(name));
  auto it = observers_.find(name);
  if (it == observers_.end()) it = observers_.emplace(std::string(name), std::vector<std::function<void()>>{}).first;
  it->second.push_back(std::move(handler));
}

std::size_t NotificationCenter::post(std::string_view name) {
  posted_.emplace_back(name);
  auto it = observers_.find(name);
  if (it == observers_.end()) return 0;
  // A copy: an observer may add observers while it runs.
  const std::vector<std::function<void()>> handlers = it->second;
  for (const auto& handler : handlers) handler();
  return handlers.size();
}

std::size_t NotificationCenter::observerCount(std::string_view name) const {
  auto it = observers_.find(name);
  return it == observers_.end() ? 0 : it->second.size();
}

}  // namespace brackwell::sim
