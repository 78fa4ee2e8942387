// SPDX-License-Identifier: GPL-3.0-or-later
// The cost of the envelope's key derivations: ours against libcrypto's PKCS5_PBKDF2_HMAC,
// in the same run, for one derivation, one seal, one open and one unlock's worth (the
// login exchange opens two envelopes in a row).
//
//   bench-envelope --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
//
// After the table it prints, for each operation, the ratio of libcrypto's median time to
// ours. Before measuring it checks that every engine derives the same keys, including
// the RFC 6070 vector with 16777216 rounds on the portable engine.
//
// To compare on equal terms with a CPU without the SHA extensions, hide them from
// libcrypto as well: OPENSSL_ia32cap=":~0x20000000" bench-envelope ... (the portable
// rows are then the ones that count).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vault/base64.h"
#include "vault/envelope.h"
#include "vault/pbkdf2.h"
#include "vault/pbkdf2_engine.h"

namespace brackwell {
namespace {

constexpr std::string_view kDeviceKey = "Kq7vTz2mWp9xRb4";  // 15 characters, as a per-device key
constexpr std::string_view kLoginKey = "H4nd5h4k3X";        // 10 characters, as a login key
constexpr std::string_view kPassword = "correct horse battery staple";

struct EngineInfo {
  const char* name;
  Pbkdf2Engine engine;
};
constexpr EngineInfo kEngines[] = {
    {"ours", Pbkdf2Engine::Automatic},
    {"portable", Pbkdf2Engine::Portable},
    {"openssl", Pbkdf2Engine::Reference},
};

std::span<const std::uint8_t> bytesOfText(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Each operation pins its engine for the whole run; the envelope calls are the production
// ones, which take no engine.
void derivation(benchmark::State& state, Pbkdf2Engine engine) {
  const ScopedPbkdf2Engine pinned(engine);
  const std::uint8_t salt[kEnvelopeSaltSize] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::uint8_t key[kEnvelopeKeySize];
  for (auto _ : state) {
    pbkdf2HmacSha1(bytesOfText(kDeviceKey), salt, kEnvelopeRounds, key);
    benchmark::DoNotOptimize(key);
    benchmark::ClobberMemory();
  }
}

void seal(benchmark::State& state, Pbkdf2Engine engine) {
  const ScopedPbkdf2Engine pinned(engine);
  for (auto _ : state) {
    std::optional<Bytes> envelope = EnvelopeEncryptor::encryptData(bytesOfText(kPassword), kDeviceKey);
    if (!envelope) state.SkipWithError("the envelope could not be made");
    benchmark::DoNotOptimize(envelope->data());
  }
}

void open(benchmark::State& state, Pbkdf2Engine engine) {
  const ScopedPbkdf2Engine pinned(engine);
  const Bytes envelope = EnvelopeEncryptor::encryptData(bytesOfText(kPassword), kDeviceKey).value();
  for (auto _ : state) {
    auto plain = EnvelopeDecryptor::decryptData(envelope, kDeviceKey);
    if (!plain) state.SkipWithError("the envelope did not open");
    benchmark::DoNotOptimize(plain->data());
  }
}

// What the login exchange does with the phone's payload: open the outer envelope with the
// login key, decode the base64 text inside, open the password envelope with the
// per-device key.
void unlock(benchmark::State& state, Pbkdf2Engine engine) {
  const ScopedPbkdf2Engine pinned(engine);
  const Bytes inner = EnvelopeEncryptor::encryptData(bytesOfText(kPassword), kDeviceKey).value();
  const std::string innerText = base64Encode(inner);
  const Bytes outer = EnvelopeEncryptor::encryptData(bytesOfText(innerText), kLoginKey).value();
  for (auto _ : state) {
    const auto text = EnvelopeDecryptor::decryptData(outer, kLoginKey);
    if (!text) state.SkipWithError("the outer envelope did not open");
    const auto envelope = base64Decode({reinterpret_cast<const char*>(text->data()), text->size()});
    if (!envelope) state.SkipWithError("the outer plaintext is not base64");
    const auto password = EnvelopeDecryptor::decryptData(*envelope, kDeviceKey);
    if (!password) state.SkipWithError("the inner envelope did not open");
    benchmark::DoNotOptimize(password->data());
  }
}

// Prints the table as usual, then libcrypto's median (or only) time over ours and over
// the portable engine's, per operation.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Plain text: the output is meant to be kept and compared.
  RatioReporter() : benchmark::ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (median || single) {
        real_[run.run_name.function_name] = run.GetAdjustedRealTime();
        cpu_[run.run_name.function_name] = run.GetAdjustedCPUTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto* table : {&real_, &cpu_}) {
      std::printf("\nopenssl time / our time (median %s time; the only run without repetitions):\n",
                  table == &real_ ? "real" : "CPU");
      for (const char* operation : {"derivation", "seal", "open", "unlock"}) {
        const auto at = [&](const char* engine) {
          const auto found = table->find(std::string(operation) + "/" + engine);
          return found == table->end() ? 0.0 : found->second;
        };
        const double ours = at("ours"), portable = at("portable"), openssl = at("openssl");
        if (openssl <= 0) continue;
        std::printf("  %-10s ours %5.2fx   portable %5.2fx\n", operation, ours > 0 ? openssl / ours : 0.0,
                    portable > 0 ? openssl / portable : 0.0);
      }
    }
    std::printf("SHA extensions in use by 'ours': %s\n", pbkdf2HasShaExtensions() ? "yes" : "no");
  }

