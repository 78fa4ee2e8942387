// SPDX-License-Identifier: GPL-3.0-or-later
// brackwell: the desktop program. AppDelegate on the Linux desktop backends (BlueZ,
// Secret Service, PAM, logind, XDG files) and the Qt windows, one instance per user,
// logging to the system log.

#include <QApplication>
#include <QDBusConnection>
#include <QIcon>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_delegate.h"
#include "program/application_id.h"
#include "program/display.h"
#include "program/notifications.h"
#include "program/options.h"
#include "program/resource_dir.h"
#include "program/shutdown.h"
#include "program/single_instance.h"
#include "program/terminal_pairing.h"
#include "program/tray_presence.h"
#include "platform/freedesktop/desktop_platform.h"
#include "platform/freedesktop/log/system_log.h"
#include "platform/posix/core_dumps.h"
#include "platform/qt/image_renderer.h"
#include "platform/qt/widgets/application.h"
#include "platform/qt/widgets/bundle.h"
#include "platform/qt/widgets/interface_loader.h"
#include "program/terminal_removal.h"
#include "program/tray_status.h"
#include "programs/leak_check.h"

namespace {

using namespace brackwell;

void print(std::FILE* stream, const std::string& text) { std::fputs(text.c_str(), stream); }

// How long --pair waits at most for the first report of Bluetooth's state; it starts (or
// says why it cannot) as soon as one comes.
constexpr double kPairingRadioWaitSeconds = 10.0;

// From a terminal (--pair, --remove) the user reads the program's own lines: Qt's remarks
// and the backends' diagnostics go to the system log instead, and to standard error too
// only with --verbose (the log's own copy). Elsewhere Qt writes them to standard error,
// which the desktop session hands to the journal.
freedesktop::SystemLog* terminalDiagnostics = nullptr;

void diagnosticToLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (terminalDiagnostics != nullptr) terminalDiagnostics->log(qFormatLogMessage(type, context, message).toStdString());
}

void printErrors(const program::Options& options) {
  for (const std::string& error : options.errors) print(stderr, error + "\n");
  print(stderr, program::usageHint());
}

// Preferences asked for by another start (its ShowPreferences() call) or by --preferences:
// shown at once once the controller is there, and until then kept for it.
class PreferencesRequests {
 public:
  explicit PreferencesRequests(bool asked) : asked_(asked) {}
  void ask() {
    if (controller_ != nullptr) {
      controller_->windowPreferences();
    } else {
      asked_ = true;
    }
  }
  // From now on a request opens the window at once. Returns whether one came earlier.
  bool controllerReady(AppDelegate& controller) {
    controller_ = &controller;
    return asked_;
  }

 private:
  AppDelegate* controller_ = nullptr;
  bool asked_;
};

// What a second start does when this user's instance runs already; absent when this one
// owns the name and goes on.
std::optional<int> handOverToRunningInstance(program::SingleInstance& instance, const program::Options& options) {
  switch (instance.claim()) {
    case program::SingleInstance::Claim::Owned:
      return std::nullopt;
    case program::SingleInstance::Claim::AnotherRuns:
      if (options.pair) {
        // The running instance keeps the paired phones in memory and writes them back:
        // a pairing made beside it would be lost, so it is made there or not at all.
        print(stderr, "brackwell: another instance is running: pair from its Preferences, or quit it first\n");
        return program::kExitFailed;
      }
      if (!options.remove.empty()) {
        // The same: the running instance would list, and write back, the phone removed here.
        print(stderr, "brackwell: another instance is running: remove the phone in its Preferences, or quit it first\n");
        return program::kExitFailed;
      }
      print(stdout, program::SingleInstance::anotherInstanceMessage().toStdString() + "\n");
      if (instance.showPreferencesInRunningInstance() != program::SingleInstance::Answer::Shown) {
        print(stderr, "brackwell: the running instance did not answer: " + instance.error().toStdString() + "\n");
        return program::kExitFailed;
      }
      return program::kExitOk;
    case program::SingleInstance::Claim::Failed:
      print(stderr, "brackwell: " + instance.error().toStdString() + "\n");
      return program::kExitFailed;
  }
  return program::kExitFailed;
}

// What every mode is built on, made once by run().
struct Shell {
  const program::Options& options;
  qtui::QtApplication& application;
  qtui::QtInterfaceLoader& interfaces;
  qtui::QtBundle& bundle;
  freedesktop::DesktopPlatform& desktop;
};

// --remove NAME: no Bluetooth and no window; the list of paired phones and the keyring
// are all it needs.
int runRemoval(Shell& shell) {
  return program::removePairedPhone(shell.desktop.platform(), shell.options.remove, [](const std::string& line) {
    print(stdout, line + "\n");
  });
}

