// SPDX-License-Identifier: GPL-3.0-or-later
// Host facts: the computer's name from a mocked hostnamed on the private system bus, the
// model from DMI fixture files, the operating system's version from os-release fixtures.

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QVariantMap>

#include <optional>
#include <string>

#include "platform/freedesktop/files/host_info.h"
#include "support/dbus_test.h"
#include "unit/freedesktop/files_support.h"

namespace brackwell::systemtest {
namespace {

using freedesktop::HostFiles;
using freedesktop::HostInfo;

// Checks what HostInfo reports about the computer: its name, its model and the version of its
// operating system. Tables of rows drive the tests, and a test body puts a row's inputs in place
// before it builds the HostInfo and compares the answer. Names come from a mocked service on the
// system bus, while models and versions come from files written into a scratch folder and handed
// over through HostFiles. An input left absent in a row means that its file is never created.
const QString kHostnamed = "org.freedesktop.hostname1";
const QString kHostnamePath = "/org/freedesktop/hostname1";

// Gives the name the tests expect when the bus yields none. gethostname() may leave a truncated
// name without a terminator, so it is offered one byte less than the zeroed buffer holds and the
// last byte stays zero. The check is an EXPECT because a fatal assertion cannot be used in a
// function that returns a value.
std::string machineHostname() {
  char buffer[HOST_NAME_MAX + 1] = {};
  EXPECT_EQ(::gethostname(buffer, sizeof buffer - 1), 0);
  return buffer;
}

// A hostnamed stand-in owning `service` with the properties given.
std::unique_ptr<MockService> hostnamed(const QString& service, const QVariantMap& properties) {
  // Only the bus name follows `service`; the object path and the interface stay hostnamed's own,
  // so a row can move the service to another name and change nothing else.
  auto mock = std::make_unique<MockService>(Bus::System, service, QStringList{service, kHostnamePath, kHostnamed});
  // The properties are in place before the mock is returned, so a HostInfo built afterwards finds
  // them at its first question.
  call(Bus::System, service, kHostnamePath, "org.freedesktop.DBus.Mock", "AddProperties", {kHostnamed, properties});
  return mock;
}

// --- the name -------------------------------------------------------------------------------

struct NameCase {
  // Becomes the end of the test's name, so it must be unique in its table and hold only letters,
  // digits and underscores.
  const char* name;
  QString service;
  QVariantMap properties;
  std::optional<std::string> expected;  // absent: the machine's own host name
};

class ComputerName : public testing::TestWithParam<NameCase> {};

TEST_P(ComputerName, IsThePrettyNameElseTheHostName) {
  // Held until the end of the test, so that the service is still there when the name is asked for.
  const auto mock = hostnamed(GetParam().service, GetParam().properties);
  const HostInfo host(connectTo(Bus::System, "host-info"), GetParam().service);
  EXPECT_EQ(host.localizedName(), GetParam().expected.value_or(machineHostname()));
}

// The rows go down the order of fallbacks: PrettyHostname, then Hostname, then the machine's own
// name. A pretty name that is blank once trimmed, or is the number 5 instead of text, counts as
// missing and gives "anna-pc". The bytes E2 80 99 in the first row are the UTF-8 form of U+2019,
// so the apostrophe must come through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Hostnamed, ComputerName,
    testing::Values(
        NameCase{"pretty_name", kHostnamed,
                 {{"PrettyHostname", QString::fromUtf8("Anna\u2019s Laptop")}, {"Hostname", "anna-pc"}},
                 "Anna\xE2\x80\x99s Laptop"},
        NameCase{"pretty_name_trimmed", kHostnamed, {{"PrettyHostname", " Studio \n"}, {"Hostname", "studio"}}, "Studio"},
        NameCase{"empty_pretty_name", kHostnamed, {{"PrettyHostname", ""}, {"Hostname", "anna-pc"}}, "anna-pc"},
        NameCase{"blank_pretty_name", kHostnamed, {{"PrettyHostname", "   "}, {"Hostname", "anna-pc"}}, "anna-pc"},
        NameCase{"pretty_name_not_text", kHostnamed, {{"PrettyHostname", 5}, {"Hostname", "anna-pc"}}, "anna-pc"},
        NameCase{"both_empty", kHostnamed, {{"PrettyHostname", ""}, {"Hostname", ""}}, std::nullopt},
        NameCase{"no_host_name_property", kHostnamed, {{"PrettyHostname", ""}}, std::nullopt},
        NameCase{"service_handed_in", "org.example.hostname1", {{"PrettyHostname", "Elsewhere"}}, "Elsewhere"}),
    [](const testing::TestParamInfo<NameCase>& row) { return std::string(row.param.name); });

TEST(ComputerName, WithoutHostnamedIsTheMachinesHostName) {
  // No mock is started here, so the question to the bus has nobody to answer it.
  const HostInfo host(connectTo(Bus::System, "host-info"), kHostnamed);
  EXPECT_EQ(host.localizedName(), machineHostname());
}

// The backend asks on the connection it was given and nowhere else.
TEST(ComputerName, IsAskedOnTheConnectionHandedIn) {
  const auto mock = hostnamed(kHostnamed, {{"PrettyHostname", "On the bus"}});
  // The mock sits on the system bus only, so a HostInfo holding the session bus must miss it.
  EXPECT_EQ(HostInfo(connectTo(Bus::Session, "host-info-session"), kHostnamed).localizedName(), machineHostname());
  // This names a connection that was never opened; the lookup has to fall back instead of failing.
  EXPECT_EQ(HostInfo(QDBusConnection("never-connected"), kHostnamed).localizedName(), machineHostname());
  // Shows that the mock was answering all along, so the two fallbacks above come from the
  // connection and not from a dead service.
  EXPECT_EQ(HostInfo(connectTo(Bus::System, "host-info"), kHostnamed).localizedName(), "On the bus");
}

// --- the model ------------------------------------------------------------------------------

struct ModelCase {
  const char* name;
  std::optional<std::string> productName;  // absent: no file
  std::optional<std::string> systemVendor;
  // absent: modelName() must give no value
  std::optional<std::string> expected;
};

class ComputerModel : public testing::TestWithParam<ModelCase> {};

TEST_P(ComputerModel, IsTheVendorAndProductFromDmi) {
  test::ScratchFolder folder;
  // The paths are only named here; a file exists once its text is written below. The list of
  // os-release files stays empty because the model does not depend on it.
  HostFiles files{folder / "product_name", folder / "sys_vendor", {}};
  if (GetParam().productName) test::writeFileText(files.productName, *GetParam().productName);
  if (GetParam().systemVendor) test::writeFileText(files.systemVendor, *GetParam().systemVendor);
  const HostInfo host(connectTo(Bus::System, "host-info"), kHostnamed, files);
  EXPECT_EQ(host.modelName(), GetParam().expected);
}

// The vendor goes in front unless the product already begins with it as a whole word in either
// case: "hp EliteBook" stays as it is, but "HPE ProLiant" from "HP" becomes "HP HPE ProLiant".
// Without a usable product there is no model, even if the vendor is known. An unusable vendor is
// merely dropped, which leaves "MS-7B86". The byte E9 before a newline is not valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Dmi, ComputerModel,
    testing::Values(
        ModelCase{"vendor_in_front", "ThinkPad X1 Carbon Gen 9\n", "LENOVO\n", "LENOVO ThinkPad X1 Carbon Gen 9"},
        ModelCase{"vendor_already_there", "HP EliteBook 840 G8\n", "HP\n", "HP EliteBook 840 G8"},
        ModelCase{"vendor_already_there_other_case", "hp EliteBook\n", "HP\n", "hp EliteBook"},
        ModelCase{"vendor_only_as_part_of_a_word", "HPE ProLiant\n", "HP\n", "HP HPE ProLiant"},
        ModelCase{"whitespace_trimmed", "  Laptop 13 \t\n", " Framework \n", "Framework Laptop 13"},
        ModelCase{"placeholder_product", "To Be Filled By O.E.M.\n", "ASRock\n", std::nullopt},
        ModelCase{"placeholder_product_other_case", "System Product Name\n", "ASUS\n", std::nullopt},
        ModelCase{"placeholder_vendor", "MS-7B86\n", "To be filled by O.E.M.\n", "MS-7B86"},
        ModelCase{"no_vendor_file", "Virtual Machine\n", std::nullopt, "Virtual Machine"},
        ModelCase{"no_product_file", std::nullopt, "LENOVO\n", std::nullopt},
        ModelCase{"empty_product", "\n", "LENOVO\n", std::nullopt},
        ModelCase{"product_not_utf8", "Caf\xE9\n", "Acme\n", std::nullopt}),
    [](const testing::TestParamInfo<ModelCase>& row) { return std::string(row.param.name); });

