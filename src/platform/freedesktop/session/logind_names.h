// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// logind's object paths, interfaces and property names, shared by the session backends.

#include <QString>

namespace brackwell::freedesktop::logind {

inline const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");
inline const QString kManagerInterface = QStringLiteral("org.freedesktop.login1.Manager");
inline const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
inline const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
inline const QString kActive = QStringLiteral("Active");
inline const QString kLockedHint = QStringLiteral("LockedHint");

}  // namespace brackwell::freedesktop::logind