// --pair: no window; the terminal stands for it, and the program ends with the pairing.
int runTerminalPairing(Shell& shell, AppDelegate& app, program::BoundedShutdown& shutdown,
                       PreferencesRequests& requests) {
  int exitCode = program::kExitFailed;
  program::TerminalPairing pairing(
      app, shell.desktop.runLoop(),
      {[](const std::string& line) { print(stdout, line + "\n"); std::fflush(stdout); },
       [](const std::string& prompt) { return program::readPasswordLine(prompt); }},
      [&](int code) {
        exitCode = code;
        shutdown.start();
      });
  app.connectInterface(pairing.interface());
  app.applicationDidFinishLaunching();
  // There is no window to show: a request from another start opens nothing.
  requests.controllerReady(app);
  pairing.start(kPairingRadioWaitSeconds);
  QApplication::exec();
  return exitCode;
}

// The desktop program: the tray icon and its menu, the Preferences window, and the window
// standing in for the tray where none shows the icon.
int runTrayProgram(Shell& shell, AppDelegate& app, program::Notifier& notifier, PreferencesRequests& requests) {
  qtui::QtApplication& application = shell.application;
  qtui::QtInterfaceLoader& interfaces = shell.interfaces;
  qtui::QtBundle& bundle = shell.bundle;

  // The tray icon by name: the desktop recolours the symbolic icon to suit its panel.
  application.setTrayIconName(QApplication::desktopFileName() + QStringLiteral("-symbolic"));
  // A left click on it opens Preferences; the menu is on the right click.
  application.onTrayActivated([&app] { app.windowPreferences(); });
  app.connectInterface(interfaces.loadMainInterface());
  app.applicationDidFinishLaunching();
  program::followStatus(app, [&application, &interfaces](const std::string& line) {
    application.setStatusLine(line);
    interfaces.setStatusLine(QString::fromStdString(line));
  });
  // The icon says at a glance whether an unlock can work now.
  program::followTrayIcon(app, [&application, &bundle](const program::TrayIcon& icon) {
    application.setTrayIcon(QString::fromStdString(icon.themeName), bundle.imageNamed(icon.picture), icon.needsAttention);
  });

  // Without a tray the window is the only way in, and it offers what the tray menu
  // would (see TrayPresence).
  if (auto* menu = dynamic_cast<qtui::QtMenu*>(app.menu.get())) {
    interfaces.setTrayActions(menu->action("Auto Launch"), menu->action("Close"));
    // "Close" says what it stops, as "Quit Brackwell" does.
    menu->setItemNote("Close", QString::fromUtf8(qtui::QtInterfaceLoader::kQuitNoteText.data(),
                                                 static_cast<qsizetype>(qtui::QtInterfaceLoader::kQuitNoteText.size())));
  }
  // The buttons of a notification: what the user does next about a refusal or a failed
  // pairing.
  notifier.onAction([&app](std::string_view key) {
    if (key == program::kOpenPreferencesAction) {
      app.windowPreferences();
    } else if (key == program::kPairAgainAction) {
      app.pairNewDeviceFromMenu();
    }
  });
  // A first run, with no phone paired, opens Preferences, which says what to do.
  program::TrayPresence trayPresence(shell.options.background, !app.pairedDevices.empty());
  auto trayChanged = [&](bool available) {
    const program::TrayReaction reaction = trayPresence.trayChanged(available);
    interfaces.setWithoutTray(reaction.showHint);
    if (reaction.openPreferences) app.windowPreferences();
  };
  interfaces.onPreferencesClosed([&] {
    if (trayPresence.windowClosed()) notifier.notify(program::stillRunningNotification());
  });
  application.onTrayAvailabilityChanged(trayChanged);
  if (application.trayKnown()) trayChanged(application.trayAvailable());

  if (requests.controllerReady(app)) app.windowPreferences();

  return QApplication::exec();
}

