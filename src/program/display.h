// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether the program has somewhere to show its windows. Qt ends a program that it cannot
// connect to a display with an abort; the program asks first and says what is missing.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brackwell::program {

// Reads an environment variable; empty when it is unset.
using EnvironmentReader = std::function<std::string(const char* name)>;

// The platform named by Qt's own "-platform NAME" (or "--platform NAME") option in argv,
// or empty.
std::string platformOption(int argc, const char* const* argv);

// Why no window can be shown, as one sentence for standard error; nothing when a display
// is there. The platform is `platformOption` when given, else $QT_QPA_PLATFORM: a list of
// names separated by ';' that Qt tries in turn, each maybe followed by ":options". "xcb"
// needs $DISPLAY and "wayland..." needs $WAYLAND_DISPLAY; any other (offscreen, eglfs,
// linuxfb, vnc, minimal) draws without either. With no platform named, Qt takes the
// desktop's: $WAYLAND_DISPLAY or $DISPLAY must be set.
std::optional<std::string> missingDisplay(const EnvironmentReader& environment, std::string_view platformOption = {});

// The process environment.
std::string processEnvironment(const char* name);

}  // namespace brackwell::program
