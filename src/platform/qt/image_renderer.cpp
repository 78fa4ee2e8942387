// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/image_renderer.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImageWriter>
#include <QPainter>
#include <QRectF>

#include <algorithm>
#include <cmath>

#include "platform/qt/image.h"

namespace brackwell::qtui {

std::optional<Bytes> QtImageRenderer::fitIntoSquareJpeg(const Image& image, int side, double quality) {
  const auto* picture = dynamic_cast<const QtImage*>(&image);
  if (picture == nullptr || picture->qimage().isNull() || side <= 0) return std::nullopt;
  const QImage& source = picture->qimage();

  // Scale up or down, keeping the aspect ratio, until the picture fits the square;
  // centre it. JPEG has no transparency: the margin and any see-through parts of the
  // picture come out white.
  const double scale = std::min(static_cast<double>(side) / source.width(),
                                static_cast<double>(side) / source.height());
  const double width = source.width() * scale;
  const double height = source.height() * scale;
  const QRectF target((side - width) / 2.0, (side - height) / 2.0, width, height);

  QImage square(side, side, QImage::Format_RGB32);
  square.fill(Qt::white);
  {
    QPainter painter(&square);
    if (!painter.isActive()) return std::nullopt;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, source);
  }

  QByteArray encoded;
  QBuffer buffer(&encoded);
  if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100.0)));
  if (!writer.write(square)) return std::nullopt;
  buffer.close();
  if (encoded.isEmpty()) return std::nullopt;
  return Bytes(encoded.begin(), encoded.end());
}

}  // namespace brackwell::qtui
