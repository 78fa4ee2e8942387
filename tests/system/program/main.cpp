// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/dbus_test.h"

int main(int argc, char** argv) { return brackwell::systemtest::runAllTests(argc, argv); }
