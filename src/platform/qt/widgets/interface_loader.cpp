// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/qt/widgets/interface_loader.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/qt/widgets/widgets.h"
#include "platform/qt/dbus_util.h"

namespace brackwell::qtui {
namespace {

using qtdbus::toQString;

// Every control is found by its outlet name (objectName) and read out by its
// accessible name.
template <class W>
W* named(W* widget, const char* outlet, const QString& accessibleName) {
  widget->setObjectName(QString::fromLatin1(outlet));
  widget->setAccessibleName(accessibleName);
  return widget;
}

QWidget* plainView(QWidget* parent, const char* outlet, const QString& accessibleName) {
  auto* view = named(new QWidget(parent), outlet, accessibleName);
  view->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  return view;
}

// Makes the window tall enough for what it shows at its width (wrapped lines included).
void fitHeight(QWidget* window) {
  QLayout* layout = window->layout();
  if (layout == nullptr) return;
  layout->activate();
  const int wanted = layout->hasHeightForWidth() ? layout->totalHeightForWidth(window->width())
                                                 : window->sizeHint().height();
  if (window->height() < wanted) window->resize(window->width(), wanted);
}

// Runs `call` from the event loop whenever the watched widget gets an event of the type.
class EventHook final : public QObject {
 public:
  EventHook(QWidget* watched, QEvent::Type type, std::function<void()> call)
      : QObject(watched), type_(type), call_(std::move(call)) {
    watched->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type_) {
      postToEventLoop([call = call_, alive = QPointer<QObject>(this)] {
        if (alive && call) call();
      });
    }
    return false;
  }

