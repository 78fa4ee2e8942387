// SPDX-License-Identifier: GPL-3.0-or-later
// What the phone core does with a computer that does not keep to the link, and what only
// the real program uses (consent, keeping a pairing, several computers). The link with a
// well-behaved computer is tested whole in tests/flows, on the simulated radio.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "wire/vocabulary.h"
#include "peer/phone_core.h"
#include "platform/sim/run_loop.h"
#include "vault/base64.h"
#include "vault/envelope.h"

namespace brackwell::peer {
namespace {

constexpr const char* kVendor = "6F1C3B2A-0D4E-4F5A-8B6C-7D8E9F0A1B2C";
constexpr const char* kRandom = "0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D";
constexpr const char* kOtherRandom = "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE";

const bt::UUID kSetupService = bt::UUID::fromConstant(wire::SETUP_SERVICE_UUID);
const bt::UUID kSetupChar = bt::UUID::fromConstant(wire::SETUP_CHARACTERISTIC_UUID);
const bt::UUID kLoginChar = bt::UUID::fromConstant(wire::LOGIN_CHARACTERISTIC_UUID);

// A radio that records what the phone does on it.
class RecordingRadio final : public bt::PeripheralRole {
 public:
  void setDelegate(bt::PeripheralRoleDelegate* d) override { delegate = d; }
  void advertise(const std::vector<bt::Offer>& offers) override { advertised = offers; }
  void sendValue(bt::LinkId link, const Bytes& value) override { sent[link].push_back(value); }
  void endLink(bt::LinkId link) override { ended.push_back(link); }

  // The phone's messages on the link: payload and tag, as the computer reads them.
  std::vector<std::pair<std::string, Bytes>> messages(bt::LinkId link) const {
    static const std::vector<std::string> kPhoneTags = {"EOD", "EOS", "EOCS", "EOUR", "EOL"};
    std::vector<std::pair<std::string, Bytes>> out;
    Bytes payload;
    const auto it = sent.find(link);
    if (it == sent.end()) return out;
    for (const Bytes& value : it->second) {
      const std::string text = textOf(value);
      if (std::find(kPhoneTags.begin(), kPhoneTags.end(), text) != kPhoneTags.end()) {
        out.emplace_back(text, payload);
        payload.clear();
      } else {
        payload.insert(payload.end(), value.begin(), value.end());
      }
    }
    return out;
  }
  std::vector<std::string> tags(bt::LinkId link) const {
    std::vector<std::string> out;
    for (const auto& [tag, payload] : messages(link)) out.push_back(tag);
    return out;
  }

  bt::PeripheralRoleDelegate* delegate = nullptr;
  std::vector<bt::Offer> advertised;
  std::map<bt::LinkId, std::vector<Bytes>> sent;
  std::vector<bt::LinkId> ended;
};

// A computer's side, written by hand.
void message(PhoneCore& phone, bt::LinkId link, const Bytes& payload, std::string_view tag) {
  for (std::size_t offset = 0; offset < payload.size(); offset += 20) {
    phone.centralDidWrite(link, Bytes(payload.begin() + static_cast<std::ptrdiff_t>(offset),
                                      payload.begin() + static_cast<std::ptrdiff_t>(std::min(offset + 20, payload.size()))));
  }
  phone.centralDidWrite(link, bytesOf(tag));
}

Bytes envelopeOf(std::string_view password, std::string_view key) {
  return *EnvelopeEncryptor::encryptData(bytesOf(password), key);
}

void replySeries(PhoneCore& phone, bt::LinkId link, const Bytes& envelope) {
  message(phone, link, envelope, "EOP");
  message(phone, link, bytesOf("Study"), "EON");
  message(phone, link, bytesOf("ThinkPad X1"), "EOT");
  message(phone, link, Bytes{0xFF, 0xD8, 0xFF}, "EOI");
  message(phone, link, bytesOf("1.2"), "EOV");
  message(phone, link, {}, "EOM");
}

class PhoneCoreTest : public ::testing::Test {
 protected:
  PhoneCoreTest() : phone(radio, loop, "Pinephone", kVendor, kRandom) {
    phone.setEventListener([this](const PhoneEvent& event) { events.push_back(event); });
  }
  std::vector<PhoneEvent::Kind> kinds() const {
    std::vector<PhoneEvent::Kind> out;
    for (const auto& e : events) out.push_back(e.kind);
    return out;
  }
  void pairWith(const std::string& uuid, const Bytes& envelope) {
    phone.addPairing(Pairing{uuid, envelope, "Study", "ThinkPad X1", "1.2", {}});
  }

