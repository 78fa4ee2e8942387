// SPDX-License-Identifier: GPL-3.0-or-later
// The identity of the desktop: passwords checked through PAM (pam_wrapper with its
// pam_matrix module and the system's pam_deny and pam_faildelay), each answer delivered
// later from the run loop, a module's fail delay waited for there instead of inside
// PAM; and the account picture from AccountsService (mocked on the private system bus)
// or ~/.face under the test's HOME.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pam/pam_services.h"
#include "platform/freedesktop/accounts/pam_identity.h"
#include "platform/qt/run_loop.h"
#include "support/dbus_test.h"

namespace brackwell::systemtest {
namespace {

using freedesktop::PamIdentityAuthority;

class IdentityTest : public ::testing::Test {
 protected:
  std::shared_ptr<UserIdentity> identity(const std::string& pamService = pam::kMatrix) {
    PamIdentityAuthority authority(loop_, bus_, pamService);
    auto found = authority.userIdentityWithPosixUID(getuid());
    EXPECT_NE(found, nullptr);
    return found;
  }

  // Checks the password and runs the loop until the answer; absent when none came.
  std::optional<bool> check(const std::string& pamService, const std::string& password) {
    int answers = 0;
    std::optional<bool> accepted;
    identity(pamService)->authenticateWithPassword(password, [&](bool ok) {
      ++answers;
      accepted = ok;
    });
    EXPECT_EQ(answers, 0) << "answered inside the call";
    EXPECT_TRUE(runUntil([&] { return answers > 0; }, 10.0)) << "no answer";
    runFor(0.05);
    EXPECT_LE(answers, 1) << "answered more than once";
    return accepted;
  }

