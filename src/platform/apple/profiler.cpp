// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/apple/profiler.h"

namespace brackwell::apple {

std::optional<std::string> stripModelLabels(const Bytes& report) {
  std::string text = textOf(report);
  if (!isValidUtf8(text)) return std::nullopt;
  // Every labelled line loses its label and keeps the line break that ends it.
  std::string model;
  model.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(kModelNameLabel); at != std::string::npos; at = text.find(kModelNameLabel, from)) {
    model.append(text, from, at - from);
    from = at + kModelNameLabel.size();
  }
  model.append(text, from, std::string::npos);
  return model;
}

std::optional<std::string> modelNameFromReport(const Bytes& report) {
  std::optional<std::string> model = stripModelLabels(report);
  if (!model) return std::nullopt;
  if (!model->empty() && model->back() == '\n') model->pop_back();
  if (model->empty()) return std::nullopt;
  return model;
}

}  // namespace brackwell::apple
