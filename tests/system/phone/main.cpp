// brackwell-phone and its BlueZ peripheral backend on the private buses and the
// peripheral side of the BlueZ stand-in.

#include "support/dbus_test.h"

int main(int argc, char** argv) { return brackwell::systemtest::runAllTests(argc, argv); }
