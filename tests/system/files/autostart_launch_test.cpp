// The autostart entry read back by GLib, the library GNOME's session starts autostart
// entries with: for each awkward program path, `gio launch` on the entry must start the
// program at exactly that path with "--background", and once the program is gone the
// entry's TryExec makes GLib skip it instead of starting a missing program. (GLib looks the program up before it
// undoes "%%", so paths with '%' are covered by the Exec-line table of the unit tests.)

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <string>

#include "platform/freedesktop/login_items.h"
#include "support/dbus_test.h"
#include "unit/freedesktop/files_support.h"

namespace brackwell::systemtest {
namespace {

constexpr const char* kHelper = "org.brackwell.BrackwellHelper";

// A program that writes its path and its arguments, one per line, to $OUT.
constexpr const char* kRecorder = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$OUT.part\" && mv \"$OUT.part\" \"$OUT\"\n";

// `gio launch ENTRY` with $OUT set; its exit status and what it printed.
struct Launch {
  int status = -1;
  std::string output;
};
Launch gioLaunch(const std::string& entry, const std::string& out) {
  QProcess gio;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("OUT", QString::fromStdString(out));
  gio.setProcessEnvironment(environment);
  gio.setProcessChannelMode(QProcess::MergedChannels);
  gio.start("gio", {"launch", QString::fromStdString(entry)});
  if (!gio.waitForFinished(30000)) return {};
  return {gio.exitCode(), gio.readAll().toStdString()};
}

class LaunchedEntry : public testing::TestWithParam<std::string> {};

TEST_P(LaunchedEntry, StartsTheProgramAtItsPathAndIsSkippedOnceItIsGone) {
  test::ScratchFolder folder;
  const std::string programFolder = folder / GetParam();
  ASSERT_EQ(::mkdir(programFolder.c_str(), 0700), 0);
  const std::string program = programFolder + "/brackwell";
  test::writeFileText(program, kRecorder);
  ASSERT_EQ(::chmod(program.c_str(), 0700), 0);

  freedesktop::LoginItems items(folder / "autostart", program);
  ASSERT_TRUE(items.setEnabled(kHelper, true));

  const std::string out = folder / "arguments";
  const Launch launch = gioLaunch(items.entryPath(kHelper), out);
  ASSERT_EQ(launch.status, 0) << launch.output;

  // The launched program runs on its own; it is done when its file appears.
  ASSERT_TRUE(runUntil([&] { return test::exists(out); }, 30.0));
  EXPECT_EQ(test::fileText(out), program + "\n--background\n");

  // The package removed: GLib reads TryExec, finds no program and does not load the entry
  // (g_desktop_app_info_load_from_keyfile), so nothing is started.
  ASSERT_EQ(::unlink(program.c_str()), 0);
  ASSERT_EQ(::unlink(out.c_str()), 0);
  const Launch gone = gioLaunch(items.entryPath(kHelper), out);
  EXPECT_NE(gone.status, 0) << gone.output;
  EXPECT_FALSE(test::exists(out));
}

INSTANTIATE_TEST_SUITE_P(Paths, LaunchedEntry,
                         testing::Values("My Apps", "say \"hi\"", "back\\slash", "$HOME", "`tick`", "it's",
                                         "a;b&c|d", "(x)<y>*?#~", "tab\there"));

}  // namespace
}  // namespace brackwell::systemtest
