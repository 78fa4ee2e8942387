// SPDX-License-Identifier: GPL-3.0-or-later
#include "program/tray_status.h"

#include <memory>

#include "app/app_delegate.h"
#include "program/application_id.h"

namespace brackwell::program {

std::string trayStatusLine(const Status& status, const QDateTime& changedAt) {
  std::string line = statusText(status);
  // The text says how the last attempt ended when no attempt runs and one has ended.
  const bool attemptRunning = status.phase == Status::Phase::Pairing || status.phase == Status::Phase::Exchanging;
  if (!attemptRunning && status.outcome != Status::Outcome::None && changedAt.isValid()) {
    line += " at " + changedAt.toString(QStringLiteral("HH:mm")).toStdString();
  }
  return line;
}

void followStatus(AppDelegate& app, std::function<void(const std::string&)> setLine,
                  std::function<QDateTime()> now) {
  if (!now) now = [] { return QDateTime::currentDateTime(); };
  // The time stays that of the change that brought the text: a change that leaves the
  // text as it was (another phone paired while an outcome shows) keeps it.
  struct Shown {
    std::string text;
    QDateTime since;
  };
  auto shown = std::make_shared<Shown>();
  auto show = [setLine = std::move(setLine), now, shown](const Status& status) {
    std::string text = statusText(status);
    if (text != shown->text || !shown->since.isValid()) {
      shown->text = std::move(text);
      shown->since = now();
    }
    setLine(trayStatusLine(status, shown->since));
  };
  show(app.status());
  app.addStatusObserver(show);
}

TrayIcon trayIconFor(const Status& status) {
  const std::string id(kApplicationId);
  // Whatever the phase or the last outcome: while something is missing, no unlock works.
  if (status.blocker != Status::Outcome::None) {
    return TrayIcon{.themeName = id + "-not-ready-symbolic", .picture = "tray-not-ready", .needsAttention = true};
  }
  return TrayIcon{.themeName = id + "-symbolic", .picture = "tray", .needsAttention = false};
}

void followTrayIcon(AppDelegate& app, std::function<void(const TrayIcon&)> setIcon) {
  auto shown = std::make_shared<TrayIcon>(trayIconFor(app.status()));
  setIcon(*shown);
  app.addStatusObserver([setIcon = std::move(setIcon), shown](const Status& status) {
    TrayIcon icon = trayIconFor(status);
    if (icon == *shown) return;
    *shown = std::move(icon);
    setIcon(*shown);
  });
}

}  // namespace brackwell::program
