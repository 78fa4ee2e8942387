// SPDX-License-Identifier: GPL-3.0-or-later
// The controller with the real password check: the simulated product (radio, phone,
// keyring, session) whose account is checked by PAM through the helper program, under a
// PAM stack that records every failed authentication (and one with pam_faillock,
// deny=3). A phone that holds the password from before a change costs one failed
// authentication, however often the screen locks, and never locks the account.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>

#include <memory>
#include <string>

#include "pam/pam_services.h"
#include "simulated/phone_peer.h"
#include "platform/freedesktop/accounts/pam_identity.h"
#include "platform/qt/run_loop.h"
#include "simulated/scripts.h"
#include "simulated/simulated_product.h"
#include "support/dbus_test.h"
#include "vault/brackwell_utils.h"

namespace brackwell::systemtest {
namespace {

constexpr const char* kVendor = "6F1C3B2A-0D4E-4F5A-8B6C-7D8E9F0A1B2C";
constexpr const char* kRandom = "0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D";
constexpr const char* kNewPassword = "N3w-password-after-the-change";

// The simulated product with PAM as its identity. Virtual time runs with real time, so
// that the helper's real seconds and the product's timers keep step.
class PamProduct {
 public:
  explicit PamProduct(const std::string& pamService)
      : pam_(qtLoop_, connectTo(Bus::System, "pam-product"), pamService),
        scripts_(system_, [this](const std::function<bool()>& predicate, double limit) { return run(predicate, limit); }) {
    system_.platform.identityAuthority = &pam_;
    system_.host.setRealUserId(getuid());
    system_.launch();
  }

  bool run(const std::function<bool()>& predicate, double limitSeconds) {
    const double start = system_.loop.now();
    while (system_.loop.now() - start < limitSeconds) {
      if (predicate()) return true;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(10);
      system_.loop.runFor(0.01);
    }
    return predicate();
  }

  // Unlocks if locked, then locks with the phone near; true when the phone got an answer.
  bool lockAgain(sim::PhonePeer& phone) {
    if (system_.app->isSessionLocked()) system_.unlockScreen();
    run([] { return false; }, 0.3);
    return scripts_.lockWithPhoneNear(phone, 15.0);
  }

  sim::SimulatedProduct& system() { return system_; }
  sim::OpeningScripts& scripts() { return scripts_; }

 private:
  qtui::QtRunLoop qtLoop_;
  freedesktop::PamIdentityAuthority pam_;
  sim::SimulatedProduct system_{pam::kRightPassword};
  sim::OpeningScripts scripts_;
};

TEST(OutOfDatePhoneWithPam, CostsOneFailedAuthenticationHoweverOftenTheScreenLocks) {
  PamProduct product(pam::kRecorded);
  pam::setMatrixPassword(pam::kRecorded, pam::kRightPassword);
  sim::PhonePeer phone(product.system().radio, "Pixel", kVendor, kRandom);
  ASSERT_TRUE(product.scripts().pair(phone, pam::kRightPassword, 15.0));
  ASSERT_TRUE(product.lockAgain(phone));
  ASSERT_EQ(phone.answers().back(), "EOLW");
  const int failedBefore = pam::countLines(pam::failedAttemptsFile(), "failed");

  pam::setMatrixPassword(pam::kRecorded, kNewPassword);
  for (int lock = 0; lock < 4; ++lock) {
    ASSERT_TRUE(product.lockAgain(phone)) << lock;
    EXPECT_EQ(phone.answers().back(), "EOPC") << lock;
  }
  EXPECT_EQ(pam::countLines(pam::failedAttemptsFile(), "failed") - failedBefore, 1);
  EXPECT_TRUE(BrackwellUtils(product.system().platform).needsPairingAgain(kRandom));
}

// With pam_faillock (deny=3) the phone's old password would lock the account at the
// third lock; it is tried once, and the new password still opens the account.
TEST(OutOfDatePhoneWithPam, NeverLocksTheAccountUnderPamFaillock) {
  pam::resetFaillock();
  PamProduct product(pam::kFaillock);
  pam::setMatrixPassword(pam::kFaillock, pam::kRightPassword);
  sim::PhonePeer phone(product.system().radio, "Pixel", kVendor, kRandom);
  ASSERT_TRUE(product.scripts().pair(phone, pam::kRightPassword, 15.0));

  pam::setMatrixPassword(pam::kFaillock, kNewPassword);
  for (int lock = 0; lock < 4; ++lock) ASSERT_TRUE(product.lockAgain(phone)) << lock;
  EXPECT_EQ(statusText(product.system().app->status()),
            "Could not unlock: the account password has changed; pair Pixel again");

  // The new password, typed for a pairing, is accepted: the account is not locked.
  product.system().unlockScreen();
  phone.stopAdvertising();
  sim::PhonePeer tablet(product.system().radio, "Tablet", "11111111-2222-4333-8444-555555555555",
                        "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
  ASSERT_TRUE(product.scripts().pair(tablet, kNewPassword, 15.0));
  EXPECT_EQ(BrackwellUtils(product.system().platform).amountOfPairedDevices(), 2);
}

}  // namespace
}  // namespace brackwell::systemtest
