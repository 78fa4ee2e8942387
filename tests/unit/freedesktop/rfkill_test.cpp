// SPDX-License-Identifier: GPL-3.0-or-later
// rfkill as the kernel shows it (Documentation/ABI/stable/sysfs-class-rfkill), in a folder
// of the test's own: which block holds Bluetooth, and the event that lifts a soft block.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "platform/freedesktop/bluez/core/rfkill.h"

namespace brackwell::freedesktop {
namespace {

struct Switch {
  const char* type;
  bool soft;
  bool hard;
};

struct BlockRow {
  const char* name;
  std::vector<Switch> switches;
  RfkillBlock block;
};

void PrintTo(const BlockRow& row, std::ostream* out) { *out << row.name; }

class RfkillBlocks : public ::testing::TestWithParam<BlockRow> {};

TEST_P(RfkillBlocks, AreReadFromTheBluetoothSwitchesOnly) {
  QTemporaryDir dir;
  int index = 0;
  for (const Switch& s : GetParam().switches) {
    const QString folder = dir.filePath(QStringLiteral("rfkill%1").arg(index++));
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto write = [&](const char* name, const QByteArray& text) {
      QFile file(folder + "/" + name);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(text);
    };
    write("type", QByteArray(s.type) + "\n");
    write("soft", s.soft ? "1\n" : "0\n");
    write("hard", s.hard ? "1\n" : "0\n");
  }
  EXPECT_EQ(bluetoothBlock({dir.path(), dir.filePath("rfkill")}), GetParam().block);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, RfkillBlocks,
    ::testing::Values(BlockRow{"NoSwitches", {}, RfkillBlock::None},
                      BlockRow{"BluetoothFree", {{"bluetooth", false, false}}, RfkillBlock::None},
                      // Airplane mode on the wireless LAN only: Bluetooth is free.
                      BlockRow{"OtherRadioBlocked", {{"wlan", true, true}, {"bluetooth", false, false}}, RfkillBlock::None},
                      BlockRow{"Soft", {{"wlan", false, false}, {"bluetooth", true, false}}, RfkillBlock::Soft},
                      BlockRow{"Hard", {{"bluetooth", false, true}}, RfkillBlock::Hard},
                      // A hardware switch wins over a soft block, whichever switch holds which.
                      BlockRow{"HardBeatsSoft", {{"bluetooth", true, false}, {"bluetooth", false, true}}, RfkillBlock::Hard},
                      BlockRow{"BothOnOne", {{"bluetooth", true, true}}, RfkillBlock::Hard}),
    [](const ::testing::TestParamInfo<BlockRow>& row) { return std::string(row.param.name); });

TEST(RfkillSoftBlock, IsLiftedWithOneChangeAllEventForBluetoothWhereTheDeviceCanBeWritten) {
  QTemporaryDir dir;
  const RfkillPaths paths{dir.filePath("class"), dir.filePath("rfkill")};
  // No device this user may open: nothing to offer, and nothing lifted.
  EXPECT_FALSE(mayLiftSoftBlock(paths));
  const auto refused = liftBluetoothSoftBlock(paths);
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->find("rfkill"), std::string::npos) << *refused;

  {
    QFile device(paths.device);
    ASSERT_TRUE(device.open(QIODevice::WriteOnly));
  }
  EXPECT_TRUE(mayLiftSoftBlock(paths));
  EXPECT_EQ(liftBluetoothSoftBlock(paths), std::nullopt);
  QFile device(paths.device);
  ASSERT_TRUE(device.open(QIODevice::ReadOnly));
  // struct rfkill_event: idx 0 (ignored for a change of all), type 2 (Bluetooth),
  // op 3 (change all), soft 0, hard 0.
  EXPECT_EQ(device.readAll().toHex(), QByteArray("0000000002030000"));
}

}  // namespace
}  // namespace brackwell::freedesktop
