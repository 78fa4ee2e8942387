// SPDX-License-Identifier: GPL-3.0-or-later
#include "peer/phone_core.h"

#include <algorithm>
#include <array>
#include <span>

#include "vault/base64.h"
#include "vault/envelope.h"
#include "wire/framing.h"
#include "wire/vocabulary.h"

namespace brackwell::peer {

namespace {

const bt::UUID kSetupService = bt::UUID::fromConstant(wire::SETUP_SERVICE_UUID);
const bt::UUID kSetupCharacteristic = bt::UUID::fromConstant(wire::SETUP_CHARACTERISTIC_UUID);
const bt::UUID kLoginCharacteristic = bt::UUID::fromConstant(wire::LOGIN_CHARACTERISTIC_UUID);
// The computer's reply series at pairing, in its one order.
constexpr std::array<std::string_view, 6> kReplySeries = {tag::EOP, tag::EON, tag::EOT, tag::EOI, tag::EOV, tag::EOM};

// The shape every envelope has, which the phone can check without the key: a version it
// knows, the password form, a header, whole cipher blocks and the tag.
bool looksLikeEnvelope(const Bytes& bytes) {
  constexpr std::size_t kBlock = 16;
  constexpr std::size_t kFrame = kEnvelopeHeaderSize + kEnvelopeTagSize;
  if (bytes.size() < kFrame + kBlock || (bytes.size() - kFrame) % kBlock != 0) return false;
  return (bytes[0] == kEnvelopeVersion || bytes[0] == kEnvelopeVersion2) && (bytes[1] & kEnvelopeOptionPassword) != 0;
}

}  // namespace

struct PhoneCore::Session {
  enum class Role { None, Setup, Login } role = Role::None;
  bt::UUID service;
  double upAt = 0;  // when the central subscribed
  Bytes received;  // the computer's values since its last tag
  // Setup: the next tag of the reply series expected, and what came of it so far.
  std::size_t nextReply = 0;
  Pairing pending;
  bool paired = false;
  // Login: requests ("EOUR") not yet answered, the keys received, a payload sent and
  // not yet answered, the user's consent being asked.
  int requests = 0;
  std::vector<std::string> keys;
  bool awaitingAnswer = false;
  std::uint64_t consentId = 0;
  std::shared_ptr<Timer> consentTimer;
};

PhoneCore::PhoneCore(bt::PeripheralRole& radio, RunLoop& loop, std::string name, std::string vendorUUID,
                     std::string randomUUID)
    : radio_(radio), loop_(loop), name_(std::move(name)), vendorUUID_(std::move(vendorUUID)),
      randomUUID_(std::move(randomUUID)), alive_(std::make_shared<bool>(true)) {
  radio_.setDelegate(this);
}

PhoneCore::~PhoneCore() {
  radio_.setDelegate(nullptr);
  for (auto& [link, session] : sessions_) endConsent(session);
}

void PhoneCore::waitForPairing() { radio_.advertise({bt::Offer{kSetupService, kSetupCharacteristic}}); }

void PhoneCore::waitForUnlock() {
  std::vector<bt::Offer> offers;
  const auto offer = [&](const std::string& uuid) {
    // A phone with a malformed identity has no login service.
    if (const auto service = bt::UUID::fromString(uuid)) offers.push_back(bt::Offer{*service, kLoginCharacteristic});
  };
  if (pairings_.empty()) offer(randomUUID_);
  for (const auto& [uuid, pairing] : pairings_) offer(uuid);
  if (!offers.empty()) radio_.advertise(offers);
}

void PhoneCore::stopAdvertising() { radio_.advertise({}); }

void PhoneCore::addPairing(Pairing pairing) {
  std::string key = pairing.randomUUID;
  pairings_[key] = std::move(pairing);
}

void PhoneCore::forgetPairing(const std::string& randomUUID) { pairings_.erase(randomUUID); }

void PhoneCore::forgetPairings() {
  pairings_.clear();
  previousLoginKey_.reset();
  previousLoginPayload_.reset();
}

const Pairing* PhoneCore::pairingFor(const bt::UUID& service) const {
  for (const auto& [uuid, pairing] : pairings_) {
    if (bt::UUID::fromString(uuid) == service) return &pairing;
  }
  return nullptr;
}

void PhoneCore::record(Direction direction, std::string_view tag, std::size_t payloadSize) {
  messages_.push_back(LinkMessage{loop_.now(), direction, std::string(tag), payloadSize});
  if (listener_) listener_(messages_.back());
}

void PhoneCore::publish(PhoneEvent event) {
  if (events_) events_(event);
}

void PhoneCore::send(bt::LinkId link, const Bytes& payload, std::string_view tag) {
  const bool cutShort = knobs.disconnectMidMessage && !payload.empty();
  const auto sent = std::span<const std::uint8_t>(payload).first(cutShort ? payload.size() / 2 : payload.size());
  wire::sendInValues(sent, knobs.valueSize, [&](const Bytes& value) { radio_.sendValue(link, value); });
  if (cutShort) {
    knobs.disconnectMidMessage = false;
    radio_.endLink(link);
    return;
  }
  radio_.sendValue(link, bytesOf(tag));
  record(Direction::PhoneToComputer, tag, payload.size());
}

void PhoneCore::refuse(bt::LinkId link, std::string detail, std::string_view tag) {
  const auto it = sessions_.find(link);
  if (it == sessions_.end()) return;
  Session& session = it->second;
  std::optional<Pairing> computer;
  if (const Pairing* pairing = session.role == Session::Role::Login ? pairingFor(session.service) : nullptr) {
    computer = *pairing;
  }
  endConsent(session);
  // Nothing of this link is kept, and nothing more it sends is read.
  session.role = Session::Role::None;
  session.pending = Pairing{};
  session.received.clear();
  radio_.endLink(link);
  publish(PhoneEvent{PhoneEvent::Kind::LinkRefused, std::move(computer), std::string(tag), std::move(detail)});
}

void PhoneCore::centralDidSubscribe(bt::LinkId link, const bt::Offer& offer) {
  if (const auto old = sessions_.find(link); old != sessions_.end()) endConsent(old->second);
  Session& session = sessions_[link] = Session{};
  session.service = offer.service;
  session.upAt = loop_.now();
  if (offer.characteristic == kSetupCharacteristic) {
    session.role = Session::Role::Setup;
    const Bytes identity = knobs.identityOverride ? *knobs.identityOverride
                                                  : bytesOf(vendorUUID_ + randomUUID_ + name_);
    send(link, identity, tag::EOD);
    if (knobs.cancelAt == PhoneKnobs::CancelAt::AfterIdentity) {
      send(link, knobs.garbageBeforeTags, tag::EOCS);
    } else if (knobs.confirmWithoutWaiting) {
      send(link, knobs.garbageBeforeTags, tag::EOS);
    }
    return;
  }
  if (offer.characteristic != kLoginCharacteristic) return;
  session.role = Session::Role::Login;
  const Pairing* pairing = pairingFor(offer.service);
  if (knobs.silentAtUnlock) return;
  if (knobs.leaveInsteadOfAsking) {
    radio_.endLink(link);
  } else if (knobs.replayWithoutAsking && previousLoginPayload_) {
    session.awaitingAnswer = true;
    send(link, *previousLoginPayload_, tag::EOL);
  } else if (pairing != nullptr) {
    session.requests += 1;
    send(link, knobs.garbageBeforeTags, tag::EOUR);
    publish(PhoneEvent{PhoneEvent::Kind::UnlockRequested, *pairing, std::string(tag::EOUR), {}});
  }
}

void PhoneCore::centralDidWrite(bt::LinkId link, const Bytes& value) {
  const auto it = sessions_.find(link);
  if (it == sessions_.end() || it->second.role == Session::Role::None) return;
  Session& session = it->second;
  const std::optional<std::string_view> tag = wire::tagOf(value, wire::kComputerTags);
  if (!tag) {
    if (session.received.size() + value.size() > kMaxMessage) {
      refuse(link, "the computer sent a message longer than any it sends");
      return;
    }
    session.received.insert(session.received.end(), value.begin(), value.end());
    return;
  }
  Bytes payload;
  payload.swap(session.received);
  record(Direction::ComputerToPhone, *tag, payload.size());
  if (session.role == Session::Role::Setup) {
    onSetupTag(link, session, *tag, std::move(payload));
  } else {
    onLoginTag(link, session, *tag, std::move(payload));
  }
}

void PhoneCore::onSetupTag(bt::LinkId link, Session& session, std::string_view tag, Bytes payload) {
  if (session.nextReply >= kReplySeries.size() || tag != kReplySeries[session.nextReply]) {
    refuse(link, "the computer sent a message out of the pairing's order", tag);
    return;
  }
  session.nextReply += 1;
  if (tag == tag::EOP) {
    if (!looksLikeEnvelope(payload)) {
      refuse(link, "the password envelope the computer sent is not one", tag);
      return;
    }
    session.pending.envelope = std::move(payload);
  } else if (tag == tag::EON) {
    session.pending.hostName = textOf(payload);
  } else if (tag == tag::EOT) {
    session.pending.model = textOf(payload);
  } else if (tag == tag::EOI) {
    session.pending.picture = std::move(payload);
  } else if (tag == tag::EOV) {
    session.pending.version = textOf(payload);
  } else if (tag == tag::EOM) {
    if (knobs.cancelAt == PhoneKnobs::CancelAt::AfterReplySeries) {
      send(link, knobs.garbageBeforeTags, tag::EOCS);
      return;
    }
    Pairing pairing = std::move(session.pending);
    session.pending = Pairing{};
    pairing.randomUUID = randomUUID_;
    if (keeper_ && !keeper_(pairing)) {
      send(link, {}, tag::EOCS);
      session.role = Session::Role::None;  // told once, here
      publish(PhoneEvent{PhoneEvent::Kind::PairingEnded, std::nullopt, std::string(tag::EOCS), "the pairing could not be kept"});
      return;
    }
    pairings_[randomUUID_] = pairing;
    session.paired = true;
    send(link, knobs.garbageBeforeTags, tag::EOS);
    publish(PhoneEvent{PhoneEvent::Kind::Paired, std::move(pairing), std::string(tag::EOS), {}});
  }
}

void PhoneCore::onLoginTag(bt::LinkId link, Session& session, std::string_view tag, Bytes payload) {
  if (tag == tag::EOUR) {
    if (session.requests <= 0) {
      refuse(link, "the computer sent a login key that was not asked for", tag);
      return;
    }
    if (payload.empty() || payload.size() > kMaxLoginKey) {
      refuse(link, "the computer's login key is not one", tag);
      return;
    }
    session.requests -= 1;
    session.keys.push_back(textOf(payload));
    if (knobs.askTwice && session.keys.size() == 1) {
      session.requests += 1;
      send(link, knobs.garbageBeforeTags, tag::EOUR);
      return;
    }
    if (knobs.silentAfterKey) return;
    if (knobs.leaveAfterKey) {
      radio_.endLink(link);
      return;
    }
    afterKey(link, session);
  } else if (tag == tag::EOLW || tag == tag::EOPC) {
    if (!session.awaitingAnswer) {
      refuse(link, "the computer answered before it was sent the password", tag);
      return;
    }
    session.awaitingAnswer = false;
    answers_.emplace_back(tag);
    const Pairing* pairing = pairingFor(session.service);
    publish(PhoneEvent{PhoneEvent::Kind::Answered, pairing ? std::optional<Pairing>(*pairing) : std::nullopt,
                    std::string(tag), {}});
  } else {
    refuse(link, "the computer sent a message that has no place in an unlock", tag);
  }
}

void PhoneCore::afterKey(bt::LinkId link, Session& session) {
  const Pairing* pairing = pairingFor(session.service);
  if (consent_ == nullptr || pairing == nullptr) {
    answerLoginKey(link, session);
    return;
  }
  endConsent(session);
  const std::uint64_t id = ++consentCounter_;
  session.consentId = id;
  const std::weak_ptr<bool> alive = alive_;
  const auto decide = [this, alive, link, id](bool allowed, const std::string& why) {
    if (alive.expired()) return;
    const auto it = sessions_.find(link);
    if (it == sessions_.end() || it->second.consentId != id) return;
    Session& s = it->second;
    if (s.consentTimer) s.consentTimer->invalidate();
    s.consentTimer.reset();
    s.consentId = 0;
    if (allowed) {
      answerLoginKey(link, s);
      return;
    }
    const Pairing* computer = pairingFor(s.service);
    radio_.endLink(link);
    publish(PhoneEvent{PhoneEvent::Kind::Declined, computer ? std::optional<Pairing>(*computer) : std::nullopt, {}, why});
  };
  // Only this link's question is withdrawn when its time runs out.
  session.consentTimer = loop_.scheduledTimer(kConsentSeconds, [this, decide, id] {
    if (consent_ != nullptr) consent_->withdraw(id);
    decide(false, "no answer in time");
  });
  consent_->askToUnlock(id, UnlockQuestion{*pairing, session.upAt},
                        [decide](bool allowed, const std::string& whyNot) {
                          decide(allowed, allowed || !whyNot.empty() ? whyNot : std::string("the user declined"));
                        });
}

void PhoneCore::endConsent(Session& session) {
  if (session.consentId == 0) return;
  const std::uint64_t id = session.consentId;
  session.consentId = 0;
  if (session.consentTimer) session.consentTimer->invalidate();
  session.consentTimer.reset();
  if (consent_ != nullptr) consent_->withdraw(id);
}

void PhoneCore::answerLoginKey(bt::LinkId link, Session& session) {
  std::string key = knobs.askTwice ? session.keys.front() : session.keys.back();
  if (knobs.reuseOldLoginKey && previousLoginKey_) key = *previousLoginKey_;
  previousLoginKey_ = session.keys.back();

  // An envelope that cannot be made leaves the payload empty, which the computer refuses
  // like any payload that does not open.
  Bytes payload;
  const Pairing* pairing = pairingFor(session.service);
  if (!knobs.emptyLoginPayload && pairing != nullptr) {
    Bytes envelope = pairing->envelope;
    if (knobs.wrapWrongEnvelope) {
      envelope = EnvelopeEncryptor::encryptData(bytesOf("not the password"), "WrongDeviceKey1").value_or(Bytes{});
    }
    const std::string text = knobs.loginPayloadNotBase64 ? std::string("this is not base64!") : base64Encode(envelope);
    payload = EnvelopeEncryptor::encryptData(bytesOf(text), key).value_or(Bytes{});
  }
  previousLoginPayload_ = payload;
  session.awaitingAnswer = true;
  send(link, payload, tag::EOL);
}

void PhoneCore::centralDidLeave(bt::LinkId link) {
  const auto it = sessions_.find(link);
  if (it == sessions_.end()) return;
  const bool pairingEnded = it->second.role == Session::Role::Setup && !it->second.paired;
  endConsent(it->second);
  sessions_.erase(it);
  if (pairingEnded) publish(PhoneEvent{PhoneEvent::Kind::PairingEnded, std::nullopt, {}, {}});
}

}  // namespace brackwell::peer
