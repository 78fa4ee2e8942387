// SPDX-License-Identifier: GPL-3.0-or-later
// The keychain on a real Secret Service (gnome-keyring on the private session bus):
// items round-trip and are replaced in one store, secret-tool sees the same items both
// ways, a locked collection is told apart from a missing item and keeps what it holds,
// and with no Secret Service every operation says so.

#include <gtest/gtest.h>

#include <QString>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "keyring/keyring_daemon.h"
#include "platform/freedesktop/secrets/secret_service_keychain.h"
#include "support/dbus_test.h"
#include "platform/secret.h"

namespace brackwell::systemtest {
namespace {

using freedesktop::SecretServiceKeychain;

// Drives one SecretServiceKeychain against a keyring daemon that the tests start, lock, stop and
// start again, and compares its answers with what secret-tool prints. The fixtures set the order:
// keyring files are removed first, then a daemon starts, and at the end the daemon goes before the
// files are removed again. Tests on RunningKeyringTest have a daemon from their first line, while
// those on KeyringTest begin with none and create their own. Stores and removals are checked by
// reading back through the same keychain, and through secret-tool where a second item or a label
// would otherwise stay unseen.
constexpr std::string_view kService = "Quenvault";

// A view, not a copy: the text must outlive the span. A temporary std::string passed within a call
// lasts until that call returns, which is enough here. The length comes from size(), so zeros
// inside the text are included.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Copies by iterator, so a zero byte does not end the string and empty bytes give "".
std::string textOf(const SecretBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The items secret-tool finds under the service and account, each as `secret-tool
// search --all` prints it (a "[/path]" line, then label, secret and attributes).
std::vector<std::string> itemsFoundBySecretTool(std::string_view account) {
  const ToolRun run = secretTool({"search", "--all", "service", QString::fromUtf8(kService.data(), kService.size()),
                                  "account", QString::fromUtf8(account.data(), account.size())});
  std::vector<std::string> items;
  for (const QByteArray& line : run.output.split('\n')) {
    if (line.startsWith("[/")) {
      // The header line opens a new entry and is itself dropped, so size() is the number of items
      // found. Output before the first header is ignored, and no output gives an empty vector. A
      // secret with a line starting "[/" would be counted as an item of its own, so the tests
      // store none.
      items.emplace_back();
    } else if (!items.empty()) {
      // split() took the newline away; it is put back so that a test can search for a whole line,
      // such as "secret = replaced\n", and not just its beginning.
      items.back() += line.toStdString() + "\n";
    }
  }
  return items;
}

class KeyringTest : public ::testing::Test {
 protected:
  // Cleaning on both sides keeps a test independent of keyrings left by an aborted run, and leaves
  // none for the next one.
  KeyringTest() { removeKeyrings(); }
  ~KeyringTest() override { removeKeyrings(); }

  SecretServiceKeychain keychain_;
};

class RunningKeyringTest : public KeyringTest {
 protected:
  // As a member of the derived class it is constructed after KeyringTest's constructor has removed
  // the old keyrings, and destroyed before KeyringTest's destructor removes the new ones. Moving
  // it into the base would need the same order kept by hand.
  KeyringDaemon daemon_;
};

// The program waits for the keyring instead of asking the phone every 30 seconds: each
// change of the collection's lock, and the service leaving and coming back, is heard.
struct KeyringChange {
  // Used in traces and, for the first and last step, in the generated test name, so it may hold
  // only letters, digits and underscores.
  const char* name;
  std::function<void(KeyringDaemon&)> change;
  KeychainStatus after;
};
// Found by GoogleTest through the argument's namespace; without it a parameter would be printed as
// raw bytes.
void PrintTo(const KeyringChange& row, std::ostream* out) { *out << row.name; }

// The parameter is a whole sequence of steps for one daemon, because the second step undoes the
// first and makes sense only after it.
class KeyringChanges : public RunningKeyringTest, public ::testing::WithParamInterface<std::vector<KeyringChange>> {};

TEST_P(KeyringChanges, AreToldToTheObservers) {
  keychain_.watch(connectTo(Bus::Session, "keyring-watch"));
  int heard = 0;
  keychain_.observeAvailability([&] { ++heard; });
  for (const KeyringChange& step : GetParam()) {
    SCOPED_TRACE(step.name);
    // Taken before the change, so that a notification arriving while the change is still being
    // made counts too.
    const int before = heard;
    step.change(daemon_);
    // Both halves are needed: the status alone could be right without any observer having been
    // called, and a call alone could come before the state has settled. More than one notification
    // for a step is accepted.
    EXPECT_TRUE(runUntil([&] { return heard > before && keychain_.availability().status == step.after; }, 10.0))
        << "heard " << heard - before << " changes; the keyring says " << keychain_.availability().text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, KeyringChanges,
    ::testing::Values(
        std::vector<KeyringChange>{
            {"locked", [](KeyringDaemon& d) { d.lock(d.defaultCollection()); }, KeychainStatus::Locked},
            {"unlocked", [](KeyringDaemon& d) { d.unlockWithPassword(d.defaultCollection()); },
             KeychainStatus::Success}},
        std::vector<KeyringChange>{{"stopped", [](KeyringDaemon& d) { d.stop(); }, KeychainStatus::Unavailable},
                                   {"started", [](KeyringDaemon& d) { d.start(); }, KeychainStatus::Success}}),
    [](const auto& row) { return std::string(row.param.front().name) + "Then" + row.param.back().name; });

TEST_F(RunningKeyringTest, ValuesRoundTripAndRemoveLeavesNothing) {
  // The list of characters keeps all seven bytes; built from a plain string literal, the value
  // would end at its first zero.
  const std::string binary{'\x00', '\x01', '\xff', '\xfe', 'a', '\x00', '\x80'};
  const struct {
    const char* name;
    std::string value;
  } cases[] = {
      {"text", "correct horse battery staple"},
      {"non-ASCII text", "p\xc3\xa4ssw\xc3\xb6rd \xe2\x9c\x93"},
      {"bytes that are not text, zeros included", binary},
      {"empty", ""},
      {"long", std::string(8192, 'k')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string account = std::string("round-trip ") + c.name;
    // Each case has its own account, so a value left by one case cannot satisfy the next.
    ASSERT_TRUE(keychain_.store(kService, account, bytesOf(c.value)).ok());
    const KeychainLookup found = keychain_.copy(kService, account);
    ASSERT_EQ(found.result.status, KeychainStatus::Success) << found.result.text;
    EXPECT_EQ(textOf(found.value), c.value);

    EXPECT_TRUE(keychain_.remove(kService, account).ok());
    EXPECT_EQ(keychain_.copy(kService, account).result.status, KeychainStatus::NotFound);
    // Removing twice is reported as NotFound, not as success.
    EXPECT_EQ(keychain_.remove(kService, account).status, KeychainStatus::NotFound);
  }
}

TEST_F(RunningKeyringTest, AMissingItemIsNotFoundWithATextForTheLog) {
  ASSERT_TRUE(keychain_.store(kService, "present", bytesOf("value")).ok());
  const struct {
    const char* name;
    std::string_view service;
    std::string_view account;
  } cases[] = {
      {"unknown account", kService, "absent"},
      {"same account under another service", "Elsewhere", "present"},
  };
  // Each case shares one attribute with the stored item and differs in the other, so a search by
  // service alone or by account alone would wrongly find it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KeychainLookup found = keychain_.copy(c.service, c.account);
    EXPECT_EQ(found.result.status, KeychainStatus::NotFound);
    EXPECT_FALSE(found.result.text.empty());
    EXPECT_TRUE(found.value.empty());
    EXPECT_EQ(keychain_.remove(c.service, c.account).status, KeychainStatus::NotFound);
  }
  // The failed removals above must not have touched the item that does exist.
  EXPECT_EQ(textOf(keychain_.copy(kService, "present").value), "value");
}

TEST_F(RunningKeyringTest, StoringAgainReplacesTheItemAndOnlyThatOne) {
  ASSERT_TRUE(keychain_.store(kService, "replaced", bytesOf("first")).ok());
  ASSERT_TRUE(keychain_.store(kService, "neighbour", bytesOf("untouched")).ok());
  ASSERT_TRUE(keychain_.store(kService, "replaced", bytesOf("second")).ok());

  EXPECT_EQ(textOf(keychain_.copy(kService, "replaced").value), "second");
  EXPECT_EQ(textOf(keychain_.copy(kService, "neighbour").value), "untouched");
  // Counted with secret-tool because copy() returns a single value and would not show a second
  // item beside the new one.
  EXPECT_EQ(itemsFoundBySecretTool("replaced").size(), 1u);
}

TEST_F(RunningKeyringTest, SecretToolFindsWhatWasStoredUnderItsLabel) {
  ASSERT_TRUE(keychain_.store(kService, "alice@host", bytesOf("s3cret")).ok());

  const ToolRun lookup = secretTool({"lookup", "service", "Quenvault", "account", "alice@host"});
  EXPECT_EQ(lookup.exitCode, 0);
  // The output is compared whole, so extra bytes around the stored secret would fail here.
  EXPECT_EQ(lookup.output, "s3cret");

  const std::vector<std::string> items = itemsFoundBySecretTool("alice@host");
  ASSERT_EQ(items.size(), 1u);
  // The newline in the expected text pins the end of the label, so a longer label does not pass.
  EXPECT_NE(items[0].find("label = Brackwell: alice@host\n"), std::string::npos) << items[0];
}

TEST_F(RunningKeyringTest, WhatSecretToolStoredIsReadReplacedAndRemoved) {
  const ToolRun stored =
      secretTool({"store", "--label=by hand", "service", "Quenvault", "account", "bob"}, "typed by hand");
  // Nothing below means anything unless the item made outside the keychain exists.
  ASSERT_EQ(stored.exitCode, 0);

  const KeychainLookup found = keychain_.copy(kService, "bob");
  ASSERT_EQ(found.result.status, KeychainStatus::Success) << found.result.text;
  EXPECT_EQ(textOf(found.value), "typed by hand");

  // Replacing must not leave secret-tool's item beside ours.
  ASSERT_TRUE(keychain_.store(kService, "bob", bytesOf("replaced")).ok());
  const std::vector<std::string> items = itemsFoundBySecretTool("bob");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_NE(items[0].find("secret = replaced\n"), std::string::npos) << items[0];

  EXPECT_TRUE(keychain_.remove(kService, "bob").ok());
  EXPECT_EQ(secretTool({"lookup", "service", "Quenvault", "account", "bob"}).output, "");
}

TEST_F(RunningKeyringTest, ALockedCollectionIsLockedForEveryOperationAndKeepsItsItems) {
  const std::string secret = "kept behind the lock";
  ASSERT_TRUE(keychain_.store(kService, "carol", bytesOf(secret)).ok());
  // Shows that the collection was open beforehand, so the Locked answers below come from the lock.
  ASSERT_TRUE(keychain_.availability().ok());

  const QString collection = daemon_.defaultCollection();
  ASSERT_FALSE(collection.isEmpty());
  daemon_.lock(collection);

  // All five answers are collected before any is checked, each from the same locked collection.
  // The missing account must also say Locked: NotFound would claim something that cannot be known
  // until the collection is open.
  const KeychainResult availability = keychain_.availability();
  const KeychainLookup read = keychain_.copy(kService, "carol");
  const KeychainLookup readMissing = keychain_.copy(kService, "nobody");
  const KeychainResult written = keychain_.store(kService, "carol", bytesOf("overwritten while locked"));
  const KeychainResult removed = keychain_.remove(kService, "carol");
  for (const KeychainResult& result : {availability, read.result, readMissing.result, written, removed}) {
    EXPECT_EQ(result.status, KeychainStatus::Locked) << result.text;
    EXPECT_FALSE(result.text.empty());
    // The text explains the status and must not carry the secret.
    EXPECT_EQ(result.text.find(secret), std::string::npos);
  }
  EXPECT_TRUE(read.value.empty());

  daemon_.unlockWithPassword(collection);
  EXPECT_TRUE(keychain_.availability().ok());
  const KeychainLookup after = keychain_.copy(kService, "carol");
  ASSERT_EQ(after.result.status, KeychainStatus::Success) << after.result.text;
  // The first value proves two things at once: neither the store nor the remove made while locked
  // took effect, then or after the unlock.
  EXPECT_EQ(textOf(after.value), secret);
}

TEST_F(KeyringTest, WithoutASecretServiceEveryOperationIsUnavailable) {
  const auto expectUnavailable = [&](const char* when) {
    SCOPED_TRACE(when);
    // The elements of a braced list are evaluated from left to right, so the store is tried before
    // the copy and the remove.
    const KeychainResult results[] = {keychain_.availability(), keychain_.store(kService, "dave", bytesOf("value")),
                                      keychain_.copy(kService, "dave").result, keychain_.remove(kService, "dave")};
    for (const KeychainResult& result : results) {
      EXPECT_EQ(result.status, KeychainStatus::Unavailable) << result.text;
      EXPECT_FALSE(result.text.empty());
    }
  };
  expectUnavailable("before any daemon ran");

  // A daemon that goes away and comes back: the keychain finds each state anew, and
  // the restarted daemon still holds what was stored (its login collection unlocked
  // again with the password).
  auto daemon = std::make_unique<KeyringDaemon>();
  ASSERT_TRUE(keychain_.store(kService, "erin", bytesOf("survives a restart")).ok());
  // Destroying the object stops the daemon but leaves its keyring files, which only the fixture
  // removes; the next daemon reads them.
  daemon.reset();
  expectUnavailable("after the daemon stopped");

  daemon = std::make_unique<KeyringDaemon>();
  const KeychainLookup found = keychain_.copy(kService, "erin");
  ASSERT_EQ(found.result.status, KeychainStatus::Success) << found.result.text;
  EXPECT_EQ(textOf(found.value), "survives a restart");
}

}  // namespace
}  // namespace brackwell::systemtest

int main(int argc, char** argv) { return brackwell::systemtest::runAllTests(argc, argv); }
