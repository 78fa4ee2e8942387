// BlueZ-specific behaviour of the backend, against the bluetoothd stand-in.

#include <gtest/gtest.h>

#include "support/dbus_test.h"

int main(int argc, char** argv) { return brackwell::systemtest::runAllTests(argc, argv); }
