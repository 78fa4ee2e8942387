// SPDX-License-Identifier: GPL-3.0-or-later
// The programs that hold the password or keys write no core file and are not dumpable.

#include "support/dbus_test.h"

int main(int argc, char** argv) { return brackwell::systemtest::runAllTests(argc, argv); }
