#pragma once
// The reference phone: the phone side of the link, as a behaviour of a simulated
// peripheral. While waiting to be paired it advertises the setup service; once paired
// it advertises its own login service (named by its random UUID). It speaks exactly the
// messages the computer expects, and it can be told to misbehave.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/bt.h"
#include "platform/bytes.h"
#include "platform/sim/radio.h"

namespace brackwell::sim {

enum class Direction { PhoneToComputer, ComputerToPhone };

// One message on the link, as the phone saw it: never its payload, only its size.
struct LinkMessage {
  double time = 0;
  Direction direction = Direction::PhoneToComputer;
  std::string tag;
  std::size_t payloadSize = 0;
};

// Ways to make the phone misbehave. The defaults are a well-behaved phone.
struct PhoneKnobs {
  // The size of the values the phone sends its payloads in.
  std::size_t valueSize = 20;
  // Abandon the pairing with "EOCS" instead of going on.
  enum class CancelAt { Never, AfterIdentity, AfterReplySeries } cancelAt = CancelAt::Never;
  // Confirm with "EOS" right after the identity, without waiting for the computer.
  bool confirmWithoutWaiting = false;
  // Sent as payload in front of the tags that carry none ("EOS", "EOCS", "EOUR").
  Bytes garbageBeforeTags;
  // The identity text to send instead of the real one (a short or malformed identity).
  std::optional<Bytes> identityOverride;
  // Ask for a login key twice and seal the payload with the first key.
  bool askTwice = false;
  // Seal the payload with the login key of the previous unlock instead of the new one.
  bool reuseOldLoginKey = false;
  // Return an envelope that does not open with the per-device key.
  bool wrapWrongEnvelope = false;
  // Send "EOL" with nothing in front of it.
  bool emptyLoginPayload = false;
  // Send the login payload as text that is not base64 inside a valid outer envelope.
  bool loginPayloadNotBase64 = false;
  // Skip the request and play back the login payload of the previous unlock, as someone
  // who recorded it would.
  bool replayWithoutAsking = false;
  // Disconnect halfway through the next message that has a payload.
  bool disconnectMidMessage = false;
  // Subscribe to the login characteristic and then say nothing at all.
  bool silentAtUnlock = false;
  // Subscribe to the login characteristic and then leave without asking for a key.
  bool leaveInsteadOfAsking = false;
  // Take the login key and then say nothing more.
  bool silentAfterKey = false;
  // Take the login key and then leave (the phone's user declined).
  bool leaveAfterKey = false;
};

class PhonePeer final : public PeripheralBehaviour {
 public:
  // Places the phone on the radio (not advertising until told).
  PhonePeer(Radio& radio, std::string name, std::string vendorUUID, std::string randomUUID);
  ~PhonePeer() override;
  PhonePeer(const PhonePeer&) = delete;
  PhonePeer& operator=(const PhonePeer&) = delete;

  // Advertise the setup service and hold the setup characteristic.
  void waitForPairing();
  // Advertise the login service (the random UUID) and hold the login characteristic.
  void waitForUnlock();
  void stopAdvertising();

  PhoneKnobs knobs;

  const std::string& name() const { return name_; }
  const std::string& vendorUUID() const { return vendorUUID_; }
  const std::string& randomUUID() const { return randomUUID_; }
  SimPeripheral& peripheral() { return *peripheral_; }

  // True once the phone has confirmed a pairing ("EOS") and kept the envelope.
  bool isPaired() const { return passwordEnvelope_.has_value(); }
  // What the computer described itself with during the latest pairing.
  const std::optional<std::string>& hostName() const { return hostName_; }
  const std::optional<std::string>& model() const { return model_; }
  const std::optional<std::string>& version() const { return version_; }
  const Bytes& picture() const { return picture_; }
  // Answers to login payloads ("EOLW" or "EOPC"), oldest first.
  const std::vector<std::string>& answers() const { return answers_; }
  // Every message on the link, both ways.
  const std::vector<LinkMessage>& messages() const { return messages_; }
  void setMessageListener(std::function<void(const LinkMessage&)> listener) { listener_ = std::move(listener); }
  // The envelope kept from the pairing: what the phone returns at every unlock.
  const std::optional<Bytes>& passwordEnvelope() const { return passwordEnvelope_; }
  // Forgets the pairing (as after the user removes the computer on the phone).
  void forgetPairing();

  // --- the radio's hooks ---------------------------------------------------------------
  void onSubscribed(SimPeripheral& peripheral, ConnectionId connection, const bt::UUID& service,
                    const bt::UUID& characteristic) override;
  void onWrite(SimPeripheral& peripheral, const WriteRecord& write) override;
  void onDisconnected(SimPeripheral& peripheral, ConnectionId connection) override;

 private:
  void send(ConnectionId connection, const bt::UUID& characteristic, const Bytes& payload, std::string_view tag);
  void record(Direction direction, std::string_view tag, std::size_t payloadSize);
  void answerLoginKey(ConnectionId connection, const bt::UUID& characteristic);

  std::string name_;
  std::string vendorUUID_;
  std::string randomUUID_;
  std::shared_ptr<SimPeripheral> peripheral_;

  Bytes received_;  // the computer's values since its last tag
  std::optional<Bytes> pendingEnvelope_;
  std::optional<Bytes> passwordEnvelope_;
  std::optional<std::string> hostName_;
  std::optional<std::string> model_;
  std::optional<std::string> version_;
  Bytes picture_;
  std::vector<std::string> loginKeys_;       // keys of the current link
  std::optional<std::string> previousLoginKey_;
  std::optional<Bytes> previousLoginPayload_;
  std::vector<std::string> answers_;
  std::vector<LinkMessage> messages_;
  std::function<void(const LinkMessage&)> listener_;
};

}  // namespace brackwell::sim
