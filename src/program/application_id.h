// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop program's one application ID. It names the .desktop entry and the icon, the
// D-Bus name that keeps one instance per user, the notifications' sender and, by
// default, the autostart entry (the helper identifier). The build sets it once, in
// CMakeLists.txt.

#include <string_view>

namespace brackwell::program {

inline constexpr std::string_view kApplicationId = BRACKWELL_APPLICATION_ID;

// The program's name as people read it: the notifications' sender, the tray item's title.
inline constexpr const char* kApplicationName = "Brackwell";

// The running instance's object and interface on the session bus.
inline constexpr std::string_view kInstanceObjectPath = "/org/brackwell/Brackwell";
inline constexpr std::string_view kInstanceInterface = BRACKWELL_APPLICATION_ID;

}  // namespace brackwell::program