// `unprotected`: what forbidCoreDumps() could not do, for the log.
int run(int argc, char** argv, const std::vector<std::string>& unprotected) {
  QApplication qapp(argc, argv);
  // The name the tray shows for the icon (the StatusNotifierItem's Title).
  QApplication::setApplicationName(QString::fromLatin1(program::kApplicationName));
  QApplication::setApplicationVersion(QStringLiteral(BRACKWELL_VERSION_STRING));
  QApplication::setDesktopFileName(QString::fromUtf8(program::kApplicationId.data(),
                                                     static_cast<qsizetype>(program::kApplicationId.size())));
  QApplication::setWindowIcon(QIcon::fromTheme(QApplication::desktopFileName()));
  // Closing Preferences leaves Brackwell running in the tray (or without one).
  QApplication::setQuitOnLastWindowClosed(false);

  // Qt has taken its own options (-platform, -display, ...) out of argv by now.
  const program::Options options = program::parseOptions(argc, argv);
  if (!options.errors.empty()) {
    printErrors(options);
    return program::kExitUsage;
  }

  QDBusConnection sessionBus = QDBusConnection::sessionBus();
  QDBusConnection systemBus = QDBusConnection::systemBus();
  if (!sessionBus.isConnected()) {
    print(stderr, "brackwell: cannot reach the session bus: " + sessionBus.lastError().message().toStdString() + "\n");
    return program::kExitFailed;
  }

  PreferencesRequests requests(options.preferences);
  program::SingleInstance instance(sessionBus, [&] { requests.ask(); });
  if (const std::optional<int> handedOver = handOverToRunningInstance(instance, options)) return *handedOver;

  const std::string programPath = QCoreApplication::applicationFilePath().toStdString();
  qtui::QtApplication application(sessionBus, /*canShowWindowAboveLockScreen=*/false);
  qtui::QtInterfaceLoader interfaces;
  qtui::QtBundle bundle(BRACKWELL_VERSION_STRING, program::resourceDir(programPath));
  qtui::QtImageRenderer renderer;

  freedesktop::DesktopOptions desktopOptions;
  desktopOptions.xdgSessionId = qEnvironmentVariable("XDG_SESSION_ID");
  desktopOptions.programPath = programPath;
  desktopOptions.bluezAdapter = QString::fromStdString(options.adapter);
  desktopOptions.logToStandardError = options.verbose;
  freedesktop::DesktopPlatform desktop(systemBus, sessionBus, desktopOptions,
                                       {&application, &interfaces, &bundle, &renderer});
  for (const std::string& failure : unprotected) desktop.platform().systemLog->log("Warning: " + failure);
  if (!systemBus.isConnected()) {
    desktop.platform().systemLog->log("Cannot reach the system bus: Bluetooth and the session are out of reach");
  }

  Shell shell{options, application, interfaces, bundle, desktop};
  if (!options.remove.empty()) return runRemoval(shell);

  // Notifications: a refused unlock and why, a pairing that ended, Bluetooth off while
  // the screen locks.
  program::Notifier notifier(sessionBus, [&](const QString& why) {
    desktop.platform().systemLog->log("Could not show a notification: " + why.toStdString());
  });

  AppDelegate app(desktop.platform());

  // Ending: the core cancels a connected phone's link, and the loop quits once the link
  // has closed, or after a short wait at most ("Close", logout's SIGTERM, Ctrl+C).
  program::BoundedShutdown shutdown(
      desktop.runLoop(), [&] { app.applicationWillTerminate(); }, [&] { return !app.phoneLinkOpen(); },
      [] { QCoreApplication::quit(); });
  application.setTerminationHandler([&] { shutdown.start(); });
  application.setQuitHandler([] {});
  program::SignalWatcher terminatingSignals([&](int) {
    if (shutdown.started()) {
      shutdown.start();  // a second signal does not wait
    } else {
      application.terminate();
    }
  });
  if (!terminatingSignals.isWatching()) {
    desktop.platform().systemLog->log("Could not watch for SIGTERM: a logout ends Brackwell at once");
  }

  // Notifications follow the status from the start: unreadable settings are told too.
  app.addStatusObserver([&, previous = app.status()](const Status& current) mutable {
    if (options.pair) return;  // the terminal says how the pairing ended
    if (auto notification = program::notificationFor(previous, current, app.isSessionLocked())) {
      notifier.notify(*notification);
    }
    previous = current;
  });

  // On return the controller goes before the platform it is built on.
  if (options.pair) return runTerminalPairing(shell, app, shutdown, requests);
  return runTrayProgram(shell, app, notifier, requests);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any password or key exists: a crash writes none of them to disk. Said here, and
  // in the log once it is open.
  const std::vector<std::string> unprotected = brackwell::forbidCoreDumps();
  for (const std::string& failure : unprotected) print(stderr, "brackwell: warning: " + failure + "\n");
  // --help and --version need no display: they are answered before Qt starts.
  const brackwell::program::Options early = brackwell::program::parseOptions(argc, argv);
  if (early.errors.empty() && early.help) {
    std::fputs(brackwell::program::helpText().c_str(), stdout);
    return brackwell::program::kExitOk;
  }
  if (early.errors.empty() && early.version) {
    std::fputs(brackwell::program::versionText().c_str(), stdout);
    return brackwell::program::kExitOk;
  }
  // Qt's own options (-platform NAME, -display NAME, ...) start with one dash and are
  // taken out by Qt; without any, a usage error needs no display either.
  bool qtOptions = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && arg != "-h") qtOptions = true;
  }
  if (!early.errors.empty() && !qtOptions) {
    printErrors(early);
    return brackwell::program::kExitUsage;
  }
  // Qt aborts when it finds no display: look first.
  const std::string platform = brackwell::program::platformOption(argc, argv);
  if (const auto missing = brackwell::program::missingDisplay(brackwell::program::processEnvironment, platform)) {
    if ((early.pair || !early.remove.empty()) && platform.empty()) {
      // Pairing or removing from a terminal shows no window (over ssh, say): no display
      // is needed.
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else {
      std::fputs((*missing + "\n").c_str(), stderr);
      return brackwell::program::kExitFailed;
    }
  }
  if (early.errors.empty() && (early.pair || !early.remove.empty())) {
    static brackwell::freedesktop::SystemLog log(brackwell::freedesktop::SyslogCalls{}, early.verbose);
    terminalDiagnostics = &log;
    qInstallMessageHandler(diagnosticToLog);
  }
  const int status = run(argc, argv, unprotected);
  brackwell::programs::checkLeaksBeforeExit();
  return status;
}
