// SPDX-License-Identifier: GPL-3.0-or-later
// The facts about this computer: model name from a real shell, the account picture
// rendered to a 110 by 110 JPEG, and the system version.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <string>

#include "host_platform.h"
#include "platform/qt/image.h"
#include "vault/brackwell_utils.h"

namespace brackwell {
namespace {

// --- model name ------------------------------------------------------------------------

struct ModelCase {
  // Becomes the last part of the test's name through the lambda below, so it must be unique in the
  // table and hold only letters, digits and underscores.
  const char* name;
  // Shell text that stands in for the profiler call. The rows are raw strings, so it is printf
  // that turns \n into a line break, not the C++ compiler.
  std::string commandLine;
  std::string model;
};

// The profiler report runs through a real shell and the report parser; the phone gets
// the model as one line with its line break.
class ComputerModel : public testing::TestWithParam<ModelCase> {};

TEST_P(ComputerModel, KeepsWhatFollowsEachLabelWithItsLineBreak) {
  test::HostPlatform host;
  host.host.setModelCommandLine(GetParam().commandLine);
  EXPECT_EQ(BrackwellUtils(host.platform).getComputerModel(), GetParam().model);
}

// The label counts only with its exact indent: six spaces are cut off together with the label,
// while the row with four keeps its whole line. A name without a final line break gains one, but
// an empty name yields nothing at all, not a lone break. In the last row printf turns the octal
// \377 into the byte 0xFF, which UTF-8 never contains, and the expected answer is empty.
INSTANTIATE_TEST_SUITE_P(
    Profiles, ComputerModel,
    testing::Values(
        ModelCase{"no_line", "true", ""},
        ModelCase{"no_line_failing_profiler", "exit 1", ""},
        ModelCase{"one_line", R"(printf '      Model Name: Test Machine\n')", "Test Machine\n"},
        ModelCase{"two_lines", R"(printf '      Model Name: First\n      Model Name: Second\n')", "First\nSecond\n"},
        ModelCase{"no_final_line_break", R"(printf '      Model Name: Test Machine')", "Test Machine\n"},
        ModelCase{"empty_name", R"(printf '      Model Name: \n')", ""},
        ModelCase{"other_indent_kept", R"(printf '    Model Name: Narrow\n')", "    Model Name: Narrow\n"},
        ModelCase{"non_ascii", R"(printf '      Model Name: Mäc Prö\n')", "Mäc Prö\n"},
        ModelCase{"invalid_utf8", R"(printf '      Model Name: \377\n')", ""}),
    [](const testing::TestParamInfo<ModelCase>& row) { return std::string(row.param.name); });

// --- account picture --------------------------------------------------------------------

std::shared_ptr<const qtui::QtImage> solidImage(int width, int height, QColor colour) {
  // The format has an alpha channel, so Qt::transparent stays see-through until the renderer gets
  // it. A new QImage holds uninitialised pixels, hence the fill.
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(colour);
  return std::make_shared<const qtui::QtImage>(std::move(image));
}

// Bytes that are not a JPEG leave a null image of size 0 by 0, so the callers' checks of null or
// size catch a failed decode.
QImage decodeJpeg(const Bytes& bytes) {
  QImage image;
  image.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "JPEG");
  return image;
}

// JPEG is lossy, so white is accepted from 236 upwards in each channel instead of exactly 255.
bool isWhite(const QImage& image, int x, int y) {
  const QColor c = image.pixelColor(x, y);
  return c.red() > 235 && c.green() > 235 && c.blue() > 235;
}

// Each channel may be off by up to 39, which absorbs JPEG loss. White still cannot pass for the
// red used below: its green is 255 against 30.
bool isNear(const QImage& image, int x, int y, QColor expected) {
  const QColor c = image.pixelColor(x, y);
  return std::abs(c.red() - expected.red()) < 40 && std::abs(c.green() - expected.green()) < 40 &&
         std::abs(c.blue() - expected.blue()) < 40;
}

struct FitCase {
  const char* name;
  int width, height;
  // Points in the 110 by 110 result that must show the picture, and that must be margin.
  std::vector<std::pair<int, int>> picture;
  // May be empty, as for the squares; the margin loop then checks nothing.
  std::vector<std::pair<int, int>> margin;
};

class PictureFit : public testing::TestWithParam<FitCase> {};

TEST_P(PictureFit, ScalesToFitAndCentresOnWhite) {
  test::HostPlatform host;
  const QColor red(200, 30, 30);
  const Bytes jpeg = BrackwellUtils(host.platform).resizeImage(*solidImage(GetParam().width, GetParam().height, red));

  // Has to be fatal, because the next lines index into the bytes.
  ASSERT_GE(jpeg.size(), 3u);
  EXPECT_EQ(jpeg[0], 0xFF);  // JPEG start-of-image marker
  EXPECT_EQ(jpeg[1], 0xD8);
  const QImage decoded = decodeJpeg(jpeg);
  ASSERT_FALSE(decoded.isNull());
  EXPECT_EQ(decoded.size(), QSize(110, 110));
  for (const auto& [x, y] : GetParam().picture) EXPECT_TRUE(isNear(decoded, x, y, red)) << "picture at " << x << "," << y;
  for (const auto& [x, y] : GetParam().margin) EXPECT_TRUE(isWhite(decoded, x, y)) << "margin at " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PictureFit,
    testing::Values(
        // A square fills the whole square, whatever its size.
        FitCase{"square_large", 512, 512, {{1, 1}, {108, 1}, {55, 55}, {1, 108}, {108, 108}}, {}},
        FitCase{"square_small_scaled_up", 16, 16, {{1, 1}, {55, 55}, {108, 108}}, {}},
        // 300x100 becomes 110 wide and about 37 high, centred vertically.
        FitCase{"wide", 300, 100, {{1, 55}, {108, 55}, {55, 40}, {55, 70}}, {{55, 4}, {55, 30}, {55, 80}, {55, 105}}},
        // 50x200 becomes about 27 wide and 110 high, centred horizontally.
        FitCase{"tall", 50, 200, {{55, 1}, {55, 108}, {44, 55}, {66, 55}}, {{4, 55}, {37, 55}, {73, 55}, {105, 55}}}),
    [](const testing::TestParamInfo<FitCase>& row) { return std::string(row.param.name); });

// Qt::transparent is black with zero alpha and JPEG stores no alpha, so a renderer that merely
// dropped the channel would give black here.
TEST(PictureFit, SeeThroughPartsComeOutWhite) {
  test::HostPlatform host;
  const QImage decoded = decodeJpeg(BrackwellUtils(host.platform).resizeImage(*solidImage(64, 64, Qt::transparent)));
  ASSERT_EQ(decoded.size(), QSize(110, 110));
  EXPECT_TRUE(isWhite(decoded, 55, 55));
}

// Two pictures without usable pixels: an Image of another class that reports a size but is no
// QtImage, and a QtImage around a null QImage. Both must give an empty result, not a blank white
// square.
TEST(PictureFit, APictureThatCannotBeRenderedGivesNoBytes) {
  struct Foreign final : Image {
    int width() const override { return 10; }
    int height() const override { return 10; }
  };
  test::HostPlatform host;
  EXPECT_TRUE(BrackwellUtils(host.platform).resizeImage(Foreign{}).empty());
  EXPECT_TRUE(BrackwellUtils(host.platform).resizeImage(qtui::QtImage(QImage())).empty());
}

class UserPicture : public testing::Test {
 protected:
  // Renders the avatar through the same resizeImage call, so that the tests can compare the
  // fallback byte for byte. A missing avatar gives empty bytes.
  Bytes avatarJpeg() {
    auto avatar = host.bundle.imageNamed("avatar");
    return avatar ? BrackwellUtils(host.platform).resizeImage(*avatar) : Bytes{};
  }
  test::HostPlatform host;
};

TEST_F(UserPicture, IsThePictureOfTheAccountOfTheRealUserId) {
  const QColor green(20, 160, 40);
  host.identities.addUser(777, "pw", solidImage(80, 80, green));
  // The second account has a clearly different colour, so picking the wrong user shows up in the
  // pixels.
  host.identities.addUser(778, "pw", solidImage(80, 80, QColor(20, 20, 200)));
  host.host.setRealUserId(777);

  const QImage decoded = decodeJpeg(BrackwellUtils(host.platform).getUserPicture());
  ASSERT_EQ(decoded.size(), QSize(110, 110));
  EXPECT_TRUE(isNear(decoded, 55, 55, green));
  EXPECT_TRUE(isNear(decoded, 2, 2, green));
}

TEST_F(UserPicture, FallsBackToTheAvatarWithoutAPictureOrWithoutAnAccount) {
  const Bytes avatar = avatarJpeg();
  // With an empty avatar the comparisons below would also hold for a fallback that returned
  // nothing.
  ASSERT_FALSE(avatar.empty());
  EXPECT_EQ(decodeJpeg(avatar).size(), QSize(110, 110));
  host.host.setRealUserId(501);

  host.identities.addUser(501, "pw");
  EXPECT_EQ(BrackwellUtils(host.platform).getUserPicture(), avatar) << "account without a picture";

  host.identities.removeUser(501);
  // Another account does have a picture, so a lookup that ignored the user id would return green
  // instead of the avatar.
  host.identities.addUser(502, "pw", solidImage(80, 80, QColor(20, 160, 40)));
  EXPECT_EQ(BrackwellUtils(host.platform).getUserPicture(), avatar) << "no account for the user id";

  // Only the pointer in the platform is cleared. It is not restored, so this case comes last.
  host.platform.identityAuthority = nullptr;
  EXPECT_EQ(BrackwellUtils(host.platform).getUserPicture(), avatar) << "no identity service";
}

TEST_F(UserPicture, IsEmptyWhenNothingCanBeShown) {
  host.bundle.hideImage("avatar");
  EXPECT_TRUE(BrackwellUtils(host.platform).getUserPicture().empty());
}

// --- system version ---------------------------------------------------------------------

struct VersionCase {
  // The patch number is handed to the host but must not show up in the text.
  long major, minor, patch;
  const char* text;
};

class OsVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(OsVersion, IsMajorDotMinorOnly) {
  test::HostPlatform host;
  host.host.setOperatingSystemVersion(GetParam().major, GetParam().minor, GetParam().patch);
  const std::string version = BrackwellUtils(host.platform).getOsVersion();
  EXPECT_EQ(version, GetParam().text);
  EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 1);
}

// Minor versions of two digits stay whole, as in 10.10, and a zero minor is still written, as in
// 11.0.
INSTANTIATE_TEST_SUITE_P(Versions, OsVersion,
                         testing::Values(VersionCase{10, 10, 5, "10.10"}, VersionCase{10, 11, 2, "10.11"},
                                         VersionCase{10, 9, 0, "10.9"}, VersionCase{11, 0, 0, "11.0"},
                                         VersionCase{14, 2, 1, "14.2"}));

}  // namespace
}  // namespace brackwell
