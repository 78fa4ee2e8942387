// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The phone core: the phone side of the link, on any radio that offers the peripheral
// role (platform/bt_peripheral.h). While waiting to be paired it advertises the setup
// service and, once a computer subscribes, introduces itself (vendor UUID, random UUID,
// name, then "EOD"), collects the computer's reply series, keeps the "EOP" envelope
// unchanged and confirms with "EOS" (or abandons with "EOCS"). Paired, it advertises a
// login service per computer (named by the random UUID it sent that computer); when the
// computer subscribes it asks for a key ("EOUR"), seals the kept envelope's base64 text
// under that key and sends it with "EOL", then reads the answer ("EOLW" or "EOPC").
//
// A computer that breaks the order of the link, or sends more than a computer ever does,
// gets its link ended and nothing from it is kept. The phone only ever returns a
// computer's own envelope, on that computer's own login service.
//
// It can be told to misbehave (PhoneKnobs), for tests of the computer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bt.h"
#include "platform/bt_peripheral.h"
#include "platform/bytes.h"
#include "platform/run_loop.h"
#include "wire/vocabulary.h"

namespace brackwell::peer {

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
  std::size_t valueSize = wire::kValueSize;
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

// What the phone keeps of one computer it is paired with.
struct Pairing {
  // The random UUID sent to that computer: the name of its login service.
  std::string randomUUID;
  // The "EOP" payload, byte for byte: what the phone returns at every unlock.
  Bytes envelope;
  // How the computer described itself ("EON", "EOT", "EOV", "EOI"), as sent.
  std::string hostName;
  std::string model;
  std::string version;
  Bytes picture;
};

// What the user is asked before an unlock: one link that wants a computer's envelope.
// The link is not verified to come from that computer: on the current link any device
// may subscribe to a paired computer's login service and ask.
struct UnlockQuestion {
  // The paired computer whose login service the link used.
  Pairing computer;
  // When the link came up, in the run loop's seconds.
  double linkUpAt = 0;
};

// Asks the phone's user whether a computer may be unlocked. Each link that wants an
// envelope has its own question: the questions of several links are open side by side,
// and one's answer, withdrawal or timeout never touches another.
class ConsentAsker {
 public:
  virtual ~ConsentAsker() = default;
  // Asks the question numbered `question` (never reused); `answer` is called at most
  // once, later, from the run loop, and never after withdraw(question). `whyNot` says in
  // words why the unlock is not allowed when the user was not the one who said no (the
  // question could not be asked); empty otherwise.
  virtual void askToUnlock(std::uint64_t question, const UnlockQuestion& what,
                           std::function<void(bool allowed, const std::string& whyNot)> answer) = 0;
  // That question is not needed any more (its link ended, or its time ran out).
  virtual void withdraw(std::uint64_t question) = 0;
};

// What happened on the links, for the program that shows it.
struct PhoneEvent {
  enum class Kind {
    Paired,           // a computer was paired: `pairing` holds what is kept
    PairingEnded,     // a setup link ended without a pairing
    UnlockRequested,  // a paired computer asked for the envelope (the phone sent "EOUR")
    Declined,         // the user declined, or did not answer in time: the link was ended
    Answered,         // the computer answered the login payload: `tag` is "EOLW" or "EOPC"
    LinkRefused,      // the computer broke the link's rules: `detail` says how; link ended
  };
  Kind kind = Kind::Paired;
  // The computer concerned (for Paired, the pairing kept), when known.
  std::optional<Pairing> pairing;
  // The message the event is about ("EOUR", "EOLW", "EOPC", the one that broke the rules),
  // for whoever wants the protocol's view; empty when none is.
  std::string tag;
  // What happened, in words and without tags (why declined, how the rules were broken).
  std::string detail;
};

class PhoneCore final : public bt::PeripheralRoleDelegate {
 public:
  // Longest wait for the user's consent: inside the computer's 15-second silence limit.
  static constexpr double kConsentSeconds = 10.0;
  // The most the phone collects of one message from the computer, as the computer does.
  static constexpr std::size_t kMaxMessage = kMaxReceiveBuffer;
  // The longest login key taken (the computer sends 10 characters).
  static constexpr std::size_t kMaxLoginKey = 256;

