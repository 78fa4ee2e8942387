// SPDX-License-Identifier: GPL-3.0-or-later
// The cases of the Bluetooth peripheral contract, one group per promise of
// platform/bt_peripheral.h, and the fixture's helpers. Backends instantiate them (see
// peripheral_contract.h).

#include "peripheral_contract.h"

#include <algorithm>
#include <set>

namespace brackwell::bt::conformance {

using Kind = LinkEvent::Kind;

void PrintTo(const LinkEvent& event, std::ostream* out) {
  switch (event.kind) {
    case Kind::Subscribe:
      *out << "subscribe L" << event.link << " " << (event.offer ? event.offer->service.UUIDString() : "?");
      break;
    case Kind::Write:
      *out << "write L" << event.link << " \"" << textOf(event.value) << "\"";
      break;
    case Kind::Leave:
      *out << "leave L" << event.link;
      break;
  }
}

void RecordingRoleDelegate::centralDidSubscribe(LinkId link, const Offer& offer) {
  events.push_back({Kind::Subscribe, link, offer, {}});
}
void RecordingRoleDelegate::centralDidWrite(LinkId link, const Bytes& value) {
  events.push_back({Kind::Write, link, std::nullopt, value});
}
void RecordingRoleDelegate::centralDidLeave(LinkId link) { events.push_back({Kind::Leave, link, std::nullopt, {}}); }

std::size_t RecordingRoleDelegate::count(Kind kind) const {
  return static_cast<std::size_t>(
      std::count_if(events.begin(), events.end(), [&](const LinkEvent& event) { return event.kind == kind; }));
}

std::vector<LinkEvent> RecordingRoleDelegate::of(LinkId link) const {
  std::vector<LinkEvent> out;
  for (const auto& event : events)
    if (event.link == link) out.push_back(event);
  return out;
}

void PeripheralContract::SetUp() {
  backend = GetParam().make();
  backend->role().setDelegate(&delegate);
}

void PeripheralContract::TearDown() {
  if (backend) backend->role().setDelegate(nullptr);
  backend.reset();
}

bool PeripheralContract::waitFor(const std::function<bool()>& predicate) {
  return backend->pumpUntil(predicate, 10 * backend->quietPeriod());
}

void PeripheralContract::settle() {
  backend->pumpUntil([] { return false; }, backend->quietPeriod());
}

void PeripheralContract::advertiseAndWait(const std::vector<Offer>& offers) {
  backend->role().advertise(offers);
  const bool heard = waitFor([&] {
    const auto advertised = backend->advertised();
    return std::all_of(offers.begin(), offers.end(), [&](const Offer& offer) {
      return std::find(advertised.begin(), advertised.end(), offer.service) != advertised.end();
    });
  });
  ASSERT_TRUE(heard) << "the offers were never advertised";
}

LinkId PeripheralContract::subscribe(CentralDriver& central, const Offer& offer) {
  const std::size_t before = delegate.count(Kind::Subscribe);
  central.subscribe(offer);
  if (!waitFor([&] { return delegate.count(Kind::Subscribe) > before; })) return 0;
  return delegate.events.back().kind == Kind::Subscribe ? delegate.events.back().link : 0;
}

namespace {

std::vector<UUID> sorted(std::vector<UUID> uuids) {
  std::sort(uuids.begin(), uuids.end());
  return uuids;
}

Bytes value(std::size_t size, std::uint8_t first) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

// --- a link opens with a subscription, once, with its offer -----------------------------------

TEST_P(PeripheralContract, ASubscriptionOpensOneLinkWithItsOffer) {
  advertiseAndWait({kOfferA, kOfferB});
  auto& first = backend->addCentral();
  auto& second = backend->addCentral();

  const LinkId b = subscribe(first, kOfferB);
  ASSERT_NE(b, 0u) << "no link opened";
  const LinkId a = subscribe(second, kOfferA);
  ASSERT_NE(a, 0u) << "no link opened";
  settle();

  EXPECT_NE(a, b) << "two links share an id";
  EXPECT_EQ(delegate.of(b), (std::vector<LinkEvent>{{Kind::Subscribe, b, kOfferB, {}}}));
  EXPECT_EQ(delegate.of(a), (std::vector<LinkEvent>{{Kind::Subscribe, a, kOfferA, {}}}));
  EXPECT_EQ(delegate.events.size(), 2u);
}

// A link's id is never given again, not even to the same central coming back.
TEST_P(PeripheralContract, LinkIdsAreNotReused) {
  advertiseAndWait({kOfferA});
  auto& central = backend->addCentral();
  std::set<LinkId> seen;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const LinkId link = subscribe(central, kOfferA);
    ASSERT_NE(link, 0u);
    EXPECT_TRUE(seen.insert(link).second) << "link id " << link << " given twice";
    central.leave();
    ASSERT_TRUE(waitFor([&] { return delegate.of(link).back().kind == Kind::Leave; }));
  }
}

// --- the central's writes -------------------------------------------------------------------

TEST_P(PeripheralContract, WritesArriveInOrderOnTheirLink) {
  advertiseAndWait({kOfferA});
  auto& central = backend->addCentral();
  const LinkId link = subscribe(central, kOfferA);
  ASSERT_NE(link, 0u);
  const std::vector<std::pair<std::string, WriteType>> writes = {
      {"one", WriteType::WithResponse}, {"two", WriteType::WithoutResponse},
      {"three", WriteType::WithoutResponse}, {"four", WriteType::WithResponse}};
  for (const auto& [text, type] : writes) central.write(bytesOf(text), type);
  ASSERT_TRUE(waitFor([&] { return delegate.count(Kind::Write) == writes.size(); }));
  settle();
  std::vector<LinkEvent> expected = {{Kind::Subscribe, link, kOfferA, {}}};
  for (const auto& write : writes) expected.push_back({Kind::Write, link, std::nullopt, bytesOf(write.first)});
  EXPECT_EQ(delegate.events, expected);
}

// --- the values sent on a link ----------------------------------------------------------------

TEST_P(PeripheralContract, ValuesSentArriveInOrderOnePerNotification) {
  advertiseAndWait({kOfferA});
  auto& central = backend->addCentral();
  const LinkId link = subscribe(central, kOfferA);
  ASSERT_NE(link, 0u);
  const std::vector<Bytes> sent = {value(20, 0), value(1, 100), bytesOf("EOD"), value(20, 7), value(20, 7)};
  for (const auto& v : sent) backend->role().sendValue(link, v);
  ASSERT_TRUE(waitFor([&] { return central.received().size() >= sent.size(); }));
  settle();
  EXPECT_EQ(central.received(), sent);
}

// A value goes to the central of its link only.
TEST_P(PeripheralContract, ValuesReachOnlyTheCentralOfTheirLink) {
  advertiseAndWait({kOfferA, kOfferB});
  auto& onA = backend->addCentral();
  auto& onB = backend->addCentral();
  const LinkId a = subscribe(onA, kOfferA);
  const LinkId b = subscribe(onB, kOfferB);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  backend->role().sendValue(a, bytesOf("for A"));
  backend->role().sendValue(b, bytesOf("for B"));
  ASSERT_TRUE(waitFor([&] { return onA.received().size() == 1 && onB.received().size() == 1; }));
  settle();
  EXPECT_EQ(onA.received(), std::vector<Bytes>{bytesOf("for A")});
  EXPECT_EQ(onB.received(), std::vector<Bytes>{bytesOf("for B")});
}

// --- every link ends with one centralDidLeave, whoever ended it -------------------------------

TEST_P(PeripheralContract, EndLinkSendsWhatCameBeforeThenEndsItOnce) {
  advertiseAndWait({kOfferA});
  auto& central = backend->addCentral();
  const LinkId link = subscribe(central, kOfferA);
  ASSERT_NE(link, 0u);
  backend->role().sendValue(link, bytesOf("last"));
  backend->role().endLink(link);
  ASSERT_TRUE(waitFor([&] { return delegate.count(Kind::Leave) == 1; }));
  settle();
  EXPECT_EQ(central.received(), std::vector<Bytes>{bytesOf("last")});

  // After the end: values are dropped, a second endLink changes nothing.
  backend->role().sendValue(link, bytesOf("dropped"));
  backend->role().endLink(link);
  settle();
  EXPECT_EQ(central.received(), std::vector<Bytes>{bytesOf("last")});
  EXPECT_EQ(delegate.of(link), (std::vector<LinkEvent>{{Kind::Subscribe, link, kOfferA, {}}, {Kind::Leave, link, std::nullopt, {}}}));
}

struct LeaveCase {
  const char* name;
  std::function<void(CentralDriver&)> end;
};

TEST_P(PeripheralContract, TheCentralEndingItsLinkEndsItOnceAfterItsWrites) {
  const std::vector<LeaveCase> cases = {
      {"it disconnects", [](CentralDriver& central) { central.leave(); }},
      {"it unsubscribes", [](CentralDriver& central) { central.unsubscribe(); }},
  };
  advertiseAndWait({kOfferA});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& central = backend->addCentral();
    const LinkId link = subscribe(central, kOfferA);
    ASSERT_NE(link, 0u);
    central.write(bytesOf(" "), WriteType::WithoutResponse);
    central.write(bytesOf("EOLW"), WriteType::WithResponse);
    c.end(central);
    ASSERT_TRUE(waitFor([&] { return !delegate.of(link).empty() && delegate.of(link).back().kind == Kind::Leave; }));
    backend->role().endLink(link);  // too late: it has ended already
    central.write(bytesOf("after"), WriteType::WithResponse);  // on no link: reaches nobody
    settle();
    EXPECT_EQ(delegate.of(link), (std::vector<LinkEvent>{{Kind::Subscribe, link, kOfferA, {}},
                                                         {Kind::Write, link, std::nullopt, bytesOf(" ")},
                                                         {Kind::Write, link, std::nullopt, bytesOf("EOLW")},
                                                         {Kind::Leave, link, std::nullopt, {}}}));
    if (central.isConnected()) central.leave();
    settle();
  }
}

