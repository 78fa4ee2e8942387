// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two widgets of the windows that paint themselves: the account picture (and the
// overlay's radar) and the busy indicator. The adapters of widgets.h stand for them.

#include <QImage>
#include <QWidget>

#include <optional>

#include "platform/widgets.h"

class QTimer;

namespace brackwell::qtui {

// Paints a picture scaled to fit its rectangle, keeping its proportions, clipped to a
// rounded rectangle with a border when it has a layer.
class PictureWidget final : public QWidget {
 public:
  explicit PictureWidget(QWidget* parent = nullptr) : QWidget(parent) {}
  void setPicture(const QImage& picture);
  const QImage& picture() const { return picture_; }
  void setLayerStyle(const LayerStyle& style);
  const std::optional<LayerStyle>& layerStyle() const { return layer_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage picture_;
  std::optional<LayerStyle> layer_;
};

// A busy indicator that turns while it animates. Its timer runs only while it
// animates and shows: a stopped or hidden indicator never wakes the process.
class BusyIndicator final : public QWidget {
 public:
  explicit BusyIndicator(QWidget* parent = nullptr);
  void start();
  void stop();
  bool isAnimating() const { return animating_; }
  // How many steps it has turned since it was made.
  unsigned long steps() const { return steps_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void updateTimer();
  QTimer* timer_;
  bool animating_ = false;
  unsigned long steps_ = 0;
};

}  // namespace brackwell::qtui