  qtui::QtRunLoop loop_;
  QDBusConnection bus_ = connectTo(Bus::System, "identity-test");
};

TEST_F(IdentityTest, OnlyTheRightPasswordPassesAuthenticationAndTheAccountCheck) {
  const std::string right = pam::kRightPassword;
  const struct {
    const char* name;
    const char* service;
    std::string password;
    bool accepted;
  } cases[] = {
      {"right password", pam::kMatrix, right, true},
      {"wrong password", pam::kMatrix, "tr0ub4dor&3", false},
      {"empty password", pam::kMatrix, "", false},
      {"last character changed", pam::kMatrix, right.substr(0, right.size() - 1) + "f", false},
      {"last character missing", pam::kMatrix, right.substr(0, right.size() - 1), false},
      {"one character more", pam::kMatrix, right + "e", false},
      {"first letter's case changed", pam::kMatrix, "c" + right.substr(1), false},
      {"messages for the user before the prompt", pam::kChatty, right, true},
      {"messages for the user, then a wrong password", pam::kChatty, "wrong", false},
      {"service that refuses every password", pam::kDenyAll, right, false},
      {"service whose account check refuses", pam::kAccountRefused, right, false},
      {"service that knows other users only", pam::kOtherUsersOnly, right, false},
      {"service that is not installed", pam::kNotInstalled, right, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(c.service, c.password), std::optional<bool>(c.accepted));
  }
}

TEST_F(IdentityTest, NoIdentityForAUserIdWithoutAnAccount) {
  PamIdentityAuthority authority(loop_, bus_);
  EXPECT_EQ(authority.userIdentityWithPosixUID(3999999999u), nullptr);
}

// A run-loop timer for half the module's delay is started right after the call: it
// fires before a refusal only if the delay was waited for on the loop, after the call
// had returned, and not inside PAM.
TEST_F(IdentityTest, TheFailDelayIsWaitedForOnTheRunLoopAndAnAcceptanceHasNone) {
  const struct {
    const char* name;
    std::string password;
    std::vector<std::string> order;
  } cases[] = {
      {"wrong password", "wrong", {"half the delay", "refused"}},
      {"right password", pam::kRightPassword, {"accepted", "half the delay"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> order;
    identity(pam::kSlow)->authenticateWithPassword(
        c.password, [&](bool accepted) { order.push_back(accepted ? "accepted" : "refused"); });
    const auto half = loop_.scheduledTimer(pam::kFailDelaySeconds / 2, [&] { order.push_back("half the delay"); });
    EXPECT_TRUE(runUntil([&] { return order.size() == 2; }, 10.0));
    EXPECT_EQ(order, c.order);
  }
}

// --- the check in its helper process ------------------------------------------------------

class HelperTest : public IdentityTest {
 protected:
  // The answer of the helper for the password under the service, delivered from the loop.
  std::optional<PasswordCheck> outcome(const std::string& pamService, const std::string& password,
                                       double limitSeconds = 10.0) {
    std::optional<PasswordCheck> answer;
    int answers = 0;
    identity(pamService)->checkPassword(password, [&](PasswordCheck result) {
      ++answers;
      answer = result;
    });
    EXPECT_EQ(answers, 0) << "answered inside the call";
    EXPECT_TRUE(runUntil([&] { return answers > 0; }, limitSeconds)) << "no answer";
    runFor(0.05);
    EXPECT_LE(answers, 1) << "answered more than once";
    return answer;
  }
};

// Only the first password prompt gets the password. A second hidden prompt (a one-time
// code) or a visible one ends the check: the module's question gets no answer at all.
TEST_F(HelperTest, EachWayACheckEndsHasItsOwnAnswer) {
  const struct {
    const char* name;
    const char* service;
    std::string password;
    PasswordCheck expected;
  } cases[] = {
      {"right password", pam::kMatrix, pam::kRightPassword, PasswordCheck::Accepted},
      {"wrong password", pam::kMatrix, "wrong", PasswordCheck::Refused},
      {"a code asked for after the password", pam::kAsksForCode, pam::kRightPassword, PasswordCheck::AsksForMore},
      {"a code asked for visibly", pam::kAsksForCodeVisibly, pam::kRightPassword, PasswordCheck::AsksForMore},
      {"the account check refuses a right password", pam::kAccountRefused, pam::kRightPassword,
       PasswordCheck::AccountLocked},
      {"every password refused", pam::kDenyAll, pam::kRightPassword, PasswordCheck::Refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(c.service, c.password), std::optional<PasswordCheck>(c.expected));
  }
  for (const char* service : {pam::kAsksForCode, pam::kAsksForCodeVisibly}) {
    EXPECT_EQ(pam::countLines(pam::codeAnswersFile(service), "answered"), 0) << service;
    EXPECT_EQ(pam::countLines(pam::codeAnswersFile(service), "no answer"), 1) << service;
  }
}

// pam_faillock with deny=3 counts three refusals and then locks the account: the right
// password is refused too, and the check says that the account is locked, not that the
// password is wrong.
TEST_F(HelperTest, AnAccountLockedByPamFaillockIsToldApartFromAWrongPassword) {
  pam::resetFaillock();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(outcome(pam::kFaillock, "wrong"), PasswordCheck::Refused) << i;
  EXPECT_EQ(outcome(pam::kFaillock, pam::kRightPassword), PasswordCheck::AccountLocked);
}

// A module that waits (for a finger on a reader, say) holds the helper, never the loop:
// timers keep firing, and after ten seconds the helper is ended and the check counts as
// a login that asks for more than the password.
TEST_F(HelperTest, AModuleThatWaitsIsEndedAfterTenSecondsWhileTheLoopRuns) {
  int ticks = 0;
  const auto ticker = loop_.scheduledTimer(0.25, [&] { ++ticks; }, true);
  const double start = loop_.now();
  EXPECT_EQ(outcome(pam::kWaits, pam::kRightPassword, 20.0), PasswordCheck::AsksForMore);
  const double took = loop_.now() - start;
  ticker->invalidate();
  EXPECT_GE(took, freedesktop::PamIdentityAuthority::kCheckTimeLimitSeconds - 0.5);
  EXPECT_LT(took, freedesktop::PamIdentityAuthority::kCheckTimeLimitSeconds + 3.0);
  EXPECT_GE(ticks, 30);
}

// The unlock that follows a check may rely on its acceptance instead of running PAM again:
// only for the account and the password accepted, once, while it is recent, and not after
// a later check of the account that did not accept.
TEST_F(HelperTest, AnAcceptanceStandsInOnceForTheSamePasswordWhileItIsRecent) {
  const unsigned me = getuid();
  const std::string right = pam::kRightPassword;
  enum class Then { Nothing, WaitPastTheWindow, AWrongPasswordIsChecked };
  const struct {
    const char* name;
    std::string checked;
    Then then;
    unsigned uid;
    std::string asked;
    bool standsIn;
  } cases[] = {
      {"the password accepted", right, Then::Nothing, me, right, true},
      {"another password", right, Then::Nothing, me, "wrong", false},
      {"another account", right, Then::Nothing, me + 1, right, false},
      {"a password that was refused", "wrong", Then::Nothing, me, "wrong", false},
      {"an acceptance too old", right, Then::WaitPastTheWindow, me, right, false},
      {"a refusal after the acceptance", right, Then::AWrongPasswordIsChecked, me, right, false},
  };
  constexpr double kWindow = 0.5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PamIdentityAuthority authority(loop_, bus_, pam::kMatrix, "org.freedesktop.Accounts", freedesktop::defaultPamHelperPath(),
                                   PamIdentityAuthority::kCheckTimeLimitSeconds, kWindow);
    const auto user = authority.userIdentityWithPosixUID(me);
    ASSERT_NE(user, nullptr);
    auto checkNow = [&](const std::string& password) {
      std::optional<PasswordCheck> answer;
      user->checkPassword(password, [&](PasswordCheck result) { answer = result; });
      EXPECT_TRUE(runUntil([&] { return answer.has_value(); }, 10.0));
      return answer;
    };
    EXPECT_EQ(checkNow(c.checked), c.checked == right ? PasswordCheck::Accepted : PasswordCheck::Refused);
    if (c.then == Then::WaitPastTheWindow) runFor(kWindow + 0.3);
    if (c.then == Then::AWrongPasswordIsChecked) {
      EXPECT_EQ(checkNow("wrong"), PasswordCheck::Refused);
    }
    EXPECT_EQ(authority.takeRecentAcceptance(c.uid, c.asked), c.standsIn);
    // Asked once, it is spent, whatever the answer.
    EXPECT_FALSE(authority.takeRecentAcceptance(me, right));
  }
}

TEST_F(HelperTest, AHelperThatIsMissingGivesNoAnswerAboutThePassword) {
  PamIdentityAuthority authority(loop_, bus_, pam::kMatrix, "org.freedesktop.Accounts", "/nonexistent/helper");
  std::optional<PasswordCheck> answer;
  authority.userIdentityWithPosixUID(getuid())->checkPassword(pam::kRightPassword,
                                                              [&](PasswordCheck result) { answer = result; });
  EXPECT_TRUE(runUntil([&] { return answer.has_value(); }, 5.0));
  EXPECT_EQ(answer, PasswordCheck::Failed);
}

// --- the account picture ---------------------------------------------------------------

class PictureTest : public IdentityTest {
 protected:
  PictureTest() { QDir().mkpath(picturesDir()); }
  ~PictureTest() override {
    QDir(picturesDir()).removeRecursively();
    QFile::remove(facePath());
  }

  static QString picturesDir() { return QDir::homePath() + "/pictures"; }
  static QString facePath() { return QDir::homePath() + "/.face"; }

  enum class File { None, Picture, Garbage };
  // Writes a picture of the given size (or bytes that are no picture) at the path.
  static QString write(File kind, const QString& path, QSize size) {
    if (kind == File::Picture) {
      QImage image(size, QImage::Format_RGB32);
      image.fill(Qt::darkCyan);
      EXPECT_TRUE(image.save(path, "PNG"));
    } else if (kind == File::Garbage) {
      QFile file(path);
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("this is not a picture");
    }
    return kind == File::None ? QString() : path;
  }
};

TEST_F(PictureTest, AccountsServicesPictureFirstThenDotFaceThenNone) {
  const QSize iconSize(7, 5);
  const QSize faceSize(3, 3);
  enum class Service { Absent, KnowsUser, KnowsAnotherUser };
  const struct {
    const char* name;
    Service service;
    File icon;
    File face;
    std::optional<QSize> expected;
  } cases[] = {
      {"AccountsService's picture before ~/.face", Service::KnowsUser, File::Picture, File::Picture, iconSize},
      {"AccountsService's picture alone", Service::KnowsUser, File::Picture, File::None, iconSize},
      {"no AccountsService: ~/.face", Service::Absent, File::None, File::Picture, faceSize},
      {"AccountsService without a picture: ~/.face", Service::KnowsUser, File::None, File::Picture, faceSize},
      {"AccountsService without the user: ~/.face", Service::KnowsAnotherUser, File::Picture, File::Picture,
       faceSize},
      {"AccountsService's picture does not load: ~/.face", Service::KnowsUser, File::Garbage, File::Picture,
       faceSize},
      {"nothing loads", Service::KnowsUser, File::Garbage, File::Garbage, std::nullopt},
      {"~/.face does not load", Service::Absent, File::None, File::Garbage, std::nullopt},
      {"neither", Service::Absent, File::None, File::None, std::nullopt},
  };
  const QString templatePath = BRACKWELL_SOURCE_DIR "/tests/system/pam/accounts_service.py";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(facePath());
    const QString icon = write(c.icon, picturesDir() + "/icon", iconSize);
    write(c.face, facePath(), faceSize);

    std::unique_ptr<MockService> accounts;
    if (c.service != Service::Absent) {
      const unsigned uid = c.service == Service::KnowsUser ? getuid() : getuid() + 1;
      const QJsonObject parameters{{"uid", static_cast<qint64>(uid)}, {"icon_file", icon}};
      accounts = std::make_unique<MockService>(
          Bus::System, "org.freedesktop.Accounts",
          QStringList{"-t", templatePath, "-p", QString::fromUtf8(QJsonDocument(parameters).toJson())});
    }

    const std::shared_ptr<const Image> picture = identity()->image();
    if (c.expected) {
      ASSERT_NE(picture, nullptr);
      EXPECT_EQ(QSize(picture->width(), picture->height()), *c.expected);
    } else {
      EXPECT_EQ(picture, nullptr);
    }
  }
}

}  // namespace
}  // namespace brackwell::systemtest

int main(int argc, char** argv) {
  brackwell::systemtest::pam::runUnderPamWrapper(argv);
  return brackwell::systemtest::runAllTests(argc, argv);
}
