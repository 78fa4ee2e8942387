// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/display.h"

#include <cstdlib>
#include <vector>

namespace brackwell::program {
namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

constexpr std::string_view kAdvice = ": run it in a desktop session, or pair from a terminal with --pair.";

}  // namespace

std::string platformOption(int argc, const char* const* argv) {
  std::string platform;
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == nullptr || argv[i + 1] == nullptr) continue;
    const std::string_view arg = argv[i];
    if (arg == "-platform" || arg == "--platform") platform = argv[i + 1];
  }
  return platform;
}

std::optional<std::string> missingDisplay(const EnvironmentReader& environment, std::string_view platformOption) {
  const std::string x11 = environment("DISPLAY");
  const std::string wayland = environment("WAYLAND_DISPLAY");
  const std::string variable = environment("QT_QPA_PLATFORM");
  const std::string_view platforms = !platformOption.empty() ? platformOption : std::string_view(variable);

  bool needsX11 = false;
  bool needsWayland = false;
  for (const std::string_view entry : split(platforms, ';')) {
    const std::string_view name = entry.substr(0, entry.find(':'));
    if (name.empty()) continue;
    if (name == "xcb") {
      if (!x11.empty()) return std::nullopt;
      needsX11 = true;
    } else if (name.starts_with("wayland")) {
      if (!wayland.empty()) return std::nullopt;
      needsWayland = true;
    } else {
      return std::nullopt;  // draws without a desktop's display
    }
  }
  if (!needsX11 && !needsWayland) {
    // No platform named: Qt takes the desktop session's.
    if (!x11.empty() || !wayland.empty()) return std::nullopt;
    return "brackwell: no display to show its windows on (neither WAYLAND_DISPLAY nor DISPLAY is set)" +
           std::string(kAdvice);
  }
  const std::string needed = needsX11 && needsWayland ? "DISPLAY or WAYLAND_DISPLAY, neither of which is set"
                             : needsWayland          ? "WAYLAND_DISPLAY, which is not set"
                                                     : "DISPLAY, which is not set";
  return "brackwell: no display to show its windows on (the Qt platform \"" + std::string(platforms) + "\" needs " +
         needed + ")" + std::string(kAdvice);
}

std::string processEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace brackwell::program
