// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A controller status in one expression, for tables of cases.

#include "app/status.h"

namespace brackwell::testing {

inline Status makeStatus(Status::Phase phase, Status::Outcome outcome = Status::Outcome::None,
                         Status::Activity activity = Status::Activity::Unlocking,
                         const char* phone = nullptr, long paired = 1) {
  Status s;
  s.phase = phase;
  s.outcome = outcome;
  s.activity = activity;
  if (phone != nullptr) s.phoneName = phone;
  s.pairedPhones = paired;
  return s;
}

}  // namespace brackwell::testing
