#pragma once
// The local user accounts: whether a password is an account's current password, and
// the account's picture.

#include <functional>
#include <memory>
#include <string_view>

#include "platform/images.h"

namespace brackwell {

class UserIdentity {
 public:
  virtual ~UserIdentity() = default;
  // Checks the password against the account. `done` hears the answer later, from the
  // run loop, never inside this call: a real check may take seconds (a password
  // service waits after a wrong password), and the one thread must not wait with it.
  virtual void authenticateWithPassword(std::string_view password, std::function<void(bool accepted)> done) = 0;
  // Absent when the account has no picture.
  virtual std::shared_ptr<const Image> image() const = 0;
};

class IdentityAuthority {
 public:
  virtual ~IdentityAuthority() = default;
  // Absent when no account has that user id.
  virtual std::shared_ptr<UserIdentity> userIdentityWithPosixUID(unsigned uid) = 0;
};

}  // namespace brackwell