 private:
  std::map<std::string, double> real_;
  std::map<std::string, double> cpu_;
};

// Every engine must derive the same bytes before their speeds mean anything.
bool selfCheck() {
  bool ok = true;
  for (const EngineInfo& info : kEngines) {
    std::uint8_t key[20];
    const std::uint32_t rounds = info.engine == Pbkdf2Engine::Reference ? 4096 : 16777216;
    const char* expected = rounds == 4096 ? "4b007901b765489abead49d926f721d065a429c1"  // RFC 6070
                                          : "eefe3d61cd4da4e4e9945b3d6ba2158c2634e984";
    const std::optional<Bytes> envelope = [&] {
      const ScopedPbkdf2Engine pinned(info.engine);
      pbkdf2HmacSha1(bytesOfText("password"), bytesOfText("salt"), rounds, key);
      return EnvelopeEncryptor::encryptData(bytesOfText(kPassword), kDeviceKey);
    }();
    char hex[41];
    for (int i = 0; i < 20; ++i) std::snprintf(hex + 2 * i, 3, "%02x", key[i]);
    if (std::strcmp(hex, expected) != 0) {
      std::fprintf(stderr, "self-check: %s engine gives %s for %u rounds\n", info.name, hex, rounds);
      ok = false;
    }
    if (!envelope) {
      std::fprintf(stderr, "self-check: the %s engine made no envelope\n", info.name);
      ok = false;
      continue;
    }
    for (const EngineInfo& other : kEngines) {
      const ScopedPbkdf2Engine pinned(other.engine);
      const auto plain = EnvelopeDecryptor::decryptData(*envelope, kDeviceKey);
      if (!plain || std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()) != kPassword) {
        std::fprintf(stderr, "self-check: an envelope sealed by %s does not open with %s\n", info.name, other.name);
        ok = false;
      }
    }
  }
  return ok;
}

}  // namespace
}  // namespace brackwell

int main(int argc, char** argv) {
  using namespace brackwell;
  if (!selfCheck()) return 1;
  const struct {
    const char* name;
    void (*function)(benchmark::State&, Pbkdf2Engine);
  } kOperations[] = {{"derivation", derivation}, {"seal", seal}, {"open", open}, {"unlock", unlock}};
  for (const auto& operation : kOperations) {
    for (const EngineInfo& info : kEngines) {
      benchmark::RegisterBenchmark((std::string(operation.name) + "/" + info.name).c_str(), operation.function,
                                   info.engine)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