 private:
  QEvent::Type type_;
  std::function<void()> call_;
};

// The parts of the Preferences window, top to bottom. Each makes its widgets in `window`,
// sets its outlets in `in` and leaves them in the neutral state (only the pair-new-device
// view shows, nothing is busy); it returns the part's outermost widget.

// The paired phones, or what to do while there are none.
QWidget* phonesPart(QWidget* window, PreferencesInterface& in) {
  auto* scroll = named(new QScrollArea(window), "scrollViewPairedDevices", QStringLiteral("Paired phones"));
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  auto* contentLayout = new QVBoxLayout(content);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  // Read out by its text (no accessible name of its own).
  auto* noPhones = new QLabel(toQString(QtInterfaceLoader::kNoPhonesText), content);
  noPhones->setObjectName(QStringLiteral("labelNoPhones"));
  noPhones->setTextFormat(Qt::PlainText);
  noPhones->setWordWrap(true);
  noPhones->setMargin(window->fontMetrics().averageCharWidth());
  noPhones->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* table = named(new DeviceListWidget(content), "tableViewPairedDevices", QStringLiteral("Paired phones"));
  contentLayout->addWidget(noPhones);
  contentLayout->addWidget(table);
  contentLayout->addStretch(1);
  scroll->setWidget(content);
  // Room for about four rows before it scrolls.
  scroll->setMinimumHeight(window->fontMetrics().height() * 8);

  in.scrollViewPairedDevices = std::make_shared<QtScrollView>(scroll);
  auto tableView = std::make_shared<QtTableView>(table);
  tableView->setEmptyView(noPhones);
  in.tableViewPairedDevices = tableView;
  return scroll;
}

// The pair-new-device view.
QWidget* pairPart(QWidget* window, PreferencesInterface& in) {
  QWidget* pairView = plainView(window, "viewPairNewDevice", QStringLiteral("Pair a new phone"));
  auto* pairLayout = new QHBoxLayout(pairView);
  auto* pairButton = named(new QPushButton(QStringLiteral("Pair new device"), pairView), "buttonPairNewDeviceOutlet",
                           QStringLiteral("Pair new device"));
  auto* pairSpinner = named(new BusyIndicator(pairView), "spinnerResquestDeviceInfo",
                            QStringLiteral("Looking for a phone to pair"));
  pairLayout->addWidget(pairButton);
  pairLayout->addWidget(pairSpinner);
  pairLayout->addStretch(1);

  in.viewPairNewDevice = std::make_shared<QtView>(pairView);
  in.buttonPairNewDeviceOutlet = std::make_shared<QtButton>(pairButton);
  in.spinnerResquestDeviceInfo = std::make_shared<QtProgressIndicator>(pairSpinner);
  in.spinnerResquestDeviceInfo->setHidden(true);
  return pairView;
}

// The password view: picture on the left; field, button, spinner and error beside it.
QWidget* passwordPart(QWidget* window, PreferencesInterface& in) {
  QWidget* passwordView = plainView(window, "viewTypePassword", QStringLiteral("Account password"));
  auto* passwordLayout = new QGridLayout(passwordView);
  auto* picture = named(new PictureWidget(passwordView), "userImage", QStringLiteral("Account picture"));
  picture->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  picture->setFixedSize(picture->sizeHint());
  auto* phoneLine = named(new QLabel(passwordView), "labelPairingPhone", QStringLiteral("Phone being paired"));
  phoneLine->setTextFormat(Qt::PlainText);
  phoneLine->setWordWrap(true);
  auto* prompt = new QLabel(QStringLiteral("Type the password of this account to pair the phone:"), passwordView);
  prompt->setWordWrap(true);
  auto* password = named(new QLineEdit(passwordView), "textFieldPassword", QStringLiteral("Password"));
  prompt->setBuddy(password);
  auto* sendButton =
      named(new QPushButton(QStringLiteral("Send"), passwordView), "buttonSendPasswordOutlet", QStringLiteral("Send"));
  auto* sendSpinner =
      named(new BusyIndicator(passwordView), "spinnerSendPassword", QStringLiteral("Sending the password"));
  const QString invalidText = toQString(QtInterfaceLoader::kInvalidPasswordText);
  auto* invalid = named(new QLabel(invalidText, passwordView), "labelInvalidPassword", invalidText);
  QPalette warning = invalid->palette();
  warning.setColor(QPalette::WindowText, QColor(0xc0, 0x1c, 0x28));
  invalid->setPalette(warning);
  auto* sendRow = new QHBoxLayout;
  sendRow->addWidget(password, 1);
  sendRow->addWidget(sendButton);
  sendRow->addWidget(sendSpinner);
  passwordLayout->addWidget(picture, 0, 0, 4, 1, Qt::AlignTop);
  passwordLayout->addWidget(phoneLine, 0, 1);
  passwordLayout->addWidget(prompt, 1, 1);
  passwordLayout->addLayout(sendRow, 2, 1);
  passwordLayout->addWidget(invalid, 3, 1);
  passwordLayout->setColumnStretch(1, 1);
  // Return in the field sends, as the button would.
  QObject::connect(password, &QLineEdit::returnPressed, sendButton, [sendButton] {
    if (sendButton->isEnabled() && sendButton->isVisible()) sendButton->click();
  });

  in.viewTypePassword = std::make_shared<QtView>(passwordView);
  in.userImage = std::make_shared<QtImageView>(picture);
  in.textFieldPassword = std::make_shared<QtSecureTextField>(password);
  in.buttonSendPasswordOutlet = std::make_shared<QtButton>(sendButton);
  in.spinnerSendPassword = std::make_shared<QtProgressIndicator>(sendSpinner);
  in.labelInvalidPassword = std::make_shared<QtLabel>(invalid);
  in.labelPairingPhone = std::make_shared<QtLabel>(phoneLine);
  in.viewTypePassword->setHidden(true);
  in.spinnerSendPassword->setHidden(true);
  in.labelInvalidPassword->setHidden(true);
  return passwordView;
}

// The message view.
QWidget* messagePart(QWidget* window, PreferencesInterface& in) {
  QWidget* messageView = plainView(window, "viewMessage", QStringLiteral("Message"));
  auto* messageLayout = new QHBoxLayout(messageView);
  auto* message = named(new QLabel(messageView), "labelMessage", QStringLiteral("Message"));
  message->setWordWrap(true);
  message->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* okButton =
      named(new QPushButton(QStringLiteral("OK"), messageView), "buttonMessageOkOutlet", QStringLiteral("OK"));
  // Beside the message that Bluetooth is off, what mends it.
  auto* turnOnButton = named(new QPushButton(QStringLiteral("Turn Bluetooth on"), messageView),
                             "buttonTurnBluetoothOnOutlet", QStringLiteral("Turn Bluetooth on"));
  messageLayout->addWidget(message, 1);
  messageLayout->addWidget(turnOnButton, 0, Qt::AlignTop);
  messageLayout->addWidget(okButton, 0, Qt::AlignTop);
  // A message that appears takes the focus to its button, which the message describes:
  // a screen reader says why at once, and Return answers it.
  new EventHook(messageView, QEvent::Show, [okButton = QPointer<QPushButton>(okButton)] {
    if (okButton && okButton->isVisible()) okButton->setFocus(Qt::OtherFocusReason);
  });

  in.viewMessage = std::make_shared<QtView>(messageView);
  in.labelMessage = std::make_shared<QtLabel>(message, /*speaks=*/true, okButton);
  in.buttonMessageOkOutlet = std::make_shared<QtButton>(okButton);
  in.buttonTurnBluetoothOnOutlet = std::make_shared<QtButton>(turnOnButton);
  in.viewMessage->setHidden(true);
  in.labelMessage->setHidden(true);
  in.buttonTurnBluetoothOnOutlet->setHidden(true);
  return messageView;
}

}  // namespace

