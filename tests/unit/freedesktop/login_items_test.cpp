// SPDX-License-Identifier: GPL-3.0-or-later
// The autostart entry: enabling writes it, disabling removes it, an entry that says
// Hidden=true or X-GNOME-Autostart-enabled=false is off, and the program path is quoted
// in the Exec line so that any path starts the same program.

#include <gtest/gtest.h>

#include <string>

#include "files_support.h"
#include "platform/freedesktop/files/login_items.h"

namespace brackwell {
namespace {

using freedesktop::LoginItems;
using test::fileText;
using test::ScratchFolder;
using test::writeFileText;

constexpr const char* kHelper = "org.brackwell.BrackwellHelper";

TEST(AutostartEntry, EnablingWritesTheEntryAndDisablingRemovesIt) {
  ScratchFolder folder;
  const std::string autostart = folder / "config/autostart";
  LoginItems items(autostart, "/usr/bin/brackwell");
  EXPECT_FALSE(items.isEnabled(kHelper));

  ASSERT_TRUE(items.setEnabled(kHelper, true));
  const std::string path = autostart + "/" + kHelper + ".desktop";
  EXPECT_EQ(items.entryPath(kHelper), path);
  EXPECT_EQ(fileText(path), "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=Brackwell\n"
                            "TryExec=/usr/bin/brackwell\n"
                            "Exec=/usr/bin/brackwell --background\n"
                            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_TRUE(items.isEnabled(kHelper));
  EXPECT_EQ(test::listing(autostart), std::string(kHelper) + ".desktop\n");

  ASSERT_TRUE(items.setEnabled(kHelper, false));
  EXPECT_FALSE(test::exists(path));
  EXPECT_FALSE(items.isEnabled(kHelper));
  EXPECT_TRUE(items.setEnabled(kHelper, false));
}

TEST(AutostartEntry, EnablingReplacesAnEntryThatTurnedTheHelperOff) {
  ScratchFolder folder;
  LoginItems items(folder.path(), "/usr/bin/brackwell");
  writeFileText(items.entryPath(kHelper), "[Desktop Entry]\nType=Application\nExec=/old\nHidden=true\n");
  ASSERT_FALSE(items.isEnabled(kHelper));
  ASSERT_TRUE(items.setEnabled(kHelper, true));
  EXPECT_TRUE(items.isEnabled(kHelper));
  EXPECT_EQ(fileText(items.entryPath(kHelper)), items.entryText());
}

// --- entries found on disk --------------------------------------------------------------

struct EntryCase {
  const char* name;
  std::string text;
  bool enabled;
};

class FoundEntry : public testing::TestWithParam<EntryCase> {};

TEST_P(FoundEntry, IsEnabledUnlessItsGroupTurnsItOff) {
  ScratchFolder folder;
  LoginItems items(folder.path(), "/usr/bin/brackwell");
  writeFileText(items.entryPath(kHelper), GetParam().text);
  EXPECT_EQ(items.isEnabled(kHelper), GetParam().enabled);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FoundEntry,
    testing::Values(
        EntryCase{"plain", "[Desktop Entry]\nType=Application\nExec=/x\n", true},
        EntryCase{"hidden", "[Desktop Entry]\nExec=/x\nHidden=true\n", false},
        EntryCase{"gnome_disabled", "[Desktop Entry]\nExec=/x\nX-GNOME-Autostart-enabled=false\n", false},
        EntryCase{"spaces_around_the_equals_sign", "[Desktop Entry]\nHidden = true\n", false},
        EntryCase{"windows_line_ends", "[Desktop Entry]\r\nExec=/x\r\nHidden=true\r\n", false},
        EntryCase{"not_hidden", "[Desktop Entry]\nHidden=false\n", true},
        EntryCase{"gnome_enabled", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
        EntryCase{"hidden_in_another_group", "[Desktop Entry]\nExec=/x\n[Desktop Action Quit]\nHidden=true\n", true},
        EntryCase{"hidden_after_another_group", "[Desktop Action Quit]\nExec=/q\n[Desktop Entry]\nHidden=true\n", false},
        EntryCase{"localized_key", "[Desktop Entry]\nHidden[de]=true\n", true},
        EntryCase{"comment", "[Desktop Entry]\n# Hidden=true\n", true},
        EntryCase{"other_value_text", "[Desktop Entry]\nHidden=True\n", true}),
    [](const testing::TestParamInfo<EntryCase>& row) { return std::string(row.param.name); });

// --- identifiers that name no file in the folder ------------------------------------------

class BadIdentifier : public testing::TestWithParam<std::string> {};

TEST_P(BadIdentifier, IsRefusedAndWritesNothing) {
  ScratchFolder folder;
  const std::string autostart = folder / "autostart";
  ASSERT_EQ(::mkdir(autostart.c_str(), 0700), 0);
  writeFileText(folder / "x.desktop", "[Desktop Entry]\nExec=/x\n");
  LoginItems items(autostart, "/usr/bin/brackwell");
  EXPECT_FALSE(items.setEnabled(GetParam(), true));
  EXPECT_FALSE(items.setEnabled(GetParam(), false));
  EXPECT_FALSE(items.isEnabled(GetParam()));
  EXPECT_EQ(test::listing(autostart), "");
  EXPECT_TRUE(test::exists(folder / "x.desktop"));
}

INSTANTIATE_TEST_SUITE_P(Identifiers, BadIdentifier, testing::Values("", "../x", "a/b", ".hidden"));

// --- the Exec line ------------------------------------------------------------------------

struct ExecCase {
  const char* name;
  std::string programPath;
  std::string execLine;  // as it stands in the file
  std::string tryExecLine = {};  // "TryExec=" and the path, when only Exec quotes it
};

class ExecLine : public testing::TestWithParam<ExecCase> {};

TEST_P(ExecLine, QuotesTheProgramPath) {
  ScratchFolder folder;
  LoginItems items(folder.path(), GetParam().programPath);
  ASSERT_TRUE(items.setEnabled(kHelper, true));
  const std::string text = fileText(items.entryPath(kHelper)).value_or("");
  EXPECT_NE(text.find("\n" + GetParam().execLine + "\n"), std::string::npos) << text;
  // TryExec names the same program, with the string escapes only: no quotes, no "%%".
  const std::string tryExec =
      GetParam().tryExecLine.empty() ? "TryExec=" + GetParam().programPath : GetParam().tryExecLine;
  EXPECT_NE(text.find("\n" + tryExec + "\n"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExecLine,
    testing::Values(
        ExecCase{"plain", "/usr/bin/brackwell", "Exec=/usr/bin/brackwell --background"},
        ExecCase{"space", "/opt/My Apps/brackwell", R"(Exec="/opt/My Apps/brackwell" --background)"},
        ExecCase{"percent", "/opt/100%/brackwell", "Exec=/opt/100%%/brackwell --background"},
        ExecCase{"percent_and_space", "/opt/a b%u/x", R"(Exec="/opt/a b%%u/x" --background)"},
        // Inside quotes '"' takes a backslash, which the string escapes double again.
        ExecCase{"double_quote", R"(/opt/say "hi"/b)", R"(Exec="/opt/say \\"hi\\"/b" --background)"},
        ExecCase{"backslash", R"(/opt/back\slash/b)", R"(Exec="/opt/back\\\\slash/b" --background)",
                 R"(TryExec=/opt/back\\slash/b)"},
        ExecCase{"dollar", "/opt/$HOME/b", R"(Exec="/opt/\\$HOME/b" --background)"},
        ExecCase{"backtick", "/opt/`x`/b", R"(Exec="/opt/\\`x\\`/b" --background)"},
        ExecCase{"single_quote", "/opt/it's/b", R"(Exec="/opt/it's/b" --background)"},
        ExecCase{"tilde_and_hash", "/opt/~a#b/c", R"(Exec="/opt/~a#b/c" --background)"},
        ExecCase{"tab", "/opt/a\tb/c", R"(Exec="/opt/a\tb/c" --background)", R"(TryExec=/opt/a\tb/c)"},
        ExecCase{"line_feed", "/opt/a\nb/c", R"(Exec="/opt/a\nb/c" --background)", R"(TryExec=/opt/a\nb/c)"}),
    [](const testing::TestParamInfo<ExecCase>& row) { return std::string(row.param.name); });

TEST(ExecLine, RefusesAProgramPathThatNoExecLineCanHold) {
  ScratchFolder folder;
  for (const std::string& path : {std::string("/opt/a=b/brackwell"), std::string()}) {
    LoginItems items(folder.path(), path);
    EXPECT_FALSE(items.setEnabled(kHelper, true)) << path;
    EXPECT_FALSE(test::exists(items.entryPath(kHelper))) << path;
  }
}

}  // namespace
}  // namespace brackwell
