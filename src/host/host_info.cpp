// Host information: the facts about this computer that the phone is told during
// pairing and that the overlay needs.

#include <string>

#include "vault/brackwell_utils.h"

namespace brackwell {
namespace {

constexpr std::string_view kModelLabel = "      Model Name: ";
constexpr int kPictureSide = 110;
constexpr double kPictureQuality = 0.5;

}  // namespace

std::string BrackwellUtils::getComputerModel() {
  if (platform_.processRunner == nullptr || platform_.hostInfo == nullptr) return {};
  const std::optional<Bytes> output =
      platform_.processRunner->runAndRead("/bin/sh", {"-c", platform_.hostInfo->modelCommandLine()});
  if (!output) return {};
  std::string text = textOf(*output);
  if (!isValidUtf8(text)) return {};

  // Every labelled line loses its label and keeps the line break that ends it.
  std::string model;
  model.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(kModelLabel); at != std::string::npos; at = text.find(kModelLabel, from)) {
    model.append(text, from, at - from);
    from = at + kModelLabel.size();
  }
  model.append(text, from, std::string::npos);
  return model;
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
