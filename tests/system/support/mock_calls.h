// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Driving python-dbusmock objects through their org.freedesktop.DBus.Mock interface:
// the calls an object received, methods added to it, signals sent from it.

#include <QString>
#include <QVariantList>

#include <vector>

#include "support/dbus_test.h"

namespace brackwell::systemtest {

inline const QString kMockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

// The arguments of every call of `method` that the mocked object at `path` received,
// oldest first.
std::vector<QVariantList> methodCalls(Bus bus, const QString& service, const QString& path, const QString& method);

// Adds (or replaces) a method of the mocked object; `code` is the Python body dbusmock
// runs for it.
void addMockMethod(Bus bus, const QString& service, const QString& path, const QString& interface,
                   const QString& method, const QString& inSignature, const QString& outSignature,
                   const QString& code);

// Sends a signal from the mocked object.
void emitMockSignal(Bus bus, const QString& service, const QString& path, const QString& interface,
                    const QString& name, const QString& signature, const QVariantList& arguments);

}  // namespace brackwell::systemtest
