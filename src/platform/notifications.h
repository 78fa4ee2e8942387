#pragma once
// System notifications: the distributed centre (screen locked and unlocked) and the
// workspace centre (the machine woke).

#include <functional>
#include <string_view>

namespace brackwell {

inline constexpr std::string_view kScreenIsLockedNotification = "com.apple.screenIsLocked";
inline constexpr std::string_view kScreenIsUnlockedNotification = "com.apple.screenIsUnlocked";
inline constexpr std::string_view kWorkspaceDidWakeNotification = "NSWorkspaceDidWakeNotification";

class NotificationCenter {
 public:
  virtual ~NotificationCenter() = default;
  // The observer stays for the life of the centre.
  virtual void addObserver(std::string_view name, std::function<void()> handler) = 0;
};

}  // namespace brackwell