// --- advertise() replaces the offers ----------------------------------------------------------

TEST_P(PeripheralContract, AdvertiseReplacesWhatWasOffered) {
  advertiseAndWait({kOfferA});
  EXPECT_EQ(backend->advertised(), std::vector<UUID>{kOfferServiceA});

  advertiseAndWait({kOfferB});
  settle();
  EXPECT_EQ(backend->advertised(), std::vector<UUID>{kOfferServiceB});
  auto& central = backend->addCentral();
  const LinkId link = subscribe(central, kOfferB);
  ASSERT_NE(link, 0u);
  EXPECT_EQ(delegate.events.back().offer, kOfferB);

  advertiseAndWait({kOfferA, kOfferB});
  settle();
  EXPECT_EQ(sorted(backend->advertised()), sorted({kOfferServiceA, kOfferServiceB}));
}

// An empty list stops advertising; the links already open stay.
TEST_P(PeripheralContract, NoOffersStopsAdvertisingAndKeepsTheLinks) {
  advertiseAndWait({kOfferA});
  auto& central = backend->addCentral();
  const LinkId link = subscribe(central, kOfferA);
  ASSERT_NE(link, 0u);
  backend->role().advertise({});
  ASSERT_TRUE(waitFor([&] { return backend->advertised().empty(); }));
  settle();
  EXPECT_EQ(delegate.count(Kind::Leave), 0u) << "a link ended with the advertising";
  backend->role().sendValue(link, bytesOf("still here"));
  central.write(bytesOf("me too"), WriteType::WithResponse);
  ASSERT_TRUE(waitFor([&] { return central.received().size() == 1 && delegate.count(Kind::Write) == 1; }));
  EXPECT_EQ(central.received(), std::vector<Bytes>{bytesOf("still here")});
}

