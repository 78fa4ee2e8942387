// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop file backends against private buses and real programs: host facts from a
// mocked hostnamed and fixture files, and autostart entries read back by GLib.

#include "support/dbus_test.h"

int main(int argc, char** argv) { return brackwell::systemtest::runAllTests(argc, argv); }
