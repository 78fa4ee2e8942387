#pragma once
// The object the owning instance exports: interface org.brackwell.Brackwell with the one
// method ShowPreferences().

#include <QObject>

#include <functional>

namespace brackwell::desktop {

class InstanceAdaptor : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", BRACKWELL_APPLICATION_ID)

 public:
  explicit InstanceAdaptor(std::function<void()> showPreferences) : showPreferences_(std::move(showPreferences)) {}

 public Q_SLOTS:
  void ShowPreferences() {
    if (showPreferences_) showPreferences_();
  }

 private:
  std::function<void()> showPreferences_;
};

}  // namespace brackwell::desktop
