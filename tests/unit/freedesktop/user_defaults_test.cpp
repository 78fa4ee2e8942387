// SPDX-License-Identifier: GPL-3.0-or-later
// The defaults file: every kind of value written and read back through a new reader,
// the registry's texts kept byte for byte, keys of other programs kept, the file's and
// folder's modes, unreadable files moved aside and never written over, and writes that
// fail leaving both the disk and the memory as they were.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "files_support.h"
#include "platform/freedesktop/files/user_defaults.h"
#include "platform/freedesktop/files/xdg_files.h"
#include "platform/sim/output.h"

namespace brackwell {
namespace {

using freedesktop::UserDefaults;
using test::fileText;
using test::ScratchFolder;
using test::writeFileText;

// The file's top-level object as Qt reads it.
QJsonObject storedObject(const std::string& path) {
  const std::optional<std::string> text = fileText(path);
  if (!text) return {};
  return QJsonDocument::fromJson(QByteArray::fromStdString(*text)).object();
}

QJsonValue jsonOf(const std::string& text) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString("[" + text + "]"), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
  return document.array().at(0);
}

// --- every kind of value --------------------------------------------------------------

struct ValueCase {
  const char* name;
  plist::Value value;
  std::string json;  // the member as the file holds it
};

class StoredValue : public testing::TestWithParam<ValueCase> {};

TEST_P(StoredValue, IsWrittenAsItsJsonAndReadBackEqual) {
  ScratchFolder folder;
  const std::string path = folder / "brackwell/defaults.json";
  {
    sim::SystemLog log;
    UserDefaults defaults(path, &log);
    ASSERT_TRUE(defaults.setObjectForKey(GetParam().value, "key"));
    EXPECT_EQ(defaults.objectForKey("key"), GetParam().value);
  }
  EXPECT_EQ(storedObject(path).value("key"), jsonOf(GetParam().json));
  sim::SystemLog log;
  EXPECT_EQ(UserDefaults(path, &log).objectForKey("key"), GetParam().value);
  EXPECT_TRUE(log.lines().empty());
}

const std::int64_t kPastDoublePrecision = (std::int64_t{1} << 53) + 1;

INSTANTIATE_TEST_SUITE_P(
    Kinds, StoredValue,
    testing::Values(
        ValueCase{"text", plist::Value("Anna's iPhone"), R"("Anna's iPhone")"},
        ValueCase{"empty_text", plist::Value(""), R"("")"},
        ValueCase{"text_beyond_ascii", plist::Value("Ännas Telefon \xF0\x9F\x93\xB1"), "\"Ännas Telefon \xF0\x9F\x93\xB1\""},
        ValueCase{"text_with_quotes_breaks_and_nul", plist::Value(std::string("a\"b\\c\nd\0e", 9)),
                  R"("a\"b\\c\nd\u0000e")"},
        ValueCase{"zero", plist::Value(0), "0"},
        ValueCase{"negative", plist::Value(-42), "-42"},
        ValueCase{"past_double_precision", plist::Value(kPastDoublePrecision), "9007199254740993"},
        ValueCase{"largest_integer", plist::Value(std::numeric_limits<std::int64_t>::max()), "9223372036854775807"},
        ValueCase{"smallest_integer", plist::Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        ValueCase{"true", plist::Value(true), "true"},
        ValueCase{"false", plist::Value(false), "false"},
        ValueCase{"data", plist::Value(Bytes{0x00, 0xff, 0x10, 0x80}), R"({"base64": "AP8QgA=="})"},
        ValueCase{"empty_data", plist::Value(Bytes{}), R"({"base64": ""})"},
        ValueCase{"empty_array", plist::Value(plist::Array{}), "[]"},
        ValueCase{"mixed_array", plist::Value(plist::Array{"a", 1, true, Bytes{0x61}}), R"(["a", 1, true, {"base64": "YQ=="}])"},
        ValueCase{"empty_dictionary", plist::Value(plist::Dictionary{}), "{}"},
        ValueCase{"nested_dictionary",
                  plist::Value(plist::Dictionary{{"inner", plist::Dictionary{{"n", 7}}}, {"list", plist::Array{"x"}}}),
                  R"({"inner": {"n": 7}, "list": ["x"]})"},
        // A dictionary whose only key is a tag would read as a tagged value: it is wrapped.
        ValueCase{"dictionary_keyed_like_data", plist::Value(plist::Dictionary{{"base64", "aGk="}}),
                  R"({"dictionary": {"base64": "aGk="}})"},
        ValueCase{"dictionary_keyed_like_the_wrapper", plist::Value(plist::Dictionary{{"dictionary", 1}}),
                  R"({"dictionary": {"dictionary": 1}})"},
        ValueCase{"dictionary_with_a_tag_among_other_keys", plist::Value(plist::Dictionary{{"base64", "x"}, {"y", 2}}),
                  R"({"base64": "x", "y": 2})"}),
    [](const testing::TestParamInfo<ValueCase>& row) { return std::string(row.param.name); });

// --- values written by hand or by another version -------------------------------------

struct HandWrittenCase {
  const char* name;
  std::string json;
  std::optional<plist::Value> read;
};

class HandWrittenValue : public testing::TestWithParam<HandWrittenCase> {};

TEST_P(HandWrittenValue, ReadsAsThePropertyListItHoldsOrAsNothing) {
  ScratchFolder folder;
  writeFileText(folder / "defaults.json", R"({"version": 1, "key": )" + GetParam().json + "}");
  sim::SystemLog log;
  UserDefaults defaults(folder / "defaults.json", &log);
  EXPECT_EQ(defaults.objectForKey("key"), GetParam().read);
  EXPECT_FALSE(defaults.recoveredCorruptFile());
  EXPECT_EQ(defaults.unreadableAtLoad(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Members, HandWrittenValue,
    testing::Values(
        HandWrittenCase{"data", R"({"base64": "aGk="})", plist::Value(Bytes{'h', 'i'})},
        HandWrittenCase{"data_not_base64", R"({"base64": "a!b"})", std::nullopt},
        HandWrittenCase{"data_not_text", R"({"base64": 5})", std::nullopt},
        HandWrittenCase{"wrapped_dictionary", R"({"dictionary": {"base64": "x"}})",
                        plist::Value(plist::Dictionary{{"base64", "x"}})},
        HandWrittenCase{"wrapper_without_dictionary", R"({"dictionary": [1]})", std::nullopt},
        HandWrittenCase{"fraction", "1.5", std::nullopt},
        HandWrittenCase{"null", "null", std::nullopt},
        HandWrittenCase{"null_deep_inside", R"({"a": [1, null]})", std::nullopt},
        HandWrittenCase{"escaped_text", R"("caf\u00e9")", plist::Value("caf\xC3\xA9")}),
    [](const testing::TestParamInfo<HandWrittenCase>& row) { return std::string(row.param.name); });

// --- the paired-device registry ---------------------------------------------------------

TEST(DefaultsRegistry, KeepsEveryTextByteForByte) {
  ScratchFolder folder;
  const std::string path = folder / "defaults.json";
  const std::string lowerVendor = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  const std::string lowerDevice = "abcdef01-2345-6789-abcd-ef0123456789";
  const std::string upperVendor = "ABCDEF01-2345-6789-ABCD-EF0123456789";
  const std::string name = "Anna\xE2\x80\x99s iPhone";
  const plist::Value registry(plist::Dictionary{
      {lowerVendor, plist::Array{lowerDevice, name}},
      {upperVendor, plist::Array{"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "iPhone"}}});
  {
    UserDefaults defaults(path, nullptr);
    ASSERT_TRUE(defaults.setObjectForKey(registry, "UUIDDictionary"));
  }
  const std::string text = fileText(path).value_or("");
  for (const std::string& expected : {lowerVendor, lowerDevice, upperVendor, name}) {
    EXPECT_NE(text.find("\"" + expected + "\""), std::string::npos) << expected << " in\n" << text;
  }
  EXPECT_EQ(storedObject(path).value("UUIDDictionary"),
            jsonOf(R"({")" + lowerVendor + R"(": [")" + lowerDevice + R"(", ")" + name + R"("], ")" + upperVendor +
                   R"(": ["0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "iPhone"]})"));
  EXPECT_EQ(UserDefaults(path, nullptr).objectForKey("UUIDDictionary"), registry);
}

// --- the file as a whole ----------------------------------------------------------------

TEST(DefaultsFile, KeepsKeysItDoesNotKnowAcrossAWrite) {
  ScratchFolder folder;
  const std::string path = folder / "defaults.json";
  const std::string others = R"({"otherTool": {"weight": 1.5, "nothing": null}, "list": [1, "two"]})";
  writeFileText(path, others);
  UserDefaults defaults(path, nullptr);
  ASSERT_TRUE(defaults.setObjectForKey(plist::Value("v"), "mine"));
  QJsonObject stored = storedObject(path);
  EXPECT_EQ(stored.take("mine"), QJsonValue("v"));
  EXPECT_EQ(stored.take("version"), QJsonValue(1));
  EXPECT_EQ(stored, QJsonDocument::fromJson(QByteArray::fromStdString(others)).object());
}

TEST(DefaultsFile, WritesVersionOneAndReadsAFileWithoutAVersionAsVersionOne) {
  ScratchFolder folder;
  const std::string path = folder / "defaults.json";
  writeFileText(path, R"({"kept": "yes"})");
  UserDefaults defaults(path, nullptr);
  EXPECT_EQ(defaults.objectForKey("kept"), plist::Value("yes"));
  ASSERT_TRUE(defaults.setObjectForKey(plist::Value(2), "other"));
  EXPECT_EQ(storedObject(path).value("version"), QJsonValue(1));
  EXPECT_EQ(storedObject(path).value("kept"), QJsonValue("yes"));
}

TEST(DefaultsFile, TheVersionKeyHoldsNoDefault) {
  ScratchFolder folder;
  const std::string path = folder / "defaults.json";
  UserDefaults defaults(path, nullptr);
  ASSERT_TRUE(defaults.setObjectForKey(plist::Value(1), "other"));
  EXPECT_FALSE(defaults.setObjectForKey(plist::Value(7), "version"));
  EXPECT_EQ(defaults.objectForKey("version"), std::nullopt);
  EXPECT_EQ(storedObject(path).value("version"), QJsonValue(1));
}

// The modes are exact whatever the umask, and a file that was readable by others is
// not any more once written.
TEST(DefaultsFile, FileIsPrivateAndTheFoldersItMakesAreTheUsersAlone) {
  ScratchFolder folder;
  const std::string config = folder / "config";
  const std::string path = config + "/brackwell/defaults.json";
  {
    const mode_t previous = ::umask(0277);
    UserDefaults defaults(path, nullptr);
    const bool written = defaults.setObjectForKey(plist::Value("v"), "k");
    ::umask(previous);
    ASSERT_TRUE(written);
  }
  EXPECT_EQ(test::modeOf(config), 0700u);
  EXPECT_EQ(test::modeOf(config + "/brackwell"), 0700u);
  EXPECT_EQ(test::modeOf(path), 0600u);

  ::chmod(path.c_str(), 0644);
  UserDefaults again(path, nullptr);
  ASSERT_TRUE(again.setObjectForKey(plist::Value("w"), "k"));
  EXPECT_EQ(test::modeOf(path), 0600u);
  EXPECT_EQ(test::listing(config + "/brackwell"), "defaults.json\n");
}

// --- values that cannot be stored exactly -----------------------------------------------

struct RefusedCase {
  const char* name;
  std::string key;
  plist::Value value;
};

class RefusedValue : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedValue, ChangesNothing) {
  ScratchFolder folder;
  const std::string path = folder / "defaults.json";
  UserDefaults defaults(path, nullptr);
  ASSERT_TRUE(defaults.setObjectForKey(plist::Value("before"), GetParam().key));
  const std::optional<std::string> before = fileText(path);
  EXPECT_FALSE(defaults.setObjectForKey(GetParam().value, GetParam().key));
  EXPECT_EQ(defaults.objectForKey(GetParam().key), plist::Value("before"));
  EXPECT_EQ(fileText(path), before);
}

INSTANTIATE_TEST_SUITE_P(
    NotUtf8, RefusedValue,
    testing::Values(RefusedCase{"text", "k", plist::Value("\xff")},
                    RefusedCase{"text_in_an_array", "k", plist::Value(plist::Array{"ok", "\xc0\x80"})},
                    RefusedCase{"key_of_a_dictionary", "k", plist::Value(plist::Dictionary{{"\xed\xa0\x80", 1}})},
                    RefusedCase{"text_deep_in_a_dictionary", "k",
                                plist::Value(plist::Dictionary{{"a", plist::Dictionary{{"b", "\xfe"}}}})}),
    [](const testing::TestParamInfo<RefusedCase>& row) { return std::string(row.param.name); });

TEST(DefaultsKey, ThatIsNotUtf8IsRefused) {
  ScratchFolder folder;
  UserDefaults defaults(folder / "defaults.json", nullptr);
  EXPECT_FALSE(defaults.setObjectForKey(plist::Value("v"), "\xff"));
  EXPECT_FALSE(test::exists(folder / "defaults.json"));
}

// --- unreadable files -------------------------------------------------------------------

struct UnreadableCase {
  const char* name;
  std::string contents;
};

// A valid file cut short as an interrupted copy leaves it.
std::string cutShortFile() {
  const std::string whole = R"({"version": 1, "UUIDDictionary": {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0": ["abc", "Phone"]}})";
  return whole.substr(0, whole.size() / 2);
}

class UnreadableFile : public testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableFile, IsMovedAsideReportedAndNeverOverwritten) {
  ScratchFolder folder;
  const std::string path = folder / "defaults.json";
  const std::string corrupt = path + ".corrupt-1";
  writeFileText(path, GetParam().contents);

  sim::SystemLog log;
  UserDefaults defaults(path, &log);
  EXPECT_EQ(defaults.recoveredCorruptFile(), corrupt);
  EXPECT_EQ(defaults.unreadableAtLoad(), UnreadableDefaults{corrupt});
  EXPECT_EQ(fileText(corrupt), GetParam().contents);
  EXPECT_FALSE(test::exists(path));
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("moved to " + corrupt), std::string::npos) << log.lines()[0];
  EXPECT_EQ(defaults.objectForKey("UUIDDictionary"), std::nullopt);
  EXPECT_EQ(defaults.objectForKey("a"), std::nullopt);

  ASSERT_TRUE(defaults.setObjectForKey(plist::Value("fresh"), "k"));
  QJsonObject expected{{"version", 1}, {"k", "fresh"}};
  EXPECT_EQ(storedObject(path), expected);
  EXPECT_EQ(fileText(corrupt), GetParam().contents);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableFile,
    testing::Values(UnreadableCase{"not_json", "UUIDDictionary = nothing like JSON"},
                    UnreadableCase{"cut_short", cutShortFile()},
                    UnreadableCase{"empty", ""},
                    UnreadableCase{"not_an_object", R"([{"a": "b"}])"},
                    UnreadableCase{"newer_version", R"({"version": 2, "a": "b"})"},
                    UnreadableCase{"version_not_a_number", R"({"version": "1", "a": "b"})"}),
    [](const testing::TestParamInfo<UnreadableCase>& row) { return std::string(row.param.name); });

TEST(UnreadableFiles, TakeTheFirstFreeNumber) {
  ScratchFolder folder;
  const std::string path = folder / "defaults.json";
  writeFileText(path + ".corrupt-1", "kept from before");
  writeFileText(path + ".corrupt-3", "also kept");
  for (const char* expected : {".corrupt-2", ".corrupt-4"}) {
    writeFileText(path, std::string("{broken ") + expected);
    sim::SystemLog log;
    EXPECT_EQ(UserDefaults(path, &log).recoveredCorruptFile(), path + expected);
    EXPECT_EQ(fileText(path + expected), std::string("{broken ") + expected);
  }
  EXPECT_EQ(fileText(path + ".corrupt-1"), "kept from before");
  EXPECT_EQ(fileText(path + ".corrupt-3"), "also kept");
}

// The warnings of one logging category, collected while the object lives.
class CategoryWarnings {
 public:
  explicit CategoryWarnings(const char* category) : previous_(qInstallMessageHandler(&CategoryWarnings::collect)) {
    name() = category;
    lines().clear();
  }
  ~CategoryWarnings() { qInstallMessageHandler(previous_); }
  CategoryWarnings(const CategoryWarnings&) = delete;
  CategoryWarnings& operator=(const CategoryWarnings&) = delete;
  static std::vector<std::string>& lines() {
    static std::vector<std::string> collected;
    return collected;
  }

 private:
  static std::string& name() {
    static std::string category;
    return category;
  }
  static void collect(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && context.category != nullptr && name() == context.category) {
      lines().push_back(text.toStdString());
    }
  }
  QtMessageHandler previous_;
};

// A file moved aside is said under the settings category too, in the same words as in
// the system log.
TEST(UnreadableFiles, AreReportedUnderTheSettingsCategory) {
  ScratchFolder folder;
  const std::string path = folder / "defaults.json";
  writeFileText(path, "{broken");
  CategoryWarnings warnings("brackwell.settings");
  sim::SystemLog log;
  UserDefaults defaults(path, &log);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(CategoryWarnings::lines(), log.lines());
}

// Where the file cannot be moved aside, it stays where it is, untouched by every write.
TEST(UnreadableFiles, ThatCannotBeMovedAreLeftInPlaceAndNotWritten) {
  ScratchFolder folder;
  const std::string config = folder / "brackwell";
  ASSERT_EQ(::mkdir(config.c_str(), 0700), 0);
  const std::string path = config + "/defaults.json";
  writeFileText(path, "{not json");
  ASSERT_EQ(::chmod(config.c_str(), 0500), 0);
  test::PermissionsBind bind;

  sim::SystemLog log;
  UserDefaults defaults(path, &log);
  EXPECT_FALSE(defaults.recoveredCorruptFile());
  EXPECT_EQ(defaults.unreadableAtLoad(), UnreadableDefaults{std::nullopt});
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("left in place"), std::string::npos) << log.lines()[0];
  EXPECT_FALSE(defaults.setObjectForKey(plist::Value("v"), "k"));
  EXPECT_EQ(defaults.objectForKey("k"), std::nullopt);
  EXPECT_EQ(fileText(path), "{not json");
  EXPECT_EQ(test::listing(config), "defaults.json\n");
}

// --- writes that fail -------------------------------------------------------------------

TEST(FailedWrite, IntoAReadOnlyFolderKeepsTheOldFileAndTheOldValue) {
  ScratchFolder folder;
  const std::string config = folder / "brackwell";
  const std::string path = config + "/defaults.json";
  UserDefaults defaults(path, nullptr);
  ASSERT_TRUE(defaults.setObjectForKey(plist::Value("old"), "k"));
  const std::optional<std::string> before = fileText(path);
  ASSERT_EQ(::chmod(config.c_str(), 0500), 0);
  {
    test::PermissionsBind bind;
    EXPECT_FALSE(defaults.setObjectForKey(plist::Value("new"), "k"));
    EXPECT_FALSE(defaults.setObjectForKey(plist::Value("new"), "another"));
  }
  EXPECT_EQ(defaults.objectForKey("k"), plist::Value("old"));
  EXPECT_EQ(defaults.objectForKey("another"), std::nullopt);
  EXPECT_EQ(fileText(path), before);
  EXPECT_EQ(test::listing(config), "defaults.json\n");

  ASSERT_EQ(::chmod(config.c_str(), 0700), 0);
  EXPECT_TRUE(defaults.setObjectForKey(plist::Value("new"), "k"));
  EXPECT_EQ(UserDefaults(path, nullptr).objectForKey("k"), plist::Value("new"));
}

TEST(FailedWrite, WhereTheFolderCannotBeMadeIsReported) {
  ScratchFolder folder;
  writeFileText(folder / "config", "a file where the folder should be");
  sim::SystemLog log;
  UserDefaults defaults(folder / "config/brackwell/defaults.json", &log);
  EXPECT_FALSE(defaults.recoveredCorruptFile());
  EXPECT_FALSE(defaults.setObjectForKey(plist::Value("v"), "k"));
  EXPECT_EQ(defaults.objectForKey("k"), std::nullopt);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find(folder / "config/brackwell"), std::string::npos) << log.lines()[0];
}

