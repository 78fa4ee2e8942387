// SPDX-License-Identifier: GPL-3.0-or-later
// brackwell-phone and its BlueZ peripheral backend on the private buses and the
// peripheral side of the BlueZ stand-in; end to end with the computer's core, whose
// password check runs under pam_wrapper.

#include "pam/pam_services.h"
#include "support/dbus_test.h"

int main(int argc, char** argv) {
  brackwell::systemtest::pam::runUnderPamWrapper(argv);
  return brackwell::systemtest::runAllTests(argc, argv);
}
