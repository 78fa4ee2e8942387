// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the program finds the images it reads at run time (tray, avatar, radar1..36).

#include <string>
#include <string_view>

namespace brackwell::program {

// The resources of the source tree, used when the program runs from the build tree.
inline constexpr std::string_view kSourceResourceDir = BRACKWELL_SOURCE_RESOURCE_DIR;

// Installed, the images lie in <prefix>/share/brackwell beside <prefix>/bin/brackwell:
// that folder, when it holds the "tray" image, else `fallback`. `executablePath` is the
// program's absolute path (QCoreApplication::applicationFilePath()).
std::string resourceDir(std::string_view executablePath, std::string_view fallback = kSourceResourceDir);

}  // namespace brackwell::program