  sim::RunLoop loop;
  RecordingRadio radio;
  PhoneCore phone;
  std::vector<PhoneEvent> events;
};

TEST_F(PhoneCoreTest, PairingKeepsTheEnvelopeByteForByteAndWhatTheComputerSaid) {
  phone.centralDidSubscribe(1, {kSetupService, kSetupChar});
  ASSERT_EQ(radio.tags(1), (std::vector<std::string>{"EOD"}));
  EXPECT_EQ(textOf(radio.messages(1)[0].second), std::string(kVendor) + kRandom + "Pinephone");
  const Bytes envelope = envelopeOf("hunter2", "PerDeviceKey123");
  replySeries(phone, 1, envelope);
  EXPECT_EQ(radio.tags(1), (std::vector<std::string>{"EOD", "EOS"}));
  ASSERT_EQ(phone.pairings().count(kRandom), 1u);
  const Pairing& kept = phone.pairings().at(kRandom);
  EXPECT_EQ(kept.envelope, envelope);
  EXPECT_EQ(kept.hostName, "Study");
  EXPECT_EQ(kept.model, "ThinkPad X1");
  EXPECT_EQ(kept.version, "1.2");
  EXPECT_EQ(kept.picture, (Bytes{0xFF, 0xD8, 0xFF}));
  EXPECT_EQ(kinds(), (std::vector<PhoneEvent::Kind>{PhoneEvent::Kind::Paired}));
}

// A computer that breaks the link's rules has its link ended, and nothing it sent is kept.
struct Misbehaviour {
  const char* name;
  std::function<void(PhoneCore&, bt::LinkId)> computer;
};

const Misbehaviour kSetupMisbehaviours[] = {
    {"ReplySeriesWithoutEnvelope",
     [](PhoneCore& p, bt::LinkId l) {
       message(p, l, bytesOf("Study"), "EON");
     }},
    {"EnvelopeTwice",
     [](PhoneCore& p, bt::LinkId l) {
       message(p, l, envelopeOf("a", "k"), "EOP");
       message(p, l, envelopeOf("b", "k"), "EOP");
     }},
    {"EndBeforeTheSeriesIsWhole",
     [](PhoneCore& p, bt::LinkId l) {
       message(p, l, envelopeOf("a", "k"), "EOP");
       message(p, l, {}, "EOM");
     }},
    {"GarbageForAnEnvelope", [](PhoneCore& p, bt::LinkId l) { message(p, l, bytesOf("not an envelope at all"), "EOP"); }},
    {"LoginTagsWhilePairing", [](PhoneCore& p, bt::LinkId l) { message(p, l, bytesOf("0123456789"), "EOUR"); }},
    {"AnAnswerWhilePairing", [](PhoneCore& p, bt::LinkId l) { message(p, l, bytesOf(" "), "EOLW"); }},
    {"MessageLongerThanAnyComputerSends",
     [](PhoneCore& p, bt::LinkId l) {
       const Bytes chunk(512, 'x');
       for (std::size_t sent = 0; sent <= PhoneCore::kMaxMessage; sent += chunk.size()) p.centralDidWrite(l, chunk);
     }},
};

class SetupMisbehaviourTest : public PhoneCoreTest, public ::testing::WithParamInterface<Misbehaviour> {};

TEST_P(SetupMisbehaviourTest, EndsTheLinkAndKeepsNothing) {
  phone.centralDidSubscribe(7, {kSetupService, kSetupChar});
  GetParam().computer(phone, 7);
  EXPECT_EQ(radio.ended, (std::vector<bt::LinkId>{7}));
  EXPECT_TRUE(phone.pairings().empty());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, PhoneEvent::Kind::LinkRefused);
  // Whatever it sends afterwards is not read: a whole reply series pairs nothing.
  replySeries(phone, 7, envelopeOf("a", "k"));
  EXPECT_TRUE(phone.pairings().empty());
  EXPECT_EQ(radio.tags(7), (std::vector<std::string>{"EOD"}));
}

INSTANTIATE_TEST_SUITE_P(Computers, SetupMisbehaviourTest, ::testing::ValuesIn(kSetupMisbehaviours),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PhoneCoreTest, APairingThatCannotBeKeptIsAbandoned) {
  phone.setKeeper([](const Pairing&) { return false; });
  phone.centralDidSubscribe(1, {kSetupService, kSetupChar});
  replySeries(phone, 1, envelopeOf("hunter2", "PerDeviceKey123"));
  EXPECT_EQ(radio.tags(1), (std::vector<std::string>{"EOD", "EOCS"}));
  EXPECT_TRUE(phone.pairings().empty());
  EXPECT_EQ(kinds(), (std::vector<PhoneEvent::Kind>{PhoneEvent::Kind::PairingEnded}));
}

// The login payload: the kept envelope's base64 text, sealed under the computer's key.
Bytes openedLoginPayload(const Bytes& payload, const std::string& key) {
  const auto outer = EnvelopeDecryptor::decryptData(payload, key);
  if (!outer) return {};
  return base64Decode(std::string(outer->begin(), outer->end())).value_or(Bytes{});
}

TEST_F(PhoneCoreTest, EachComputerGetsItsOwnEnvelopeOnItsOwnService) {
  const Bytes first = envelopeOf("first", "KeyOfTheFirst12");
  const Bytes second = envelopeOf("second", "KeyOfTheSecond1");
  pairWith(kRandom, first);
  pairWith(kOtherRandom, second);
  phone.waitForUnlock();
  ASSERT_EQ(radio.advertised.size(), 2u);

  phone.centralDidSubscribe(1, {*bt::UUID::fromString(kOtherRandom), kLoginChar});
  phone.centralDidSubscribe(2, {*bt::UUID::fromString(kRandom), kLoginChar});
  message(phone, 1, bytesOf("0123456789"), "EOUR");
  message(phone, 2, bytesOf("abcdefghij"), "EOUR");
  ASSERT_EQ(radio.tags(1), (std::vector<std::string>{"EOUR", "EOL"}));
  ASSERT_EQ(radio.tags(2), (std::vector<std::string>{"EOUR", "EOL"}));
  EXPECT_EQ(openedLoginPayload(radio.messages(1)[1].second, "0123456789"), second);
  EXPECT_EQ(openedLoginPayload(radio.messages(2)[1].second, "abcdefghij"), first);
}

TEST_F(PhoneCoreTest, AComputerThatIsNotPairedIsNotAnswered) {
  pairWith(kRandom, envelopeOf("first", "KeyOfTheFirst12"));
  phone.centralDidSubscribe(3, {*bt::UUID::fromString(kOtherRandom), kLoginChar});
  EXPECT_TRUE(radio.tags(3).empty());
  // A key it was not asked for ends the link; no envelope leaves.
  message(phone, 3, bytesOf("0123456789"), "EOUR");
  EXPECT_TRUE(radio.tags(3).empty());
  EXPECT_EQ(radio.ended, (std::vector<bt::LinkId>{3}));
}

const Misbehaviour kLoginMisbehaviours[] = {
    {"AnswerBeforeThePayload", [](PhoneCore& p, bt::LinkId l) { message(p, l, bytesOf(" "), "EOLW"); }},
    {"KeyTwiceForOneRequest",
     [](PhoneCore& p, bt::LinkId l) {
       message(p, l, bytesOf("0123456789"), "EOUR");
       message(p, l, bytesOf("0123456789"), "EOUR");
     }},
    {"EmptyKey", [](PhoneCore& p, bt::LinkId l) { message(p, l, {}, "EOUR"); }},
    {"KeyLongerThanAnyKey",
     [](PhoneCore& p, bt::LinkId l) { message(p, l, Bytes(PhoneCore::kMaxLoginKey + 1, 'k'), "EOUR"); }},
    {"PairingTagsWhileUnlocking", [](PhoneCore& p, bt::LinkId l) { message(p, l, envelopeOf("x", "y"), "EOP"); }},
};

class LoginMisbehaviourTest : public PhoneCoreTest, public ::testing::WithParamInterface<Misbehaviour> {};

TEST_P(LoginMisbehaviourTest, EndsTheLink) {
  pairWith(kRandom, envelopeOf("first", "KeyOfTheFirst12"));
  phone.centralDidSubscribe(4, {*bt::UUID::fromString(kRandom), kLoginChar});
  GetParam().computer(phone, 4);
  EXPECT_EQ(radio.ended, (std::vector<bt::LinkId>{4}));
  EXPECT_TRUE(phone.answers().empty());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, PhoneEvent::Kind::LinkRefused);
}

