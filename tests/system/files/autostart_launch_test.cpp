// SPDX-License-Identifier: GPL-3.0-or-later
// The autostart entry read back by GLib, the library GNOME's session starts autostart
// entries with: for each awkward program path, `gio launch` on the entry must start the
// program at exactly that path with "--background". GLib also looks for the program that
// TryExec names and refuses the entry when it is missing, so the same paths check that
// TryExec is written in a form GLib reads back as the program. (GLib looks the program up before it
// undoes "%%", so paths with '%' are covered by the Exec-line table of the unit tests.)

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <string>

#include "platform/freedesktop/files/login_items.h"
#include "support/dbus_test.h"
#include "unit/freedesktop/files_support.h"

namespace brackwell::systemtest {
namespace {

constexpr const char* kHelper = "org.brackwell.BrackwellHelper";

// A program that writes its path and its arguments, one per line, to $OUT.
constexpr const char* kRecorder = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$OUT.part\" && mv \"$OUT.part\" \"$OUT\"\n";

class LaunchedEntry : public testing::TestWithParam<std::string> {};

TEST_P(LaunchedEntry, StartsTheProgramAtItsPath) {
  test::ScratchFolder folder;
  const std::string programFolder = folder / GetParam();
  ASSERT_EQ(::mkdir(programFolder.c_str(), 0700), 0);
  const std::string program = programFolder + "/brackwell";
  test::writeFileText(program, kRecorder);
  ASSERT_EQ(::chmod(program.c_str(), 0700), 0);

  freedesktop::LoginItems items(folder / "autostart", program);
  ASSERT_TRUE(items.setEnabled(kHelper, true));

  const std::string out = folder / "arguments";
  QProcess gio;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("OUT", QString::fromStdString(out));
  gio.setProcessEnvironment(environment);
  gio.setProcessChannelMode(QProcess::MergedChannels);
  gio.start("gio", {"launch", QString::fromStdString(items.entryPath(kHelper))});
  ASSERT_TRUE(gio.waitForFinished(30000));
  ASSERT_EQ(gio.exitCode(), 0) << gio.readAll().toStdString();

  // The launched program runs on its own; it is done when its file appears.
  ASSERT_TRUE(runUntil([&] { return test::exists(out); }, 30.0));
  EXPECT_EQ(test::fileText(out), program + "\n--background\n");
}

INSTANTIATE_TEST_SUITE_P(Paths, LaunchedEntry,
                         testing::Values("My Apps", "say \"hi\"", "back\\slash", "$HOME", "`tick`", "it's",
                                         "a;b&c|d", "(x)<y>*?#~", "tab\there"));

}  // namespace
}  // namespace brackwell::systemtest
