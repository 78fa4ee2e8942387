// SPDX-License-Identifier: GPL-3.0-or-later
// The paired-device registry on the simulated user defaults and keychain.

#include <gtest/gtest.h>

#include "unit/vault/sim_platform.h"

namespace brackwell {
namespace {

constexpr std::string_view kVendorA = "0A1B2C3D-0000-4000-8000-00000000000A";
constexpr std::string_view kVendorB = "0A1B2C3D-0000-4000-8000-00000000000B";
constexpr std::string_view kVendorC = "0A1B2C3D-0000-4000-8000-00000000000C";
constexpr std::string_view kPhone1 = "5E1F0D4C-7A2B-4C3D-9E8F-112233445566";
constexpr std::string_view kPhone2 = "6F2A1E5D-8B3C-4D4E-AF90-223344556677";
constexpr std::string_view kPhone3Lower = "7a3b2f6e-9c4d-4e5f-b0a1-334455667788";

plist::Value entry(std::string_view uuid, std::string_view name) {
  return plist::Value(plist::Array{plist::Value(std::string(uuid)), plist::Value(std::string(name))});
}

class RegistryTest : public testing::VaultTest {
 protected:
  std::optional<plist::Value> table() const { return defaults.objectForKey(kRegistryKey); }
  void setTable(plist::Value value) { defaults.setObjectForKey(value, kRegistryKey); }
};

TEST_F(RegistryTest, WithNoTableEveryReadingAnswersEmpty) {
  EXPECT_EQ(utils().amountOfPairedDevices(), 0);
  EXPECT_FALSE(utils().hasPairedDevices());
  EXPECT_TRUE(utils().getPairedDevicesArray().empty());
  EXPECT_TRUE(utils().getPairedDevicesUUIDArray().empty());
  EXPECT_TRUE(utils().getPairedDevicesUUIDStringArray().empty());
  EXPECT_FALSE(utils().isPairedDeviceStored(kVendorA));
  EXPECT_FALSE(utils().isPairedDeviceStored(""));
  EXPECT_FALSE(utils().UUIDtoString(bt::UUID::fromConstant(kPhone1)).has_value());
  EXPECT_EQ(defaults.writeCount(), 0u);
}

TEST_F(RegistryTest, StoringAPhoneWritesExactlyItsEntry) {
  utils().storePairedDevice(kVendorA, kPhone1, "Ada's phone");
  EXPECT_EQ(table(), plist::Value(plist::Dictionary{{std::string(kVendorA), entry(kPhone1, "Ada's phone")}}));
  EXPECT_TRUE(utils().isPairedDeviceStored(kVendorA));
  EXPECT_FALSE(utils().isPairedDeviceStored(kVendorB));
  EXPECT_FALSE(utils().isPairedDeviceStored(kPhone1));  // keyed by vendor, not by random UUID
  EXPECT_TRUE(utils().hasPairedDevices());
  EXPECT_EQ(utils().amountOfPairedDevices(), 1);
  EXPECT_EQ(utils().getPairedDevicesArray(), std::vector<Device>{Device(std::string(kPhone1), "Ada's phone")});
}

TEST_F(RegistryTest, ASecondPhoneWithTheSameVendorKeepsTheFirstAndWritesNothing) {
  utils().storePairedDevice(kVendorA, kPhone1, "first");
  const std::size_t writes = defaults.writeCount();
  utils().storePairedDevice(kVendorA, kPhone2, "second");
  EXPECT_EQ(defaults.writeCount(), writes);
  EXPECT_EQ(utils().getPairedDevicesArray(), std::vector<Device>{Device(std::string(kPhone1), "first")});
}

TEST_F(RegistryTest, TextsAreStoredExactlyAsGiven) {
  utils().storePairedDevice(kVendorA, kPhone3Lower, "  n\xC3\xA4me with spaces  ");
  const std::vector<Device> devices = utils().getPairedDevicesArray();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].deviceUUID(), kPhone3Lower);
  EXPECT_EQ(devices[0].name(), "  n\xC3\xA4me with spaces  ");
}

TEST_F(RegistryTest, TheThreeListsAgreePositionByPosition) {
  utils().storePairedDevice(kVendorC, kPhone1, "one");
  utils().storePairedDevice(kVendorA, kPhone3Lower, "three");
  utils().storePairedDevice(kVendorB, kPhone2, "two");
  const std::vector<Device> devices = utils().getPairedDevicesArray();
  const std::vector<bt::UUID> uuids = utils().getPairedDevicesUUIDArray();
  const std::vector<std::string> texts = utils().getPairedDevicesUUIDStringArray();
  ASSERT_EQ(devices.size(), 3u);
  ASSERT_EQ(uuids.size(), 3u);
  ASSERT_EQ(texts.size(), 3u);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    EXPECT_EQ(texts[i], devices[i].deviceUUID());
    EXPECT_EQ(uuids[i], bt::UUID::fromConstant(devices[i].deviceUUID()));
  }
  EXPECT_EQ(utils().getPairedDevicesArray(), devices);  // the same order every time
}

