// SPDX-License-Identifier: GPL-3.0-or-later
// The crypto of a protocol-2 unlock: one Noise_IK_25519_AESGCM_SHA256 handshake, both
// sides in one process with fresh ephemeral keys from the system's source, then the
// phone's one transport message (an envelope's size) opened by the computer. The
// envelope's own work (opening it with the device key) is bench-envelope's "open"; the
// protocol-1 unlock beside it is bench-envelope's "unlock".
//
//   bench-noise --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>

#include "noise/noise.h"
#include "noise/pairing.h"

namespace brackwell::noise {
namespace {

constexpr std::string_view kLoginService = "5D2B7A04-3C1E-4F6A-9B8D-0E1F2A3B4C5D";
constexpr std::size_t kEnvelopeSize = 98;  // a 28-character password's envelope

KeyPair fixedPair(std::uint8_t fill) {
  std::array<std::uint8_t, 32> raw{};
  raw.fill(fill);
  return *KeyPair::fromPrivate(raw);
}

// One unlock's handshake and transport message; false if anything failed.
bool unlockOnce(const Bytes& prologueBytes, const KeyPair& computerKey, const KeyPair& phoneKey, const Bytes& envelope) {
  HandshakeState computer(Pattern::IK, Role::Initiator, prologueBytes, computerKey, phoneKey.publicKey,
                          systemKeySource());
  HandshakeState phone(Pattern::IK, Role::Responder, prologueBytes, phoneKey, std::nullopt, systemKeySource());
  const auto first = computer.writeMessage({});
  if (!first || !phone.readMessage(*first)) return false;
  const auto second = phone.writeMessage({});
  if (!second || !computer.readMessage(*second)) return false;
  auto phoneSide = phone.takeTransport();
  auto computerSide = computer.takeTransport();
  const auto sealed = phoneSide->send.encryptWithAd({}, envelope);
  if (!sealed) return false;
  const auto opened = computerSide->receive.decryptWithAd({}, *sealed);
  return opened && opened->size() == envelope.size();
}

void ikUnlockBothSides(benchmark::State& state) {
  const Bytes prologueBytes = *prologue(kLoginService);
  const KeyPair computerKey = fixedPair(1), phoneKey = fixedPair(2);
  const Bytes envelope(kEnvelopeSize, 0x5A);
  for (auto _ : state) {
    if (!unlockOnce(prologueBytes, computerKey, phoneKey, envelope)) {
      state.SkipWithError("the handshake failed");
      break;
    }
  }
}
BENCHMARK(ikUnlockBothSides)->Unit(benchmark::kMicrosecond);

// One key pair drawn and its public half computed (one X25519 scalar multiplication),
// for scale: an IK handshake makes two key pairs and eight DHs over both sides.
void keyPair(benchmark::State& state) {
  for (auto _ : state) {
    auto pair = systemKeySource().generateKeyPair();
    benchmark::DoNotOptimize(pair);
  }
}
BENCHMARK(keyPair)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brackwell::noise

BENCHMARK_MAIN();