  // The phone on the radio (not advertising until told). `randomUUID` is the one it
  // sends at the next pairing.
  PhoneCore(bt::PeripheralRole& radio, RunLoop& loop, std::string name, std::string vendorUUID, std::string randomUUID);
  ~PhoneCore() override;
  PhoneCore(const PhoneCore&) = delete;
  PhoneCore& operator=(const PhoneCore&) = delete;

  // Advertise the setup service and hold the setup characteristic.
  void waitForPairing();
  // Advertise a login service per computer paired (the phone's own random UUID while it
  // holds none) and hold the login characteristic in each.
  void waitForUnlock();
  void stopAdvertising();

  PhoneKnobs knobs;

  const std::string& name() const { return name_; }
  const std::string& vendorUUID() const { return vendorUUID_; }
  const std::string& randomUUID() const { return randomUUID_; }
  // The random UUID to send at the next pairing.
  void setRandomUUID(std::string randomUUID) { randomUUID_ = std::move(randomUUID); }

  // The computers paired, by random UUID.
  const std::map<std::string, Pairing>& pairings() const { return pairings_; }
  void addPairing(Pairing pairing);
  void forgetPairing(const std::string& randomUUID);
  // Forgets every pairing (as after the user removes the computers on the phone).
  void forgetPairings();

  // Called with a new pairing before the phone confirms it ("EOS"); when it answers
  // false (the pairing could not be kept) the phone abandons the pairing ("EOCS").
  void setKeeper(std::function<bool(const Pairing&)> keeper) { keeper_ = std::move(keeper); }

  // With a consent asker, each unlock waits for the user's yes to its own link's
  // question (at most kConsentSeconds) after the key has come; without one, it answers
  // at once.
  void setConsent(ConsentAsker* consent) { consent_ = consent; }

  // Answers to login payloads ("EOLW" or "EOPC"), oldest first.
  const std::vector<std::string>& answers() const { return answers_; }
  // Every message on the link, both ways.
  const std::vector<LinkMessage>& messages() const { return messages_; }
  void setMessageListener(std::function<void(const LinkMessage&)> listener) { listener_ = std::move(listener); }
  void setEventListener(std::function<void(const PhoneEvent&)> listener) { events_ = std::move(listener); }
  // Links open now.
  std::size_t openLinks() const { return sessions_.size(); }

  // --- the radio's side -----------------------------------------------------------------
  void centralDidSubscribe(bt::LinkId link, const bt::Offer& offer) override;
  void centralDidWrite(bt::LinkId link, const Bytes& value) override;
  void centralDidLeave(bt::LinkId link) override;

 private:
  struct Session;
  void send(bt::LinkId link, const Bytes& payload, std::string_view tag);
  void record(Direction direction, std::string_view tag, std::size_t payloadSize);
  void publish(PhoneEvent event);
  // Ends the link; `detail` says in words what the computer did wrong, `tag` the message
  // concerned, when one was.
  void refuse(bt::LinkId link, std::string detail, std::string_view tag = {});
  void onSetupTag(bt::LinkId link, Session& session, std::string_view tag, Bytes payload);
  void onLoginTag(bt::LinkId link, Session& session, std::string_view tag, Bytes payload);
  void afterKey(bt::LinkId link, Session& session);
  void answerLoginKey(bt::LinkId link, Session& session);
  void endConsent(Session& session);
  const Pairing* pairingFor(const bt::UUID& service) const;

  bt::PeripheralRole& radio_;
  RunLoop& loop_;
  std::string name_;
  std::string vendorUUID_;
  std::string randomUUID_;
  ConsentAsker* consent_ = nullptr;

  std::map<bt::LinkId, Session> sessions_;
  std::map<std::string, Pairing> pairings_;
  std::optional<std::string> previousLoginKey_;
  std::optional<Bytes> previousLoginPayload_;
  std::vector<std::string> answers_;
  std::vector<LinkMessage> messages_;
  std::function<void(const LinkMessage&)> listener_;
  std::function<void(const PhoneEvent&)> events_;
  std::function<bool(const Pairing&)> keeper_;
  std::uint64_t consentCounter_ = 0;
  // Answers that come after the core is gone are dropped.
  std::shared_ptr<bool> alive_;
};

}  // namespace brackwell::peer