TEST_F(RegistryTest, UuidToStringMatchesByValueAndReturnsTheStoredText) {
  utils().storePairedDevice(kVendorA, kPhone1, "upper");
  utils().storePairedDevice(kVendorB, kPhone3Lower, "lower");
  // The stack reports the value; its text form is upper case.
  const bt::UUID reported = bt::UUID::fromConstant(kPhone3Lower);
  ASSERT_NE(reported.UUIDString(), kPhone3Lower);
  EXPECT_EQ(utils().UUIDtoString(reported), std::optional<std::string>(kPhone3Lower));
  EXPECT_EQ(utils().UUIDtoString(bt::UUID::fromConstant(kPhone1)), std::optional<std::string>(kPhone1));
  EXPECT_FALSE(utils().UUIDtoString(bt::UUID::fromConstant(kPhone2)).has_value());
}

TEST_F(RegistryTest, RemovingTakesEveryEntryWithThatUuidAndItsKeychainItem) {
  utils().storePairedDevice(kVendorA, kPhone1, "a");
  utils().storePairedDevice(kVendorB, kPhone1, "b");
  utils().storePairedDevice(kVendorC, kPhone2, "c");
  ASSERT_TRUE(utils().storeInKeychain("perDeviceKey111", kPhone1).ok());
  ASSERT_TRUE(utils().storeInKeychain("perDeviceKey222", kPhone2).ok());
  ASSERT_TRUE(utils().storeInKeychain("localCopyKey333", "defaultKey").ok());
  ASSERT_TRUE(utils().storeInKeychain("ZW52ZWxvcGU=", "defaultPass").ok());

  utils().removePairedDevice(kPhone1);

  EXPECT_EQ(utils().getPairedDevicesArray(), std::vector<Device>{Device(std::string(kPhone2), "c")});
  EXPECT_FALSE(keychain.contains(kKeychainService, kPhone1));
  EXPECT_TRUE(keychain.contains(kKeychainService, kPhone2));
  EXPECT_TRUE(keychain.contains(kKeychainService, "defaultKey"));
  EXPECT_TRUE(keychain.contains(kKeychainService, "defaultPass"));
}

TEST_F(RegistryTest, RemovalComparesTextsExactly) {
  utils().storePairedDevice(kVendorA, kPhone3Lower, "lower");
  const std::string upper = bt::UUID::fromConstant(kPhone3Lower).UUIDString();
  utils().removePairedDevice(upper);
  EXPECT_EQ(utils().amountOfPairedDevices(), 1);
  utils().removePairedDevice(kPhone3Lower);
  EXPECT_EQ(utils().amountOfPairedDevices(), 0);
}

TEST_F(RegistryTest, RemovingAnUnknownUuidStillWritesAndDeletes) {
  utils().removePairedDevice(kPhone1);
  EXPECT_EQ(table(), plist::Value(plist::Dictionary{}));
  EXPECT_EQ(defaults.writeCount(), 1u);

  utils().storePairedDevice(kVendorA, kPhone1, "a");
  const auto before = table();
  ASSERT_TRUE(utils().storeInKeychain("orphanKey000000", kPhone2).ok());
  const std::size_t writes = defaults.writeCount();
  utils().removePairedDevice(kPhone2);
  EXPECT_EQ(table(), before);
  EXPECT_EQ(defaults.writeCount(), writes + 1);
  EXPECT_FALSE(keychain.contains(kKeychainService, kPhone2));
}

TEST_F(RegistryTest, ATableOfAnotherTypeReadsAsNoTable) {
  for (const plist::Value& stored :
       {plist::Value("not a table"), plist::Value(42), plist::Value(plist::Array{entry(kPhone1, "x")})}) {
    setTable(stored);
    EXPECT_EQ(utils().amountOfPairedDevices(), 0);
    EXPECT_FALSE(utils().hasPairedDevices());
    EXPECT_TRUE(utils().getPairedDevicesArray().empty());
    EXPECT_FALSE(utils().isPairedDeviceStored(kVendorA));
  }
  // Pairing then starts a proper table.
  utils().storePairedDevice(kVendorA, kPhone1, "a");
  EXPECT_EQ(table(), plist::Value(plist::Dictionary{{std::string(kVendorA), entry(kPhone1, "a")}}));
}