INSTANTIATE_TEST_SUITE_P(Computers, LoginMisbehaviourTest, ::testing::ValuesIn(kLoginMisbehaviours),
                         [](const auto& row) { return std::string(row.param.name); });

// The user's consent, asked after the key has come: one question per link.
class ScriptedConsent final : public ConsentAsker {
 public:
  struct Asked {
    std::uint64_t question = 0;
    UnlockQuestion what;
    std::function<void(bool)> answer;
  };
  void askToUnlock(std::uint64_t question, const UnlockQuestion& what,
                   std::function<void(bool, const std::string&)> answer) override {
    asked.push_back(Asked{question, what, [answer](bool allowed) { answer(allowed, {}); }});
  }
  void withdraw(std::uint64_t question) override { withdrawn.push_back(question); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& a : asked) out.push_back(a.what.computer.hostName);
    return out;
  }
  std::vector<Asked> asked;
  std::vector<std::uint64_t> withdrawn;
};

class ConsentTest : public PhoneCoreTest {
 protected:
  ConsentTest() {
    pairWith(kRandom, envelopeOf("first", "KeyOfTheFirst12"));
    phone.setConsent(&consent);
    phone.centralDidSubscribe(5, {*bt::UUID::fromString(kRandom), kLoginChar});
    message(phone, 5, bytesOf("0123456789"), "EOUR");
  }
  // The asker dies first: the questions still open are not withdrawn from it.
  ~ConsentTest() override { phone.setConsent(nullptr); }
  // Another link to the same service, asking with its own key.
  void secondLink(bt::LinkId link) {
    phone.centralDidSubscribe(link, {*bt::UUID::fromString(kRandom), kLoginChar});
    message(phone, link, bytesOf("abcdefghij"), "EOUR");
  }
  ScriptedConsent consent;
};

