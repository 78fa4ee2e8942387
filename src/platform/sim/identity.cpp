// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sim/identity.h"

#include <openssl/crypto.h>

namespace brackwell::sim {

// Checks passwords against simulated accounts and hands out identities for them. An identity
// shares its account object with the authority's map, so changes made through the authority reach
// identities already given out. A check updates the authority's counters and fixes its answer at
// once, then a run loop timer delivers it. Identities also refer back to the authority, which must
// outlive any check made through them.
class IdentityAuthority::Identity final : public brackwell::UserIdentity {
 public:
  Identity(IdentityAuthority& authority, std::shared_ptr<Account> account)
      : authority_(authority), account_(std::move(account)) {}

  void checkPassword(std::string_view password, std::function<void(PasswordCheck)> done) override {
    ++authority_.checks_;
    // The answer is decided now, against the password of this moment, and told later.
    const SecretString& expected = account_->password;
    // Lengths are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides. Two empty passwords match without a call.
    const bool matches = expected.size() == password.size() &&
                         (password.empty() || CRYPTO_memcmp(expected.data(), password.data(), password.size()) == 0);
    PasswordCheck answer = matches ? PasswordCheck::Accepted : PasswordCheck::Refused;
    // A forced answer goes before the lock, and a forced Refused still counts towards it.
    if (authority_.forcedAnswer_) {
      answer = *authority_.forcedAnswer_;
    } else if (authority_.lockAfter_ > 0 && authority_.refused_ >= authority_.lockAfter_) {
      // With a limit of 3, the fourth check after three refusals lands here even if the password
      // is right. This answer does not raise the refused count, and an accepted check does not
      // reset it.
      answer = PasswordCheck::AccountLocked;
    }
    if (answer == PasswordCheck::Refused) ++authority_.refused_;
    if (!done) return;
    // The timer captures only the callback and the answer, so the identity may be released before
    // it fires.
    authority_.loop_.scheduledTimer(authority_.checkDelay_, [done = std::move(done), answer] { done(answer); });
  }

  std::shared_ptr<const Image> image() const override { return account_->picture; }

 private:
  IdentityAuthority& authority_;
  std::shared_ptr<Account> account_;
};

std::shared_ptr<brackwell::UserIdentity> IdentityAuthority::userIdentityWithPosixUID(unsigned uid) {
  const auto found = accounts_.find(uid);
  if (found == accounts_.end()) return nullptr;
  return std::make_shared<Identity>(*this, found->second);
}

void IdentityAuthority::addUser(unsigned uid, std::string_view password, std::shared_ptr<const Image> picture) {
  // An existing account object is updated in place; a new one would cut off the identities that
  // share the old.
  auto& account = accounts_[uid];
  if (!account) account = std::make_shared<Account>();
  account->password = SecretString(password);
  account->picture = std::move(picture);
}

// Only the map's share goes: identities already handed out keep the account and go on answering,
// but later lookups return null.
void IdentityAuthority::removeUser(unsigned uid) { accounts_.erase(uid); }

void IdentityAuthority::setPassword(unsigned uid, std::string_view password) {
  const auto found = accounts_.find(uid);
  if (found != accounts_.end()) found->second->password = SecretString(password);
}

void IdentityAuthority::setPicture(unsigned uid, std::shared_ptr<const Image> picture) {
  const auto found = accounts_.find(uid);
  if (found != accounts_.end()) found->second->picture = std::move(picture);
}

}  // namespace brackwell::sim
