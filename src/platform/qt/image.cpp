// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/image.h"

#include <QImageReader>
#include <QString>

namespace brackwell::qtui {

std::shared_ptr<const QtImage> loadImageFile(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  QImage image = reader.read();
  if (image.isNull()) return nullptr;
  return std::make_shared<const QtImage>(std::move(image));
}

}  // namespace brackwell::qtui