TEST_F(ConsentTest, UnlockSendsThePayload) {
  ASSERT_EQ(consent.names(), (std::vector<std::string>{"Study"}));
  EXPECT_EQ(radio.tags(5), (std::vector<std::string>{"EOUR"}));
  loop.runFor(5.0);
  consent.asked[0].answer(true);
  EXPECT_EQ(radio.tags(5), (std::vector<std::string>{"EOUR", "EOL"}));
  EXPECT_TRUE(radio.ended.empty());
  message(phone, 5, bytesOf(" "), "EOLW");
  EXPECT_EQ(phone.answers(), (std::vector<std::string>{"EOLW"}));
  EXPECT_EQ(events.back().kind, PhoneEvent::Kind::Answered);
}

TEST_F(ConsentTest, NotNowEndsTheLinkBeforeThePayload) {
  consent.asked[0].answer(false);
  EXPECT_EQ(radio.tags(5), (std::vector<std::string>{"EOUR"}));
  EXPECT_EQ(radio.ended, (std::vector<bt::LinkId>{5}));
  EXPECT_EQ(events.back().kind, PhoneEvent::Kind::Declined);
}

TEST_F(ConsentTest, NoAnswerWithinTheLimitIsNotNowInsideTheComputersSilenceLimit) {
  loop.runFor(PhoneCore::kConsentSeconds - 0.01);
  EXPECT_TRUE(radio.ended.empty());
  loop.runFor(0.02);
  EXPECT_EQ(radio.ended, (std::vector<bt::LinkId>{5}));
  EXPECT_EQ(consent.withdrawn, (std::vector<std::uint64_t>{consent.asked[0].question}));
  EXPECT_EQ(events.back().kind, PhoneEvent::Kind::Declined);
  // A late yes sends nothing.
  consent.asked[0].answer(true);
  EXPECT_EQ(radio.tags(5), (std::vector<std::string>{"EOUR"}));
  EXPECT_LT(PhoneCore::kConsentSeconds, bt::kConnectionTimeout);
}

TEST_F(ConsentTest, AComputerThatLeavesWithdrawsTheQuestion) {
  phone.centralDidLeave(5);
  EXPECT_EQ(consent.withdrawn, (std::vector<std::uint64_t>{consent.asked[0].question}));
  consent.asked[0].answer(true);
  EXPECT_EQ(radio.tags(5), (std::vector<std::string>{"EOUR"}));
  loop.runFor(PhoneCore::kConsentSeconds + 1);
  EXPECT_TRUE(radio.ended.empty());
}

