// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window pieces the product uses: views and controls, a table with a data source,
// windows, alert sheets, the status item and its menu, and the application object.
// These hold what the core asks of them; reading a control's state back or pressing it
// is for tests, on the simulated widgets. Every action is delivered from the run loop.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/images.h"
#include "platform/secret.h"

namespace brackwell {

struct Color {
  double white = 0;  // calibrated white, 0 black .. 1 white
  double alpha = 1;
  static Color clear() { return {0, 0}; }
  friend bool operator==(const Color&, const Color&) = default;
};

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

class View;
using Action = std::function<void(View* sender)>;

class View {
 public:
  virtual ~View() = default;
  virtual void setHidden(bool hidden) = 0;
};

class Control : public View {
 public:
  virtual void setEnabled(bool enabled) = 0;
};

class Button : public Control {
 public:
  virtual void setAction(Action action) = 0;
};

class TextField : public Control {
 public:
  virtual void setStringValue(std::string_view text) = 0;
};

// A field whose text is hidden as it is typed: the account password.
class SecureTextField : public Control {
 public:
  // Empties the field (the toolkit's own copy is outside our reach).
  virtual void clear() = 0;
  // What the user typed, in a holder that wipes itself.
  virtual SecretString secretValue() const = 0;
};

class Label : public View {
 public:
  virtual void setStringValue(std::string_view text) = 0;
};

struct LayerStyle {
  double borderWidth = 0;
  double cornerRadius = 0;
  bool masksToBounds = false;
  friend bool operator==(const LayerStyle&, const LayerStyle&) = default;
};

class ImageView : public View {
 public:
  virtual void setImage(std::shared_ptr<const Image> image) = 0;
  virtual std::shared_ptr<const Image> image() const = 0;
  virtual Rect frame() const = 0;
  virtual void setFrame(const Rect& frame) = 0;
  // Gives the view a backing layer with this style.
  virtual void setLayerStyle(const LayerStyle& style) = 0;
};

class ProgressIndicator : public View {
 public:
  virtual void startAnimation() = 0;
  virtual void stopAnimation() = 0;
};

class ScrollView : public View {
 public:
  virtual void setDrawsBackground(bool draws) = 0;
};

// One reusable row view of the device table: a text field and a remove button.
class TableCellView : public View {
 public:
  virtual TextField* textField() = 0;  // may be absent
  virtual Button* removeButton() = 0;  // may be absent
  virtual void setLayerOpaque(bool opaque) = 0;
};

class TableView;

class TableDataSource {
 public:
  virtual ~TableDataSource() = default;
  virtual long numberOfRowsInTableView(TableView& table) = 0;
};

class TableDelegate {
 public:
  virtual ~TableDelegate() = default;
  virtual std::shared_ptr<View> tableViewViewForTableColumn(TableView& table, std::string_view column, long row) = 0;
  virtual bool tableViewShouldSelectRow(TableView& table, long row) = 0;
};

class TableView : public Control {
 public:
  // The identifier of the table's one column, handed to the delegate for every row.
  static constexpr std::string_view kColumnIdentifier = "DeviceColumn";
  // The identifier of the one reusable row view a table makes (a TableCellView).
  static constexpr std::string_view kCellIdentifier = "Cell";

