#pragma once
// The simulated identity authority: local accounts by user id, each with a password
// that a test can change and an optional picture. Identities handed out stay tied to
// their account, so they answer with the account's password of the moment.

#include <map>
#include <memory>
#include <string_view>

#include "platform/identity.h"
#include "vault/secret.h"

namespace brackwell::sim {

class IdentityAuthority final : public brackwell::IdentityAuthority {
 public:
  std::shared_ptr<brackwell::UserIdentity> userIdentityWithPosixUID(unsigned uid) override;

  // Adds the account, or replaces the password and picture of an existing one.
  void addUser(unsigned uid, std::string_view password, std::shared_ptr<const Image> picture = nullptr);
  void removeUser(unsigned uid);
  // No effect when the account does not exist.
  void setPassword(unsigned uid, std::string_view password);
  void setPicture(unsigned uid, std::shared_ptr<const Image> picture);

 private:
  struct Account {
    SecretString password;
    std::shared_ptr<const Image> picture;
  };
  class Identity;
  std::map<unsigned, std::shared_ptr<Account>> accounts_;
};

}  // namespace brackwell::sim
