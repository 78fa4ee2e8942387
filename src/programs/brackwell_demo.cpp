// SPDX-License-Identifier: GPL-3.0-or-later
// brackwell-demo: the whole product on the simulated platform, in a terminal.

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include <QGuiApplication>

#include "demo/demo.h"

namespace {

void usage(std::FILE* to) {
  std::fprintf(to,
               "usage: brackwell-demo [--scenario NAME] [--password TEXT] [--list]\n"
               "Runs a pairing and an unlock on the simulated platform and prints what happens.\n"
               "  --scenario NAME  the scenario to run (default: %s; see --list)\n"
               "  --password TEXT  the simulated account's password (a fixed demo password otherwise)\n"
               "  --list           lists the scenarios\n"
               "Exits 0 when the scenario ended as it should, 1 when not, 2 on bad usage.\n",
               std::string(brackwell::sim::Demo::kDefaultScenario).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  using brackwell::sim::Demo;
  std::string scenario(Demo::kDefaultScenario);
  std::string password(Demo::kDefaultPassword);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    }
    if (arg == "--list") {
      for (const auto& s : Demo::scenarios()) {
        std::printf("%-18s %s\n", std::string(s.name).c_str(), std::string(s.summary).c_str());
      }
      return 0;
    }
    if ((arg == "--scenario" || arg == "--password") && i + 1 < argc) {
      (arg == "--scenario" ? scenario : password) = argv[++i];
      continue;
    }
    if (arg == "--scenario" || arg == "--password") {
      std::fprintf(stderr, "brackwell-demo: %s needs a value\n", argv[i]);
      return 2;
    }
    std::fprintf(stderr, "brackwell-demo: unknown argument %s (try --help)\n", argv[i]);
    return 2;
  }
  if (!Demo::isScenario(scenario)) {
    std::fprintf(stderr, "brackwell-demo: no scenario named %s (try --list)\n", scenario.c_str());
    return 2;
  }

  // Pictures are drawn with Qt; no window is opened, and Qt's remarks about the
  // desktop session it does not use stay out of the transcript.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg || type == QtCriticalMsg) std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  });
  int qtArgc = 1;
  QGuiApplication qt(qtArgc, argv);

  Demo demo(password, [](std::string_view line) { std::cout << line << '\n'; });
  const auto outcome = demo.run(scenario);
  std::cout.flush();
  return outcome.asExpected ? 0 : 1;
}