// Entries of another shape are left out of every answer, and every write keeps them.
class MalformedRegistryTest : public RegistryTest {
 protected:
  void SetUp() override {
    setTable(plist::Value(plist::Dictionary{
        {"bad-1 not an array", plist::Value("5E1F0D4C-7A2B-4C3D-9E8F-112233445566")},
        {"bad-2 one element", plist::Value(plist::Array{plist::Value(std::string(kPhone2))})},
        {"bad-3 three elements", plist::Value(plist::Array{plist::Value(std::string(kPhone2)), plist::Value("n"),
                                                           plist::Value("extra")})},
        {"bad-4 name not text", plist::Value(plist::Array{plist::Value(std::string(kPhone2)), plist::Value(7)})},
        {"bad-5 uuid not text", plist::Value(plist::Array{plist::Value(Bytes{1, 2}), plist::Value("n")})},
        {"bad-6 uuid does not parse", entry("not-a-uuid", "n")},
        {std::string(kVendorA), entry(kPhone1, "good")},
    }));
    original = *table();
  }
  const plist::Dictionary& stored() const { return *original.get<plist::Dictionary>(); }
  plist::Value original;
};

TEST_F(MalformedRegistryTest, ReadingSkipsTheMalformedEntries) {
  EXPECT_EQ(utils().amountOfPairedDevices(), 1);
  EXPECT_TRUE(utils().hasPairedDevices());
  EXPECT_EQ(utils().getPairedDevicesArray(), std::vector<Device>{Device(std::string(kPhone1), "good")});
  EXPECT_EQ(utils().getPairedDevicesUUIDArray(), std::vector<bt::UUID>{bt::UUID::fromConstant(kPhone1)});
  EXPECT_EQ(utils().getPairedDevicesUUIDStringArray(), std::vector<std::string>{std::string(kPhone1)});
  EXPECT_EQ(utils().UUIDtoString(bt::UUID::fromConstant(kPhone1)), std::optional<std::string>(kPhone1));
  EXPECT_FALSE(utils().UUIDtoString(bt::UUID::fromConstant(kPhone2)).has_value());
  EXPECT_TRUE(utils().isPairedDeviceStored(kVendorA));
  EXPECT_FALSE(utils().isPairedDeviceStored("bad-3 three elements"));
}

TEST_F(MalformedRegistryTest, StoringAndRemovingKeepTheMalformedEntries) {
  utils().storePairedDevice(kVendorB, kPhone2, "new");
  plist::Dictionary expected = stored();
  expected.emplace(std::string(kVendorB), entry(kPhone2, "new"));
  EXPECT_EQ(table(), plist::Value(expected));

  utils().removePairedDevice(kPhone2);  // only the well-formed entry holding that text goes
  expected.erase(std::string(kVendorB));
  EXPECT_EQ(table(), plist::Value(expected));

  utils().removePairedDevice(kPhone1);
  expected.erase(std::string(kVendorA));
  EXPECT_EQ(table(), plist::Value(expected));
  EXPECT_EQ(utils().amountOfPairedDevices(), 0);
}

TEST_F(MalformedRegistryTest, PairingAgainReplacesAnUnreadableEntryOfTheSameVendor) {
  // An unreadable entry must not lock its phone out for good: it is not reported as
  // paired, so the phone can pair again, and the new entry takes its place.
  EXPECT_FALSE(utils().isPairedDeviceStored("bad-4 name not text"));
  utils().storePairedDevice("bad-4 name not text", kPhone2, "repaired");
  plist::Dictionary expected = stored();
  expected.insert_or_assign("bad-4 name not text", entry(kPhone2, "repaired"));
  EXPECT_EQ(table(), plist::Value(expected));
  EXPECT_TRUE(utils().isPairedDeviceStored("bad-4 name not text"));
  EXPECT_EQ(utils().amountOfPairedDevices(), 2);
}

TEST_F(MalformedRegistryTest, AnUnparsableUuidTextCanStillBeRemovedByItsExactText) {
  utils().removePairedDevice("not-a-uuid");
  plist::Dictionary expected = stored();
  expected.erase("bad-6 uuid does not parse");
  EXPECT_EQ(table(), plist::Value(expected));
}

TEST_F(RegistryTest, WithoutUserDefaultsTheRegistryIsEmptyAndWritesNothing) {
  platform.userDefaults = nullptr;
  utils().storePairedDevice(kVendorA, kPhone1, "a");
  utils().removePairedDevice(kPhone1);
  EXPECT_EQ(utils().amountOfPairedDevices(), 0);
  EXPECT_FALSE(utils().isPairedDeviceStored(kVendorA));
}

}  // namespace
}  // namespace brackwell
