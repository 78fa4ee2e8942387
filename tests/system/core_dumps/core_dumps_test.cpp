// SPDX-License-Identifier: GPL-3.0-or-later
// Each program that holds the password or keys, started as a user starts it and left
// waiting: its core file size limit is 0, soft and hard, and it is not dumpable.
//
// The kernel gives the /proc files of a process that is not dumpable to root (user and
// group 0); a dumpable one's belong to its own user and group. Run by an ordinary user,
// the owner tells the two apart. Run as root (as in CI), the programs are started with the
// group nogroup, so that a dumpable one's files would be group 65534; they stay root's, so
// the build tree need not be reachable by another user.

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bluez/peripheral_stand_in.h"
#include "program/single_instance.h"
#include "support/dbus_test.h"

namespace brackwell::systemtest {
namespace {

QString procFile(const QProcess& process, const char* name) {
  return QStringLiteral("/proc/%1/%2").arg(process.processId()).arg(QLatin1String(name));
}

// The soft and the hard limit of "Max core file size" in /proc/PID/limits, as written there.
std::optional<std::pair<std::string, std::string>> coreLimits(const QProcess& process) {
  QFile limits(procFile(process, "limits"));
  if (!limits.open(QIODevice::ReadOnly)) return std::nullopt;
  for (const QByteArray& line : limits.readAll().split('\n')) {
    if (!line.startsWith("Max core file size")) continue;
    const QStringList fields = QString::fromLatin1(line.mid(18)).split(' ', Qt::SkipEmptyParts);
    if (fields.size() >= 2) return std::make_pair(fields[0].toStdString(), fields[1].toStdString());
  }
  return std::nullopt;
}

// brackwell-pam-check waits for the password: it blocks reading standard input. Once it is
// not dumpable, what it is doing is hidden from its own user; that too means it is past
// the start of main.
bool readsStandardInput(const QProcess& process) {
  const int fd = ::open(procFile(process, "syscall").toUtf8().constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == EACCES;
  char text[64] = {};
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  return got > 0 && std::string(text).starts_with(std::to_string(SYS_read) + " 0x0 ");
}

struct Program {
  const char* name;
  QStringList arguments;
  bool bluetoothd;                                         // with the BlueZ stand-in running
  std::function<bool(QProcess&, QByteArray& out)> waiting;  // past its start, waiting
};

const Program kPrograms[] = {
    {"brackwell", {"--background"}, false,
     [](QProcess&, QByteArray&) {
       const QDBusConnection bus = connectTo(Bus::Session, "core-dumps-probe");
       return bus.interface()->isServiceRegistered(program::SingleInstance::defaultName()).value();
     }},
    {"brackwell-pam-check", {"brackwell"}, false, [](QProcess& process, QByteArray&) { return readsStandardInput(process); }},
    {"brackwell-phone", {"pair"}, true,
     [](QProcess& process, QByteArray& out) {
       out += process.readAllStandardOutput();
       return out.contains("Waiting for a computer to pair");
     }},
};

TEST(CoreDumps, NoProgramThatHoldsSecretsWritesACoreOrIsDumpable) {
  const bool asRoot = ::getuid() == 0;
  for (const Program& row : kPrograms) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<PeripheralStandIn> bluetoothd;
    if (row.bluetoothd) bluetoothd = std::make_unique<PeripheralStandIn>();
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    const QString program = QStringLiteral(BRACKWELL_BIN_DIR "/") + row.name;
    if (asRoot) {
      // setpriv runs the program in its own process: the PID stays the program's.
      process.start("/usr/bin/setpriv",
                    QStringList{"--regid=nogroup", "--clear-groups", "--", program} + row.arguments);
    } else {
      process.start(program, row.arguments);
    }
    ASSERT_TRUE(process.waitForStarted(10000)) << process.errorString().toStdString();
    QByteArray out;
    const bool waiting = runUntil([&] { return process.state() != QProcess::Running || row.waiting(process, out); }, 30.0);
    ASSERT_TRUE(waiting && process.state() == QProcess::Running)
        << "never waited; it said:\n" << out.toStdString() << process.readAllStandardError().toStdString();

    const auto limits = coreLimits(process);
    ASSERT_TRUE(limits) << "no \"Max core file size\" in " << procFile(process, "limits").toStdString();
    EXPECT_EQ(limits->first, "0") << "the soft limit";
    EXPECT_EQ(limits->second, "0") << "the hard limit";
    struct stat status {};
    ASSERT_EQ(::stat(procFile(process, "status").toUtf8().constData(), &status), 0);
    EXPECT_TRUE(status.st_uid == 0 && status.st_gid == 0)
        << "dumpable: /proc/PID/status is " << status.st_uid << ":" << status.st_gid << ", its user's and group's";
    process.kill();
    process.waitForFinished(10000);
  }
}

}  // namespace
}  // namespace brackwell::systemtest