// --- the operating system's version ---------------------------------------------------------

struct VersionCase {
  const char* name;
  std::optional<std::string> etc;  // /etc/os-release; absent: no file
  std::optional<std::string> usrLib;
  // A part that the version text does not supply is expected as 0.
  long major, minor, patch;
};

class SystemVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(SystemVersion, ComesFromVersionIdOfTheFirstOsReleaseFile) {
  test::ScratchFolder folder;
  // The order of this list is the order of precedence, and the indexes used below rely on it: 0 is
  // the file under /etc, 1 the one under /usr/lib.
  HostFiles files{folder / "product_name", folder / "sys_vendor", {folder / "etc-os-release", folder / "usr-os-release"}};
  if (GetParam().etc) test::writeFileText(files.osRelease[0], *GetParam().etc);
  if (GetParam().usrLib) test::writeFileText(files.osRelease[1], *GetParam().usrLib);
  const OperatingSystemVersion version =
      HostInfo(connectTo(Bus::System, "host-info"), kHostnamed, files).operatingSystemVersion();
  EXPECT_EQ(version.majorVersion, GetParam().major);
  EXPECT_EQ(version.minorVersion, GetParam().minor);
  EXPECT_EQ(version.patchVersion, GetParam().patch);
}

// "22.04" gives 22, 4, 0: the parts are read as numbers, so the leading zero goes. VERSION must
// not be taken for VERSION_ID, hence 12 and not 11 in the row that has both. The first file that
// exists decides alone: "ID=arch" in the first gives 0, 0, 0 although the second holds 24.04.
INSTANTIATE_TEST_SUITE_P(
    OsRelease, SystemVersion,
    testing::Values(
        VersionCase{"major_only", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", std::nullopt, 12, 0, 0},
        VersionCase{"major_and_minor", "VERSION=\"22.04.3 LTS\"\nVERSION_ID=\"22.04\"\n", std::nullopt, 22, 4, 0},
        VersionCase{"three_parts", "VERSION_ID=\"8.6.1\"\n", std::nullopt, 8, 6, 1},
        VersionCase{"unquoted", "VERSION_ID=39\n", std::nullopt, 39, 0, 0},
        VersionCase{"single_quotes", "VERSION_ID='15.5'\n", std::nullopt, 15, 5, 0},
        VersionCase{"version_line_first", "VERSION=\"11 (bullseye)\"\nVERSION_ID=\"12\"\n", std::nullopt, 12, 0, 0},
        VersionCase{"not_a_number", "VERSION_ID=\"rolling\"\n", std::nullopt, 0, 0, 0},
        VersionCase{"numbers_then_text", "VERSION_ID=\"2024.1.0-beta\"\n", std::nullopt, 2024, 1, 0},
        VersionCase{"only_usr_lib", std::nullopt, "VERSION_ID=\"24.04\"\n", 24, 4, 0},
        VersionCase{"etc_wins_even_without_a_version", "ID=arch\n", "VERSION_ID=\"24.04\"\n", 0, 0, 0},
        VersionCase{"neither_file", std::nullopt, std::nullopt, 0, 0, 0}),
    [](const testing::TestParamInfo<VersionCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace brackwell::systemtest