// The question names the paired computer whose service the link used, and when the link
// came up (not when the key came).
TEST_F(ConsentTest, TheQuestionNamesTheComputerWhoseServiceTheLinkUsedAndWhenItCameUp) {
  phone.addPairing(Pairing{kOtherRandom, envelopeOf("second", "KeyOfTheSecond1"), "Attic", "Mac mini", "1.2", {}});
  loop.runFor(2.0);
  phone.centralDidSubscribe(8, {*bt::UUID::fromString(kOtherRandom), kLoginChar});
  loop.runFor(1.5);
  message(phone, 8, bytesOf("abcdefghij"), "EOUR");
  ASSERT_EQ(consent.asked.size(), 2u);
  EXPECT_EQ(consent.asked[1].what.computer.randomUUID, kOtherRandom);
  EXPECT_EQ(consent.asked[1].what.computer.hostName, "Attic");
  EXPECT_DOUBLE_EQ(consent.asked[1].what.linkUpAt, 2.0);
  EXPECT_EQ(consent.asked[0].what.computer.randomUUID, kRandom);
  EXPECT_DOUBLE_EQ(consent.asked[0].what.linkUpAt, 0.0);
}

// While the first link's question is open, a second link comes and asks: it gets its own
// question, and whatever becomes of it, the first's question stays open and its answer
// goes to the first link only.
struct SecondLinkFate {
  const char* name;
  enum class Fate { StaysOpen, Declined, Leaves, Allowed } fate;
  std::vector<std::string> secondTags;  // what the second link got in the end
};

class SecondLinkTest : public ConsentTest, public ::testing::WithParamInterface<SecondLinkFate> {};

const SecondLinkFate kSecondLinkFates[] = {
    {"StaysOpen", SecondLinkFate::Fate::StaysOpen, {"EOUR"}},
    {"IsDeclined", SecondLinkFate::Fate::Declined, {"EOUR"}},
    {"Leaves", SecondLinkFate::Fate::Leaves, {"EOUR"}},
    {"IsAllowed", SecondLinkFate::Fate::Allowed, {"EOUR", "EOL"}},
};

TEST_P(SecondLinkTest, GetsItsOwnQuestionAndTheFirstsAnswerGoesToTheFirstOnly) {
  loop.runFor(3.0);
  secondLink(6);
  ASSERT_EQ(consent.asked.size(), 2u);
  const std::uint64_t first = consent.asked[0].question;
  const std::uint64_t second = consent.asked[1].question;
  EXPECT_NE(first, second);
  EXPECT_DOUBLE_EQ(consent.asked[1].what.linkUpAt, 3.0);
  EXPECT_TRUE(consent.withdrawn.empty()) << "the second link's arrival withdrew a question";

  switch (GetParam().fate) {
    case SecondLinkFate::Fate::StaysOpen: break;
    case SecondLinkFate::Fate::Declined: consent.asked[1].answer(false); break;
    case SecondLinkFate::Fate::Leaves: phone.centralDidLeave(6); break;
    case SecondLinkFate::Fate::Allowed: consent.asked[1].answer(true); break;
  }
  EXPECT_EQ(std::count(consent.withdrawn.begin(), consent.withdrawn.end(), first), 0);
  EXPECT_EQ(radio.tags(5), (std::vector<std::string>{"EOUR"}));

  consent.asked[0].answer(true);
  ASSERT_EQ(radio.tags(5), (std::vector<std::string>{"EOUR", "EOL"}));
  EXPECT_FALSE(openedLoginPayload(radio.messages(5)[1].second, "0123456789").empty());
  EXPECT_EQ(radio.tags(6), GetParam().secondTags);
  EXPECT_EQ(std::count(radio.ended.begin(), radio.ended.end(), 5), 0);
}

INSTANTIATE_TEST_SUITE_P(Fates, SecondLinkTest, ::testing::ValuesIn(kSecondLinkFates),
                         [](const auto& row) { return std::string(row.param.name); });

// One link's time running out withdraws its own question only: the other link's question
// stays open, and its answer still counts.
TEST_F(ConsentTest, OneLinksTimeoutWithdrawsOnlyItsOwnQuestion) {
  loop.runFor(4.0);
  secondLink(6);
  ASSERT_EQ(consent.asked.size(), 2u);
  loop.runFor(PhoneCore::kConsentSeconds - 4.0 + 0.01);  // the first link's limit, not the second's
  EXPECT_EQ(radio.ended, (std::vector<bt::LinkId>{5}));
  EXPECT_EQ(consent.withdrawn, (std::vector<std::uint64_t>{consent.asked[0].question}));
  consent.asked[1].answer(true);
  EXPECT_EQ(radio.tags(6), (std::vector<std::string>{"EOUR", "EOL"}));
  EXPECT_EQ(radio.tags(5), (std::vector<std::string>{"EOUR"}));
  loop.runFor(PhoneCore::kConsentSeconds);
  EXPECT_EQ(radio.ended, (std::vector<bt::LinkId>{5}));
}

}  // namespace
}  // namespace brackwell::peer
