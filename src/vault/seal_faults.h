// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A switch that makes every seal of BrackwellUtils fail, so that tests can show what
// the product does when the envelope cannot be made (the cipher library failing). The
// product itself never sets it.

namespace brackwell {

void setSealsFailForTesting(bool fail);
bool sealsFailForTesting();

}  // namespace brackwell