// --- no callback inside the call that caused it -----------------------------------------------

TEST_P(PeripheralContract, NoCallbackArrivesInsideTheCallThatCausedIt) {
  advertiseAndWait({kOfferA, kOfferB});
  auto& first = backend->addCentral();
  auto& second = backend->addCentral();
  LinkId link = 0;
  struct Step {
    const char* call;
    std::function<void()> action;
    std::function<bool()> answered;  // the callback it causes, later
  };
  const auto seen = [&](Kind kind, std::size_t count) { return [this, kind, count] { return delegate.count(kind) == count; }; };
  const std::vector<Step> steps = {
      {"a central subscribes", [&] { first.subscribe(kOfferA); }, seen(Kind::Subscribe, 1)},
      {"a central writes",
       [&] {
         link = delegate.events.back().link;
         first.write(bytesOf("x"), WriteType::WithResponse);
       },
       seen(Kind::Write, 1)},
      {"endLink", [&] { backend->role().endLink(link); }, seen(Kind::Leave, 1)},
      {"another central subscribes", [&] { second.subscribe(kOfferB); }, seen(Kind::Subscribe, 2)},
      {"it leaves", [&] { second.leave(); }, seen(Kind::Leave, 2)},
      {"advertise", [&] { backend->role().advertise({kOfferB}); }, [] { return true; }},
      {"sendValue and endLink on an ended link",
       [&] {
         backend->role().sendValue(link, bytesOf("y"));
         backend->role().endLink(link);
       },
       [] { return true; }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.call);
    const std::size_t before = delegate.events.size();
    step.action();
    ASSERT_EQ(delegate.events.size(), before) << "called back inside the call";
    ASSERT_TRUE(waitFor(step.answered));
  }
  settle();
  EXPECT_EQ(delegate.events.size(), 5u);
}

}  // namespace
}  // namespace brackwell::bt::conformance