  virtual void setDataSource(TableDataSource* source) = 0;
  virtual void setDelegate(TableDelegate* delegate) = 0;
  virtual void reloadData() = 0;
  virtual void setBackgroundColor(const Color& color) = 0;
  // A reusable view with the identifier; absent when the table has none.
  virtual std::shared_ptr<TableCellView> makeViewWithIdentifier(std::string_view identifier) = 0;
  // The row that holds the view, or -1.
  virtual long rowForView(const View* view) const = 0;
};

// The rows of a table as reloadData asks for them: the data source gives the number of
// rows (none without a data source, none for a negative count), then the delegate each
// row's view for kColumnIdentifier, row by row in order. A row has no view (null) when
// there is no delegate or it gives none.
std::vector<std::shared_ptr<View>> pullRows(TableView& table, TableDataSource* source, TableDelegate* delegate);

enum class WindowLevel { Normal, AboveLockScreen };

class Window;

class WindowDelegate {
 public:
  virtual ~WindowDelegate() = default;
  virtual void windowWillClose(Window& window) = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual void setOpaque(bool opaque) = 0;
  virtual void setBackgroundColor(const Color& color) = 0;
  virtual void setBackgroundBlurRadius(int radius) = 0;
  virtual void setLevel(WindowLevel level) = 0;
  virtual void setDelegate(WindowDelegate* delegate) = 0;
  virtual void makeKeyAndOrderFront() = 0;  // shows the window
  virtual void makeFirstResponder(View* view) = 0;
  virtual void close() = 0;  // tells the delegate, then hides the window
};

class Alert {
 public:
  virtual ~Alert() = default;
  virtual void setMessageText(std::string_view text) = 0;
  virtual void addButtonWithTitle(std::string_view title) = 0;
  // Shows the alert as a sheet on the window; `completion` gets the response of the
  // button pressed: 1000 for the first, 1001 for the second, ...
  virtual void beginSheetModalForWindow(Window& window, std::function<void(long response)> completion) = 0;
};

constexpr long kAlertFirstButtonReturn = 1000;

class MenuItem {
 public:
  virtual ~MenuItem() = default;
  virtual bool state() const = 0;  // the check mark
  virtual void setState(bool on) = 0;
};

class Menu {
 public:
  virtual ~Menu() = default;
  // The item lives as long as the menu.
  virtual MenuItem& addItem(std::string_view title, std::function<void()> action) = 0;
  virtual void addSeparator() = 0;
};

class StatusItem {
 public:
  virtual ~StatusItem() = default;
  virtual void setImage(std::shared_ptr<const Image> image) = 0;
  virtual void setMenu(std::shared_ptr<Menu> menu) = 0;
};

enum class ActivationPolicy : int { Regular = 0, Accessory = 1, Prohibited = 2 };

// The application object and the window server.
class Application {
 public:
  virtual ~Application() = default;
  virtual void setActivationPolicy(ActivationPolicy policy) = 0;
  virtual void activateIgnoringOtherApps() = 0;
  virtual void terminate() = 0;
  virtual std::shared_ptr<StatusItem> statusItemWithVariableLength() = 0;
  virtual std::shared_ptr<Menu> makeMenu() = 0;
  virtual std::shared_ptr<Alert> makeAlert() = 0;
  // Whether a window of ours can show above the lock screen. Where it cannot, the
  // overlay is never shown.
  virtual bool canShowWindowAboveLockScreen() const = 0;
};

// The kinds of control the core holds. A backend that keeps the same controls as its
// own widgets names its kinds in a struct like this one (see sim::RecordingKinds).
struct InterfaceKinds {
  using Window = brackwell::Window;
  using View = brackwell::View;
  using ScrollView = brackwell::ScrollView;
  using TableView = brackwell::TableView;
  using ProgressIndicator = brackwell::ProgressIndicator;
  using Button = brackwell::Button;
  using SecureTextField = brackwell::SecureTextField;
  using ImageView = brackwell::ImageView;
  using Label = brackwell::Label;
};

// The controls of the Preferences window, as its interface file connects them, each
// held as the kind `Kinds` names for it.
template <class Kinds>
struct PreferencesControls {
  std::shared_ptr<typename Kinds::Window> window;
  std::shared_ptr<typename Kinds::ScrollView> scrollViewPairedDevices;
  std::shared_ptr<typename Kinds::TableView> tableViewPairedDevices;
  std::shared_ptr<typename Kinds::View> viewPairNewDevice;
  std::shared_ptr<typename Kinds::ProgressIndicator> spinnerResquestDeviceInfo;
  std::shared_ptr<typename Kinds::Button> buttonPairNewDeviceOutlet;
  std::shared_ptr<typename Kinds::View> viewTypePassword;
  std::shared_ptr<typename Kinds::SecureTextField> textFieldPassword;
  std::shared_ptr<typename Kinds::ProgressIndicator> spinnerSendPassword;
  std::shared_ptr<typename Kinds::Button> buttonSendPasswordOutlet;
  std::shared_ptr<typename Kinds::ImageView> userImage;
  std::shared_ptr<typename Kinds::Label> labelInvalidPassword;
  // In the password view: the phone that will receive the password.
  std::shared_ptr<typename Kinds::Label> labelPairingPhone;
  std::shared_ptr<typename Kinds::View> viewMessage;
  std::shared_ptr<typename Kinds::Label> labelMessage;
  std::shared_ptr<typename Kinds::Button> buttonMessageOkOutlet;
  // In the message view, beside the message that Bluetooth is off: "Turn Bluetooth on".
  std::shared_ptr<typename Kinds::Button> buttonTurnBluetoothOnOutlet;
};

using PreferencesInterface = PreferencesControls<InterfaceKinds>;

// The same controls as the core holds them.
template <class Kinds>
PreferencesInterface interfaceOf(const PreferencesControls<Kinds>& c) {
  return PreferencesInterface{
      .window = c.window,
      .scrollViewPairedDevices = c.scrollViewPairedDevices,
      .tableViewPairedDevices = c.tableViewPairedDevices,
      .viewPairNewDevice = c.viewPairNewDevice,
      .spinnerResquestDeviceInfo = c.spinnerResquestDeviceInfo,
      .buttonPairNewDeviceOutlet = c.buttonPairNewDeviceOutlet,
      .viewTypePassword = c.viewTypePassword,
      .textFieldPassword = c.textFieldPassword,
      .spinnerSendPassword = c.spinnerSendPassword,
      .buttonSendPasswordOutlet = c.buttonSendPasswordOutlet,
      .userImage = c.userImage,
      .labelInvalidPassword = c.labelInvalidPassword,
      .labelPairingPhone = c.labelPairingPhone,
      .viewMessage = c.viewMessage,
      .labelMessage = c.labelMessage,
      .buttonMessageOkOutlet = c.buttonMessageOkOutlet,
      .buttonTurnBluetoothOnOutlet = c.buttonTurnBluetoothOnOutlet,
  };
}

// The overlay window of the lock screen and its one image view.
template <class Kinds>
struct LockScreenControls {
  std::shared_ptr<typename Kinds::Window> window;
  std::shared_ptr<typename Kinds::ImageView> userImage;
};

using LockScreenInterface = LockScreenControls<InterfaceKinds>;

template <class Kinds>
LockScreenInterface interfaceOf(const LockScreenControls<Kinds>& c) {
  return LockScreenInterface{.window = c.window, .userImage = c.userImage};
}

// Builds windows from their interface definitions.
class InterfaceLoader {
 public:
  virtual ~InterfaceLoader() = default;
  virtual PreferencesInterface loadMainInterface() = 0;
  virtual LockScreenInterface loadLockScreenInterface() = 0;
};

}  // namespace brackwell