// The status line, tray or no tray: whether an unlock can work now, and why not ("Not
// ready: Bluetooth is off"), next to what the window says a phone needs.
QWidget* QtInterfaceLoader::statusPart(QWidget* window) {
  // Read out by its text, which changes as the status does.
  auto* status = new QLabel(statusLine_, window);
  status->setObjectName(QStringLiteral("labelStatus"));
  status->setTextFormat(Qt::PlainText);
  status->setWordWrap(true);
  // Nothing to say before the first status.
  status->setHidden(statusLine_.isEmpty());
  statusLabel_ = status;
  return status;
}

// What the tray menu offers, for desktops that show no tray.
QWidget* QtInterfaceLoader::withoutTrayPart(QWidget* window) {
  // Its wrapped lines need the height they ask for at the window's width: no Maximum.
  auto* trayView = named(new QWidget(window), "viewWithoutTray", QStringLiteral("Brackwell"));
  auto* trayLayout = new QVBoxLayout(trayView);
  trayLayout->setContentsMargins(0, 0, 0, 0);
  auto* rule = new QFrame(trayView);
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Sunken);
  auto* autoLaunch = named(new QCheckBox(QStringLiteral("Auto Launch"), trayView), "checkBoxAutoLaunch",
                           QStringLiteral("Auto Launch"));
  autoLaunch->setAccessibleDescription(QStringLiteral("Start Brackwell when you log in"));
  autoLaunch->setToolTip(autoLaunch->accessibleDescription());
  auto* quit = named(new QPushButton(QStringLiteral("Quit Brackwell"), trayView), "buttonQuit",
                     QStringLiteral("Quit Brackwell"));
  quit->setAccessibleDescription(toQString(kQuitNoteText));
  quit->setToolTip(quit->accessibleDescription());
  auto* choices = new QHBoxLayout;
  choices->addWidget(autoLaunch);
  choices->addStretch(1);
  choices->addWidget(quit);
  auto* hint = named(new QLabel(toQString(kTrayHintText), trayView), "labelTrayHint", toQString(kTrayHintText));
  hint->setWordWrap(true);
  trayLayout->addWidget(rule);
  trayLayout->addLayout(choices);
  trayLayout->addWidget(hint);
  trayView->setHidden(!withoutTray_);
  withoutTrayView_ = trayView;
  autoLaunchBox_ = autoLaunch;
  quitButton_ = quit;
  bindTrayActions();
  return trayView;
}

