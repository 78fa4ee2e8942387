// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/mock_calls.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMessage>

namespace brackwell::systemtest {

std::vector<QVariantList> methodCalls(Bus bus, const QString& service, const QString& path, const QString& method) {
  const QVariantList reply = call(bus, service, path, kMockInterface, "GetMethodCalls", {method});
  std::vector<QVariantList> calls;
  if (reply.isEmpty()) return calls;
  // a(tav): a time stamp and the arguments of each call.
  const auto argument = reply.first().value<QDBusArgument>();
  argument.beginArray();
  while (!argument.atEnd()) {
    qulonglong time = 0;
    QVariantList arguments;
    argument.beginStructure();
    argument >> time >> arguments;
    argument.endStructure();
    calls.push_back(arguments);
  }
  argument.endArray();
  return calls;
}

void addMockMethod(Bus bus, const QString& service, const QString& path, const QString& interface,
                   const QString& method, const QString& inSignature, const QString& outSignature,
                   const QString& code) {
  call(bus, service, path, kMockInterface, "AddMethod", {interface, method, inSignature, outSignature, code});
}

void emitMockSignal(Bus bus, const QString& service, const QString& path, const QString& interface,
                    const QString& name, const QString& signature, const QVariantList& arguments) {
  call(bus, service, path, kMockInterface, "EmitSignal", {interface, name, signature, QVariant(arguments)});
}

}  // namespace brackwell::systemtest
