// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The computer's model from the hardware profiler's report, whose model line reads
// "      Model Name: MacBook Pro".

#include <optional>
#include <string>
#include <string_view>

#include "platform/bytes.h"

namespace brackwell::apple {

inline constexpr std::string_view kModelNameLabel = "      Model Name: ";

// The report with every model label taken out, line breaks kept; absent when the
// report is not UTF-8.
std::optional<std::string> stripModelLabels(const Bytes& report);

// The model name of a report holding one model line: the stripped report without its
// final line break. Absent when the report is not UTF-8 or names nothing.
std::optional<std::string> modelNameFromReport(const Bytes& report);

}  // namespace brackwell::apple
