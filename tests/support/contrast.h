// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How well a colour shows on a panel: the WCAG contrast ratio of two sRGB colours, and
// the panels the tray icon must show on.

#include <algorithm>
#include <cmath>

namespace brackwell::testing {

struct Rgb {
  double r, g, b;  // 0..255
};

// A light panel (GNOME's, Adwaita's window colour) and a dark one.
inline constexpr Rgb kLightPanel{0xF6, 0xF5, 0xF4};
inline constexpr Rgb kDarkPanel{0x2B, 0x2B, 0x2B};

// WCAG 2 relative luminance.
inline double relativeLuminance(Rgb c) {
  const auto linear = [](double channel) {
    const double v = channel / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

// WCAG 2 contrast ratio, from 1 (none) to 21 (black on white).
inline double contrastRatio(Rgb a, Rgb b) {
  const double la = relativeLuminance(a);
  const double lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `c` at `alpha` (0..1) over `panel`, as the panel shows it.
inline Rgb over(Rgb c, double alpha, Rgb panel) {
  return {c.r * alpha + panel.r * (1 - alpha), c.g * alpha + panel.g * (1 - alpha), c.b * alpha + panel.b * (1 - alpha)};
}

}  // namespace brackwell::testing
