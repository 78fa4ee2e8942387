// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/widgets/painted_widgets.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>

namespace brackwell::qtui {

// --- Picture ---------------------------------------------------------------------------

void PictureWidget::setPicture(const QImage& picture) {
  picture_ = picture;
  update();
}

void PictureWidget::setLayerStyle(const LayerStyle& style) {
  layer_ = style;
  update();
}

QSize PictureWidget::sizeHint() const {
  // About five lines of text: it grows with the font and the screen's scale.
  const int side = fontMetrics().height() * 5;
  return {side, side};
}

void PictureWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath clip;
  if (layer_ && layer_->cornerRadius > 0) {
    // The radius is meant for a picture of 84 points; it keeps its proportion here.
    const double radius = std::min(bounds.width(), bounds.height()) * std::min(layer_->cornerRadius / 84.0, 0.5);
    clip.addRoundedRect(bounds, radius, radius);
  } else {
    clip.addRect(bounds);
  }
  if (!picture_.isNull()) {
    painter.save();
    if (layer_ && layer_->masksToBounds) painter.setClipPath(clip);
    QSizeF size = picture_.size();
    size.scale(bounds.size(), Qt::KeepAspectRatio);
    const QRectF target(bounds.center().x() - size.width() / 2, bounds.center().y() - size.height() / 2,
                        size.width(), size.height());
    painter.drawImage(target, picture_);
    painter.restore();
  }
  if (layer_ && layer_->borderWidth > 0) {
    painter.setPen(QPen(palette().color(QPalette::WindowText), layer_->borderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(clip);
  }
}

// --- Busy indicator ------------------------------------------------------------------

namespace {
constexpr int kSpokes = 12;
constexpr int kStepMilliseconds = 80;
}  // namespace

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
  timer_->setInterval(kStepMilliseconds);
  QObject::connect(timer_, &QTimer::timeout, this, [this] {
    ++steps_;
    update();
  });
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void BusyIndicator::start() {
  animating_ = true;
  updateTimer();
  update();
}

void BusyIndicator::stop() {
  animating_ = false;
  updateTimer();
  update();
}

void BusyIndicator::updateTimer() {
  if (animating_ && isVisible()) {
    if (!timer_->isActive()) timer_->start();
  } else {
    timer_->stop();
  }
}

void BusyIndicator::showEvent(QShowEvent*) { updateTimer(); }
void BusyIndicator::hideEvent(QHideEvent*) { updateTimer(); }

QSize BusyIndicator::sizeHint() const {
  const int side = fontMetrics().height() + 4;
  return {side, side};
}

void BusyIndicator::paintEvent(QPaintEvent*) {
  if (!animating_) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double side = std::min(width(), height());
  painter.translate(width() / 2.0, height() / 2.0);
  QColor color = palette().color(QPalette::WindowText);
  QPen pen(color, std::max(1.5, side / 12.0), Qt::SolidLine, Qt::RoundCap);
  const int lead = static_cast<int>(steps_ % kSpokes);
  for (int i = 0; i < kSpokes; ++i) {
    // The spoke at the lead is the darkest; the ones behind it fade.
    const int behind = (lead - i + kSpokes) % kSpokes;
    color.setAlphaF(1.0f - 0.75f * static_cast<float>(behind) / kSpokes);
    pen.setColor(color);
    painter.setPen(pen);
    painter.save();
    painter.rotate(360.0 * i / kSpokes);
    painter.drawLine(QPointF(0, -side * 0.22), QPointF(0, -side * 0.42));
    painter.restore();
  }
}

}  // namespace brackwell::qtui
