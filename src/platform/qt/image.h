// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Pictures held as QImage, and reading a picture file into one.

#include <QImage>

#include <memory>
#include <string>

#include "platform/images.h"

namespace brackwell::qtui {

class QtImage final : public Image {
 public:
  explicit QtImage(QImage image) : image_(std::move(image)) {}

  int width() const override { return image_.width(); }
  int height() const override { return image_.height(); }
  const QImage& qimage() const { return image_; }

 private:
  QImage image_;
};

// Reads a picture file in any format Qt reads (PNG, JPEG, ...). Absent when the file is
// missing, unreadable or holds no picture.
std::shared_ptr<const QtImage> loadImageFile(const std::string& path);

}  // namespace brackwell::qtui
