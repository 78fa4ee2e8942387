// SPDX-License-Identifier: GPL-3.0-or-later
// fuzz-links: brackwell_freedesktop
// The defaults file on arbitrary bytes. Loading never crashes and never loses the file:
// either it reads as defaults and stays where it is, or it is moved aside whole and the
// defaults start empty. What loads can be written back, and reads back the same.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/freedesktop/files/user_defaults.h"
#include "vault/brackwell_utils.h"

using namespace brackwell;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz-defaults: %s\n", what);
  std::abort();
}

const fs::path& folder() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / ("brackwell-fuzz-defaults-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return path;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fs::remove_all(folder());
  fs::create_directories(folder());
  const fs::path file = folder() / "defaults.json";
  const std::string original(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(file, std::ios::binary);
    out << original;
  }

  freedesktop::UserDefaults defaults(file.string(), nullptr);
  if (const auto moved = defaults.recoveredCorruptFile()) {
    if (fs::exists(file)) fail("an unreadable file stayed in place");
    if (contents(*moved) != original) fail("the file moved aside is not the file that was there");
    if (defaults.objectForKey(kRegistryKey)) fail("defaults did not start empty");
    return 0;
  }
  if (contents(file) != original) fail("loading changed the file");

  const auto registry = defaults.objectForKey(kRegistryKey);
  if (!registry) return 0;
  if (!defaults.setObjectForKey(*registry, kRegistryKey)) fail("a value that loaded cannot be written back");
  freedesktop::UserDefaults again(file.string(), nullptr);
  if (again.recoveredCorruptFile()) fail("a file we wrote does not load");
  if (again.objectForKey(kRegistryKey) != registry) fail("the registry does not read back the same");
  return 0;
}
