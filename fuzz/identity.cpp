// SPDX-License-Identifier: GPL-3.0-or-later
// Phone identities on arbitrary bytes: parsing never crashes, and what it accepts is
// exactly the text it was given, cut in three, with a random UUID that parses.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "link/identity.h"
#include "platform/bt.h"

using namespace brackwell;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz-identity: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto identity = parsePhoneIdentity(text);
  if (!identity) return 0;
  if (identity->vendorUUID + identity->randomUUID + identity->name != text) fail("the parts are not the text");
  if (!bt::UUID::fromString(identity->randomUUID)) fail("the random UUID does not parse");
  if (!isValidUtf8(identity->vendorUUID) || !isValidUtf8(identity->name)) fail("a part is not UTF-8");
  return 0;
}
