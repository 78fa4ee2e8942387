// SPDX-License-Identifier: GPL-3.0-or-later
// Host information: the facts about this computer that the phone is told during
// pairing and that the overlay needs.

#include <string>

#include "vault/brackwell_utils.h"

namespace brackwell {
namespace {

constexpr int kPictureSide = 110;
constexpr double kPictureQuality = 0.5;

}  // namespace

std::string BrackwellUtils::getComputerModel() {
  // The phone shows the model as one line, its line break included.
  if (platform_.hostInfo == nullptr) return {};
  const std::optional<std::string> model = platform_.hostInfo->modelName();
  return model ? *model + "\n" : std::string();
}

Bytes BrackwellUtils::getUserPicture() {
  std::shared_ptr<const Image> picture;
  if (platform_.identityAuthority != nullptr && platform_.hostInfo != nullptr) {
    if (auto identity = platform_.identityAuthority->userIdentityWithPosixUID(platform_.hostInfo->realUserId())) {
      picture = identity->image();
    }
  }
  // A user without a picture (or without an identity) is shown with the bundle's avatar.
  if (!picture && platform_.bundle != nullptr) picture = platform_.bundle->imageNamed("avatar");
  if (!picture) return {};
  return resizeImage(*picture);
}

Bytes BrackwellUtils::resizeImage(const Image& image) {
  if (platform_.imageRenderer == nullptr) return {};
  return platform_.imageRenderer->fitIntoSquareJpeg(image, kPictureSide, kPictureQuality).value_or(Bytes{});
}

std::string BrackwellUtils::getOsVersion() {
  if (platform_.hostInfo == nullptr) return {};
  const OperatingSystemVersion version = platform_.hostInfo->operatingSystemVersion();
  return std::to_string(version.majorVersion) + "." + std::to_string(version.minorVersion);
}

}  // namespace brackwell