PreferencesInterface QtInterfaceLoader::loadMainInterface() {
  auto* window = new WindowWidget;
  window->setObjectName("window");
  window->setWindowTitle(QStringLiteral("Brackwell Preferences"));
  window->setAccessibleName(window->windowTitle());

  PreferencesInterface in;
  in.window = std::make_shared<QtWindow>(window, QtWindow::Background::Theme);
  auto* root = new QVBoxLayout(window);
  root->addWidget(phonesPart(window, in), 1);
  root->addWidget(statusPart(window));
  root->addWidget(pairPart(window, in));
  root->addWidget(passwordPart(window, in));
  root->addWidget(messagePart(window, in));
  root->addWidget(withoutTrayPart(window));

  // Closed by the user: the program may want to say that it keeps running.
  new EventHook(window, QEvent::Close, [this] {
    if (closedListener_) closedListener_();
  });

  // About 60 characters wide: the width follows the font, and with it the scale.
  window->resize(window->fontMetrics().averageCharWidth() * 60, window->sizeHint().height());
  fitHeight(window);

  preferences_ = in;
  return in;
}

LockScreenInterface QtInterfaceLoader::loadLockScreenInterface() {
  auto* window = new WindowWidget(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  window->setObjectName("lockScreenWindow");
  window->setWindowTitle(QStringLiteral("Brackwell"));
  window->setAccessibleName(QStringLiteral("Looking for your phone"));
  window->setAttribute(Qt::WA_TranslucentBackground);
  window->setAttribute(Qt::WA_NoSystemBackground);
  // The radar in the middle of a window a little larger than it, placed by a layout
  // so that it follows the screen's scale.
  auto* layout = new QVBoxLayout(window);
  auto* radar = named(new PictureWidget(window), "userImage", QStringLiteral("Radar"));
  const int side = window->fontMetrics().height() * 7;
  radar->setFixedSize(side, side);
  layout->addWidget(radar, 0, Qt::AlignCenter);

  LockScreenInterface in;
  in.window = std::make_shared<QtWindow>(window, QtWindow::Background::AsAsked);
  in.userImage = std::make_shared<QtImageView>(radar);
  lockScreen_ = in;
  return in;
}

void QtInterfaceLoader::setWithoutTray(bool withoutTray) {
  withoutTray_ = withoutTray;
  if (withoutTrayView_) {
    withoutTrayView_->setHidden(!withoutTray);
    if (withoutTray) fitHeight(withoutTrayView_->window());
  }
}

void QtInterfaceLoader::setStatusLine(const QString& line) {
  statusLine_ = line;
  if (statusLabel_) {
    statusLabel_->setText(line);
    statusLabel_->setHidden(line.isEmpty());
    // A longer line may wrap once more.
    fitHeight(statusLabel_->window());
  }
}

void QtInterfaceLoader::setTrayActions(QAction* autoLaunch, QAction* quit) {
  autoLaunchAction_ = autoLaunch;
  quitAction_ = quit;
  bindTrayActions();
}

void QtInterfaceLoader::bindTrayActions() {
  if (autoLaunchBox_) {
    QCheckBox* box = autoLaunchBox_;
    QObject::disconnect(box, &QCheckBox::toggled, nullptr, nullptr);
    box->setEnabled(autoLaunchAction_ != nullptr);
    if (QAction* action = autoLaunchAction_) {
      // The check mark is the menu item's, which the controller sets: the box follows
      // it, and a box toggled away from it (a click, the space bar, a screen reader's
      // "toggle") asks the item to change it.
      box->setChecked(action->isChecked());
      QObject::connect(action, &QAction::toggled, box, &QCheckBox::setChecked, Qt::UniqueConnection);
      QObject::connect(box, &QCheckBox::toggled, action, [box, action](bool on) {
        if (on == action->isChecked()) return;
        box->setChecked(action->isChecked());
        action->trigger();
      });
    }
  }
  if (quitButton_) {
    QPushButton* button = quitButton_;
    QObject::disconnect(button, &QPushButton::clicked, nullptr, nullptr);
    button->setEnabled(quitAction_ != nullptr);
    if (QAction* action = quitAction_) QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
  }
}

QWidget* QtInterfaceLoader::preferencesWindow() const {
  const auto* window = dynamic_cast<const QtWindow*>(preferences_.window.get());
  return window != nullptr ? window->widget() : nullptr;
}

QWidget* QtInterfaceLoader::lockScreenWindow() const {
  const auto* window = dynamic_cast<const QtWindow*>(lockScreen_.window.get());
  return window != nullptr ? window->widget() : nullptr;
}

}  // namespace brackwell::qtui
