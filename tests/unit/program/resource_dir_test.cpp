// SPDX-License-Identifier: GPL-3.0-or-later
// Where the program reads its images: installed beside the program, or the source tree's.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "program/resource_dir.h"
#include "unit/freedesktop/files_support.h"

namespace brackwell::program {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST(ResourceDir, InstalledImagesBesideTheProgramWin) {
  test::ScratchFolder root;
  const fs::path prefix = fs::path(root.path()) / "usr";
  touch(prefix / "share" / "brackwell" / "tray.png");
  EXPECT_EQ(resourceDir((prefix / "bin" / "brackwell").string(), "/fallback"), (prefix / "share" / "brackwell").string());
}

TEST(ResourceDir, WithoutInstalledImagesTheFallbackIsUsed) {
  test::ScratchFolder root;
  const fs::path build = fs::path(root.path()) / "build";
  // A share/brackwell folder without the tray image is not an installation.
  fs::create_directories(build / "share" / "brackwell");
  EXPECT_EQ(resourceDir((build / "bin" / "brackwell").string(), "/fallback"), "/fallback");
  EXPECT_EQ(resourceDir("brackwell", "/fallback"), "/fallback");
  EXPECT_EQ(resourceDir("", "/fallback"), "/fallback");
}

TEST(ResourceDir, TheBuildTreeFindsTheSourceImages) {
  const std::string dir = resourceDir(BRACKWELL_BIN_DIR "/brackwell");
  EXPECT_EQ(dir, std::string(kSourceResourceDir));
  for (const char* image : {"tray.png", "avatar.png", "radar1.png", "radar36.png"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::path(dir) / image)) << image;
  }
}

}  // namespace
}  // namespace brackwell::program
