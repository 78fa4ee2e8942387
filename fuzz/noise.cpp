// SPDX-License-Identifier: GPL-3.0-or-later
// Protocol 2's parsers on arbitrary bytes: the message reassembler and the handshake and
// transport readers. The first byte of the input picks what the rest is:
//   0  values for the reassembler: a length byte (taken modulo 21) then that many bytes,
//      over and over; a message it completes must come back the same through framing and
//      a fresh reassembler, and once failed it stays failed;
//   1  XX's first message, read by a responder (its payload is the clear rest after e);
//   2  IK's first message, read by a responder that holds the static key it is sent to;
//   3  XX's second message, read by an initiator that has sent the first;
//   4  IK's second message, likewise;
//   5  a transport message, read under a fixed key.
// A read either fails, and then the state takes nothing more, or it gives a payload
// shorter than the message.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>

#include "noise/noise.h"
#include "noise/pairing.h"
#include "wire/message_framing.h"
#include "wire/vocabulary.h"

using namespace brackwell;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz-noise: %s\n", what);
  std::abort();
}

noise::KeyPair pairOf(std::uint8_t fill) {
  std::array<std::uint8_t, 32> raw{};
  raw.fill(fill);
  return *noise::KeyPair::fromPrivate(raw);
}

noise::SecretKey keyOf(std::uint8_t fill) {
  std::array<std::uint8_t, 32> raw{};
  raw.fill(fill);
  return noise::SecretKey(raw);
}

void reassemble(std::span<const std::uint8_t> input) {
  wire::MessageReassembler reassembler(1000);
  bool failed = false;
  while (!input.empty()) {
    const std::size_t size = std::min<std::size_t>(input[0] % 21, input.size() - 1);
    const auto value = input.subspan(1, size);
    input = input.subspan(1 + size);
    const auto status = reassembler.take(value);
    if (failed && status != wire::MessageReassembler::Status::Failed) fail("a failed reassembler took a value");
    if (status == wire::MessageReassembler::Status::Failed) failed = true;
    if (status == wire::MessageReassembler::Status::Complete) {
      const SecretBytes message = reassembler.message();
      if (message.size() > 1000) fail("a message over the limit was completed");
      const auto values = wire::frameMessage(message);
      if (!values) fail("a completed message cannot be framed again");
      wire::MessageReassembler again;
      wire::MessageReassembler::Status last = wire::MessageReassembler::Status::NeedMore;
      for (const Bytes& v : *values) last = again.take(v);
      if (last != wire::MessageReassembler::Status::Complete || again.message() != message)
        fail("framing and reassembly do not give the message back");
    }
  }
}

void readHandshake(std::uint8_t mode, std::span<const std::uint8_t> message) {
  const auto prologue = noise::prologue(wire::SETUP_SERVICE_UUID);
  const noise::Pattern pattern = (mode == 1 || mode == 3) ? noise::Pattern::XX : noise::Pattern::IK;
  const bool initiator = mode >= 3;
  noise::FixedKeySource keys({keyOf(3), keyOf(4)});
  const noise::KeyPair self = pairOf(initiator ? 1 : 2);
  noise::HandshakeState state(pattern, initiator ? noise::Role::Initiator : noise::Role::Responder, *prologue, self,
                              initiator && pattern == noise::Pattern::IK ? std::optional(pairOf(2).publicKey) : std::nullopt,
                              keys);
  if (initiator && !state.writeMessage({})) fail("the first message could not be written");
  const auto payload = state.readMessage(message);
  if (!payload) {
    if (!state.failed()) fail("a refused message left the state usable");
    if (state.readMessage(message) || state.writeMessage({})) fail("a failed state went on");
    return;
  }
  if (payload->size() >= message.size()) fail("a payload as long as its message");
  if (mode == 1 && !std::equal(payload->begin(), payload->end(), message.begin() + 32))
    fail("XX's first payload is not the clear rest of the message");
}

void readTransport(std::span<const std::uint8_t> message) {
  noise::CipherState cipher;
  cipher.initializeKey(keyOf(9));
  const auto payload = cipher.decryptWithAd({}, message);
  if (payload && payload->size() + noise::kTagLen != message.size()) fail("a transport payload of the wrong size");
  if (!payload && cipher.decryptWithAd({}, message)) fail("a failed cipher state went on");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0: reassemble(rest); break;
    case 5: readTransport(rest); break;
    default: readHandshake(static_cast<std::uint8_t>(data[0] % 6), rest); break;
  }
  return 0;
}
