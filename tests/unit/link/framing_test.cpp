// SPDX-License-Identifier: GPL-3.0-or-later
// The value handler's framing: which values are tags on which characteristic, what is
// appended, what empties the receive buffer; and the chunked sender's cutting.

#include <gtest/gtest.h>

#include "app/app_delegate.h"
#include "support/fake_bt.h"

namespace brackwell {
namespace {

using testing::FakeCharacteristic;

const bt::UUID kSetupCharacteristic = bt::UUID::fromConstant(LinkState::SETUP_CHARACTERISTIC_UUID);
const bt::UUID kLoginCharacteristic = bt::UUID::fromConstant(LinkState::LOGIN_CHARACTERISTIC_UUID);

class LinkTest : public ::testing::Test, protected testing::ControllerFixture {
 protected:
  void receive(const bt::UUID& characteristicUUID, const Bytes& value,
               const std::optional<bt::Error>& error = std::nullopt) {
    auto characteristic = std::make_shared<FakeCharacteristic>(characteristicUUID);
    characteristic->setValue(value);
    app->peripheralDidUpdateValueForCharacteristic(*peripheral, characteristic, error);
  }
};

TEST_F(LinkTest, LinkStateStartsWithItsInitialValues) {
  AppDelegate fresh(platform);
  EXPECT_EQ(fresh.SETUP_SERVICE_UUID, "AA507C51-F0E2-4C2F-911A-5CAA36525718");
  EXPECT_EQ(fresh.SETUP_CHARACTERISTIC_UUID, "BB54FA4E-DAFC-4230-ADE1-3F0D8DCA327F");
  EXPECT_EQ(fresh.LOGIN_CHARACTERISTIC_UUID, "C123DD67-9BA0-429B-9DEC-83B18FB24CEF");
  EXPECT_FALSE(fresh.LOGIN_SERVICE_UUID);
  EXPECT_FALSE(fresh.centralManager);
  EXPECT_FALSE(fresh.discoveredPeripheral);
  EXPECT_FALSE(fresh.peripheralCharacteristic);
  EXPECT_FALSE(fresh.isSettingUp);
  EXPECT_FALSE(fresh.shouldRestartScan);
  EXPECT_FALSE(fresh.userPassword);
  EXPECT_TRUE(fresh.data.empty());
  EXPECT_FALSE(fresh.pairedDeviceVendorUUID || fresh.pairedDeviceUUID || fresh.pairedDeviceName);
  EXPECT_FALSE(fresh.randomKey);
  EXPECT_EQ(fresh.NOTIFY_MTU, 20);
  EXPECT_TRUE(fresh.dataToSend.empty());
  EXPECT_FALSE(fresh.sendDataIndex);
  EXPECT_FALSE(fresh.loginRandomEncryptionKey);
  EXPECT_FALSE(fresh.timer);
}

enum class Outcome { Appended, Emptied, Kept };

struct FramingCase {
  const char* name;
  bool onSetup;
  std::string value;
  Outcome outcome;
};

class FramingTest : public LinkTest, public ::testing::WithParamInterface<FramingCase> {};

// Every row starts with "abc" collected in the buffer. The tags are handled by the
// exchanges; here only what they do to the buffer is checked.
TEST_P(FramingTest, SortsTheValueIntoTagOrPayload) {
  const FramingCase& c = GetParam();
  app->data = bytesOf("abc");
  const Bytes value(c.value.begin(), c.value.end());
  receive(c.onSetup ? kSetupCharacteristic : kLoginCharacteristic, value);
  switch (c.outcome) {
    case Outcome::Appended: {
      Bytes expected = bytesOf("abc");
      expected.insert(expected.end(), value.begin(), value.end());
      EXPECT_EQ(app->data, expected);
      break;
    }
    case Outcome::Emptied:
      EXPECT_TRUE(app->data.empty());
      break;
    case Outcome::Kept:
      EXPECT_EQ(app->data, bytesOf("abc"));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, FramingTest,
    ::testing::Values(
        FramingCase{"SetupEOD", true, "EOD", Outcome::Emptied},
        FramingCase{"SetupEOS", true, "EOS", Outcome::Emptied},
        FramingCase{"SetupEOCSKeepsTheBuffer", true, "EOCS", Outcome::Kept},
        FramingCase{"LoginEOUR", false, "EOUR", Outcome::Emptied},
        FramingCase{"LoginEOL", false, "EOL", Outcome::Emptied},
        FramingCase{"EODOnLoginIsPayload", false, "EOD", Outcome::Appended},
        FramingCase{"EOLOnSetupIsPayload", true, "EOL", Outcome::Appended},
        FramingCase{"EOUROnSetupIsPayload", true, "EOUR", Outcome::Appended},
        FramingCase{"EOSOnLoginIsPayload", false, "EOS", Outcome::Appended},
        FramingCase{"ComputerTagEOMIsPayload", true, "EOM", Outcome::Appended},
        FramingCase{"ComputerTagEOPIsPayload", true, "EOP", Outcome::Appended},
        FramingCase{"ComputerTagEOLWIsPayload", false, "EOLW", Outcome::Appended},
        FramingCase{"ComputerTagEOPCIsPayload", false, "EOPC", Outcome::Appended},
        FramingCase{"LowerCase", true, "eod", Outcome::Appended},
        FramingCase{"LeadingSpace", true, " EOD", Outcome::Appended},
        FramingCase{"TrailingZeroByte", false, std::string("EOL\0", 4), Outcome::Appended},
        FramingCase{"TagAfterPayloadInOneValue", false, "xyzEOUR", Outcome::Appended},
        FramingCase{"EmptyValue", true, "", Outcome::Appended},
        FramingCase{"InvalidUtf8", false, "\xff\xfe" "EOL", Outcome::Appended},
        FramingCase{"TagSpelledInsideInvalidUtf8", true, "\xc3(", Outcome::Appended}),
    [](const ::testing::TestParamInfo<FramingCase>& row) { return std::string(row.param.name); });

TEST_F(LinkTest, PayloadCollectsAcrossValuesInArrivalOrder) {
  receive(kLoginCharacteristic, bytesOf("one "));
  receive(kLoginCharacteristic, bytesOf("two "));
  receive(kLoginCharacteristic, bytesOf("three"));
  EXPECT_EQ(app->data, bytesOf("one two three"));
}

TEST_F(LinkTest, CharacteristicIsRecognisedByValueNotByText) {
  const auto lowerCase = bt::UUID::fromString("c123dd67-9ba0-429b-9dec-83b18fb24cef");
  ASSERT_TRUE(lowerCase);
  app->data = bytesOf("stale");
  receive(*lowerCase, bytesOf("EOUR"));
  EXPECT_TRUE(app->data.empty());
  EXPECT_EQ(app->loginRandomEncryptionKey->size(), 10u);
}

TEST_F(LinkTest, ValuesOfOtherCharacteristicsAreIgnored) {
  app->data = bytesOf("abc");
  receive(*bt::UUID::fromString("00002A37-0000-1000-8000-00805F9B34FB"), bytesOf("EOUR"));
  receive(*bt::UUID::fromString("00002A37-0000-1000-8000-00805F9B34FB"), bytesOf("payload"));
  EXPECT_EQ(app->data, bytesOf("abc"));
  EXPECT_FALSE(app->loginRandomEncryptionKey);
}

TEST_F(LinkTest, OnlyThePeripheralOfTheCurrentLinkIsHeard) {
  app->discoveredPeripheral = peripheral;
  app->data = bytesOf("abc");
  testing::FakePeripheral other;
  auto characteristic = std::make_shared<FakeCharacteristic>(kLoginCharacteristic);
  for (const char* value : {"payload", "EOUR", "EOL"}) {
    characteristic->setValue(bytesOf(value));
    app->peripheralDidUpdateValueForCharacteristic(other, characteristic, std::nullopt);
  }
  EXPECT_EQ(app->data, bytesOf("abc"));
  EXPECT_FALSE(app->loginRandomEncryptionKey);
  EXPECT_TRUE(log.written.empty());
}

TEST_F(LinkTest, ATagRecordsTheCharacteristicAndServiceItCameOn) {
  app->discoveredPeripheral = peripheral;
  app->peripheralCharacteristic = std::make_shared<FakeCharacteristic>(kLoginCharacteristic);
  auto characteristic = std::make_shared<FakeCharacteristic>(kLoginCharacteristic);
  characteristic->service = *bt::UUID::fromString("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
  characteristic->setValue(bytesOf("EOUR"));
  app->peripheralDidUpdateValueForCharacteristic(*peripheral, characteristic, std::nullopt);
  EXPECT_EQ(app->peripheralCharacteristic, characteristic);
  EXPECT_EQ(app->LOGIN_SERVICE_UUID, characteristic->service);
}

TEST_F(LinkTest, AValueReportedWithAnErrorIsLoggedVerbatimAndIgnored) {
  app->data = bytesOf("abc");
  receive(kLoginCharacteristic, bytesOf("EOUR"), bt::Error{"The %s%n operation failed"});
  EXPECT_EQ(app->data, bytesOf("abc"));
  EXPECT_TRUE(log.contains("Error discovering characteristics: The %s%n operation failed"));
  EXPECT_FALSE(app->loginRandomEncryptionKey);
}

TEST_F(LinkTest, ABufferThatOutgrowsTheLimitIsDroppedAndTheLinkClosed) {
  app->discoveredPeripheral = peripheral;
  const Bytes chunk(1000, 'x');
  while (app->data.size() + chunk.size() <= kMaxReceiveBuffer) receive(kSetupCharacteristic, chunk);
  EXPECT_EQ(manager->cancels, 0);
  EXPECT_GT(app->data.size(), kMaxReceiveBuffer - chunk.size());

  receive(kSetupCharacteristic, chunk);
  EXPECT_TRUE(app->data.empty());
  EXPECT_EQ(manager->cancels, 1);
  ASSERT_FALSE(log.entries.empty());
  EXPECT_NE(log.entries.back().find("Receive buffer overflow"), std::string::npos);

  // What the cut link still had on its way is dropped, tags included, until a link
  // begins notifying again.
  const std::size_t logged = log.entries.size();
  receive(kSetupCharacteristic, chunk);
  receive(kSetupCharacteristic, bytesOf("EOD"));
  EXPECT_TRUE(app->data.empty());
  EXPECT_EQ(log.entries.size(), logged);

  // The next link's first values count before its subscription is answered.
  app->centralManagerDidConnectPeripheral(*manager, peripheral);
  receive(kSetupCharacteristic, bytesOf("next"));
  EXPECT_EQ(app->data, bytesOf("next"));
}

// Bytes left by a link that ended would otherwise become the next phone's identity, and
// a login key given on it would open the next link's answer.
TEST_F(LinkTest, ANewLinkWithTheCurrentPhoneEmptiesTheBufferAndDropsTheLoginKey) {
  app->discoveredPeripheral = peripheral;
  auto other = std::make_shared<testing::FakePeripheral>();
  app->data = bytesOf("stale bytes");
  app->loginRandomEncryptionKey = SecretString("0123456789");
  app->centralManagerDidConnectPeripheral(*manager, other);
  EXPECT_EQ(app->data, bytesOf("stale bytes"));
  EXPECT_TRUE(app->loginRandomEncryptionKey);
  app->centralManagerDidConnectPeripheral(*manager, peripheral);
  EXPECT_TRUE(app->data.empty());
  EXPECT_FALSE(app->loginRandomEncryptionKey);
}

// --- Chunked sender ------------------------------------------------------------------

struct ChunkCase {
  std::size_t payloadSize;
  std::vector<std::size_t> chunks;
};

class SenderTest : public LinkTest, public ::testing::WithParamInterface<ChunkCase> {
 protected:
  SenderTest() {
    app->discoveredPeripheral = peripheral;
    app->peripheralCharacteristic = std::make_shared<FakeCharacteristic>(kLoginCharacteristic);
  }
};

TEST_P(SenderTest, CutsThePayloadIntoValuesAndClosesWithTheTag) {
  const ChunkCase& c = GetParam();
  Bytes payload(c.payloadSize);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  app->startSendindData(payload, "EOP");

  ASSERT_EQ(peripheral->writes.size(), c.chunks.size() + 1);
  Bytes reassembled;
  for (std::size_t i = 0; i < c.chunks.size(); ++i) {
    EXPECT_EQ(peripheral->writes[i].value.size(), c.chunks[i]);
    EXPECT_EQ(peripheral->writes[i].type, bt::WriteType::WithoutResponse);
    reassembled.insert(reassembled.end(), peripheral->writes[i].value.begin(), peripheral->writes[i].value.end());
  }
  EXPECT_EQ(reassembled, payload);
  EXPECT_EQ(peripheral->writes.back().value, bytesOf("EOP"));
  EXPECT_EQ(peripheral->writes.back().type, bt::WriteType::WithResponse);
  EXPECT_EQ(log.written, "Sent packages:" + std::to_string(c.chunks.size()) + " for EOP\n");
  EXPECT_EQ(app->sendDataIndex, static_cast<std::int64_t>(c.payloadSize));
}

INSTANTIATE_TEST_SUITE_P(Sizes, SenderTest,
                         ::testing::Values(ChunkCase{0, {}}, ChunkCase{1, {1}}, ChunkCase{10, {10}},
                                           ChunkCase{20, {20}}, ChunkCase{21, {20, 1}}, ChunkCase{40, {20, 20}},
                                           ChunkCase{41, {20, 20, 1}}),
                         [](const ::testing::TestParamInfo<ChunkCase>& row) {
                           return "Bytes" + std::to_string(row.param.payloadSize);
                         });

TEST_F(LinkTest, WithoutAPhoneNothingIsWrittenButTheMessageRunsThrough) {
  app->startSendindData(Bytes(41, 'a'), "EOP");
  app->sendEOM();
  EXPECT_TRUE(peripheral->writes.empty());
  EXPECT_EQ(log.written, "Sent packages:3 for EOP\n");
  EXPECT_EQ(app->sendDataIndex, 41);
  EXPECT_TRUE(log.contains("Send EOM"));
}

TEST_F(LinkTest, EndOfMessageIsTheTagAloneWithResponse) {
  app->discoveredPeripheral = peripheral;
  app->peripheralCharacteristic = std::make_shared<FakeCharacteristic>(kSetupCharacteristic);
  app->sendEOM();
  ASSERT_EQ(peripheral->writes.size(), 1u);
  EXPECT_EQ(peripheral->writes[0].value, bytesOf("EOM"));
  EXPECT_EQ(peripheral->writes[0].type, bt::WriteType::WithResponse);
  EXPECT_TRUE(log.contains("Send EOM"));
  EXPECT_TRUE(log.written.empty());
}

TEST_F(LinkTest, APayloadThatSpellsATagIsStillWrittenAsPayload) {
  app->discoveredPeripheral = peripheral;
  app->peripheralCharacteristic = std::make_shared<FakeCharacteristic>(kLoginCharacteristic);
  app->startSendindData(bytesOf("EOLW"), "EOPC");
  ASSERT_EQ(peripheral->writes.size(), 2u);
  EXPECT_EQ(peripheral->writes[0].value, bytesOf("EOLW"));
  EXPECT_EQ(peripheral->writes[0].type, bt::WriteType::WithoutResponse);
}

}  // namespace
}  // namespace brackwell