// --- where the file lives ---------------------------------------------------------------

struct ConfigHomeCase {
  const char* name;
  std::optional<std::string> xdgConfigHome;
  std::optional<std::string> home;
  std::string expected;
};

class ConfigHome : public testing::TestWithParam<ConfigHomeCase> {};

TEST_P(ConfigHome, FollowsTheXdgRules) {
  EXPECT_EQ(freedesktop::configHomeFrom(GetParam().xdgConfigHome, GetParam().home), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, ConfigHome,
    testing::Values(ConfigHomeCase{"set", "/data/cfg", "/home/anna", "/data/cfg"},
                    ConfigHomeCase{"unset", std::nullopt, "/home/anna", "/home/anna/.config"},
                    ConfigHomeCase{"empty", "", "/home/anna", "/home/anna/.config"},
                    ConfigHomeCase{"relative_is_ignored", "cfg", "/home/anna", "/home/anna/.config"},
                    ConfigHomeCase{"home_with_a_final_slash", std::nullopt, "/home/anna/", "/home/anna/.config"}),
    [](const testing::TestParamInfo<ConfigHomeCase>& row) { return std::string(row.param.name); });

TEST(DefaultsPath, IsUnderTheConfigHome) {
  const char* previous = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
  EXPECT_EQ(freedesktop::defaultsFilePath(), "/somewhere/config/brackwell/defaults.json");
  if (saved) ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace brackwell
