#include "peer/phone_peer.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "link/link_state.h"
#include "vault/base64.h"
#include "vault/envelope.h"

namespace brackwell::sim {

namespace {

const bt::UUID kSetupService = bt::UUID::fromConstant(LinkState::SETUP_SERVICE_UUID);
const bt::UUID kSetupCharacteristic = bt::UUID::fromConstant(LinkState::SETUP_CHARACTERISTIC_UUID);
const bt::UUID kLoginCharacteristic = bt::UUID::fromConstant(LinkState::LOGIN_CHARACTERISTIC_UUID);

// The tags the computer closes its messages with.
constexpr std::array<std::string_view, 9> kComputerTags = {tag::EOP, tag::EON, tag::EOT,  tag::EOI, tag::EOV,
                                                           tag::EOM, tag::EOUR, tag::EOLW, tag::EOPC};

// Each phone on a radio needs an identifier of its own.
bt::UUID nextPeripheralIdentifier() {
  static unsigned counter = 0;
  char text[37];
  std::snprintf(text, sizeof text, "0B0E0000-0000-4000-8000-%012X", ++counter);
  return bt::UUID::fromConstant(text);
}

std::optional<std::string_view> computerTag(const Bytes& value) {
  const std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
  for (std::string_view t : kComputerTags)
    if (text == t) return t;
  return std::nullopt;
}

}  // namespace

PhonePeer::PhonePeer(Radio& radio, std::string name, std::string vendorUUID, std::string randomUUID)
    : name_(std::move(name)), vendorUUID_(std::move(vendorUUID)), randomUUID_(std::move(randomUUID)) {
  PeripheralSpec spec{.name = name_, .identifier = nextPeripheralIdentifier(), .advertisedServices = {},
                      .advertising = false, .services = {}, .rssi = -48, .connectLatency = 0.1};
  peripheral_ = radio.addPeripheral(std::move(spec));
  peripheral_->setBehaviour(this);
}

PhonePeer::~PhonePeer() { peripheral_->setBehaviour(nullptr); }

void PhonePeer::waitForPairing() {
  peripheral_->setServices({ServiceSpec{kSetupService, {kSetupCharacteristic}}});
  peripheral_->startAdvertising({kSetupService});
}

void PhonePeer::waitForUnlock() {
  const auto loginService = bt::UUID::fromString(randomUUID_);
  if (!loginService) return;  // a phone with a malformed identity has no login service
  peripheral_->setServices({ServiceSpec{*loginService, {kLoginCharacteristic}}});
  peripheral_->startAdvertising({*loginService});
}

void PhonePeer::stopAdvertising() { peripheral_->stopAdvertising(); }

void PhonePeer::forgetPairing() {
  passwordEnvelope_.reset();
  previousLoginKey_.reset();
  previousLoginPayload_.reset();
}

void PhonePeer::record(Direction direction, std::string_view tag, std::size_t payloadSize) {
  messages_.push_back(LinkMessage{peripheral_->now(), direction, std::string(tag), payloadSize});
  if (listener_) listener_(messages_.back());
}

void PhonePeer::send(ConnectionId connection, const bt::UUID& characteristic, const Bytes& payload,
                     std::string_view tag) {
  const std::size_t size = std::max<std::size_t>(knobs.valueSize, 1);
  const bool cutShort = knobs.disconnectMidMessage && !payload.empty();
  const std::size_t end = cutShort ? payload.size() / 2 : payload.size();
  for (std::size_t offset = 0; offset < end; offset += size) {
    const std::size_t amount = std::min(size, end - offset);
    peripheral_->notify(connection, characteristic,
                        Bytes(payload.begin() + static_cast<std::ptrdiff_t>(offset),
                              payload.begin() + static_cast<std::ptrdiff_t>(offset + amount)));
  }
  if (cutShort) {
    knobs.disconnectMidMessage = false;
    peripheral_->disconnect(connection);
    return;
  }
  peripheral_->notify(connection, characteristic, bytesOf(tag));
  record(Direction::PhoneToComputer, tag, payload.size());
}

void PhonePeer::onSubscribed(SimPeripheral& peripheral, ConnectionId connection, const bt::UUID&,
                             const bt::UUID& characteristic) {
  received_.clear();
  loginKeys_.clear();
  if (characteristic == kSetupCharacteristic) {
    const Bytes identity = knobs.identityOverride ? *knobs.identityOverride
                                                  : bytesOf(vendorUUID_ + randomUUID_ + name_);
    send(connection, characteristic, identity, tag::EOD);
    if (knobs.cancelAt == PhoneKnobs::CancelAt::AfterIdentity) {
      send(connection, characteristic, knobs.garbageBeforeTags, tag::EOCS);
    } else if (knobs.confirmWithoutWaiting) {
      send(connection, characteristic, knobs.garbageBeforeTags, tag::EOS);
    }
  } else if (characteristic == kLoginCharacteristic && knobs.silentAtUnlock) {
    return;
  } else if (characteristic == kLoginCharacteristic && knobs.leaveInsteadOfAsking) {
    peripheral.disconnect(connection);
  } else if (characteristic == kLoginCharacteristic && knobs.replayWithoutAsking && previousLoginPayload_) {
    send(connection, characteristic, *previousLoginPayload_, tag::EOL);
  } else if (characteristic == kLoginCharacteristic && passwordEnvelope_) {
    send(connection, characteristic, knobs.garbageBeforeTags, tag::EOUR);
  }
}

void PhonePeer::onWrite(SimPeripheral& peripheral, const WriteRecord& write) {
  const std::optional<std::string_view> tag = computerTag(write.value);
  if (!tag) {
    received_.insert(received_.end(), write.value.begin(), write.value.end());
    return;
  }
  Bytes payload;
  payload.swap(received_);
  record(Direction::ComputerToPhone, *tag, payload.size());

  if (*tag == tag::EOP) {
    pendingEnvelope_ = payload;
  } else if (*tag == tag::EON) {
    hostName_ = textOf(payload);
  } else if (*tag == tag::EOT) {
    model_ = textOf(payload);
  } else if (*tag == tag::EOI) {
    picture_ = payload;
  } else if (*tag == tag::EOV) {
    version_ = textOf(payload);
  } else if (*tag == tag::EOM) {
    if (knobs.cancelAt == PhoneKnobs::CancelAt::AfterReplySeries) {
      send(write.connection, write.characteristic, knobs.garbageBeforeTags, tag::EOCS);
    } else if (pendingEnvelope_) {
      passwordEnvelope_ = std::move(pendingEnvelope_);
      pendingEnvelope_.reset();
      send(write.connection, write.characteristic, knobs.garbageBeforeTags, tag::EOS);
    }
  } else if (*tag == tag::EOUR) {
    loginKeys_.push_back(textOf(payload));
    if (knobs.askTwice && loginKeys_.size() == 1) {
      send(write.connection, write.characteristic, knobs.garbageBeforeTags, tag::EOUR);
      return;
    }
    if (knobs.silentAfterKey) return;
    if (knobs.leaveAfterKey) {
      peripheral.disconnect(write.connection);
      return;
    }
    answerLoginKey(write.connection, write.characteristic);
  } else if (*tag == tag::EOLW || *tag == tag::EOPC) {
    answers_.emplace_back(*tag);
  }
}

void PhonePeer::answerLoginKey(ConnectionId connection, const bt::UUID& characteristic) {
  std::string key = knobs.askTwice ? loginKeys_.front() : loginKeys_.back();
  if (knobs.reuseOldLoginKey && previousLoginKey_) key = *previousLoginKey_;
  previousLoginKey_ = loginKeys_.back();

  // An envelope that cannot be made leaves the payload empty, which the desktop refuses
  // like any payload that does not open.
  Bytes payload;
  if (!knobs.emptyLoginPayload && passwordEnvelope_) {
    Bytes envelope = *passwordEnvelope_;
    if (knobs.wrapWrongEnvelope) {
      envelope = EnvelopeEncryptor::encryptData(bytesOf("not the password"), "WrongDeviceKey1").value_or(Bytes{});
    }
    const std::string text = knobs.loginPayloadNotBase64 ? std::string("this is not base64!") : base64Encode(envelope);
    payload = EnvelopeEncryptor::encryptData(bytesOf(text), key).value_or(Bytes{});
  }
  previousLoginPayload_ = payload;
  send(connection, characteristic, payload, tag::EOL);
}

void PhonePeer::onDisconnected(SimPeripheral&, ConnectionId) {
  received_.clear();
  loginKeys_.clear();
  pendingEnvelope_.reset();
}

}  // namespace brackwell::sim
