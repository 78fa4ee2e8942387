// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/sim/interface_loader.h"

#include <ostream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace brackwell::sim {

// Builds the preferences and lock-screen interfaces out of recording widgets and turns the
// preferences one into text that can be compared. A load creates the widgets, nests them under the
// window's content view, keeps them in the loader and returns an interface made from the kept set.
// preferencesState() later reads such an interface back into a plain state, which requires its
// controls to be recording widgets. describe() and visibleView() work from that state alone, so
// they need no live widgets.
PreferencesInterface InterfaceLoader::loadMainInterface() {
  PreferencesWidgets w;
  w.window = std::make_shared<Window>();
  w.scrollViewPairedDevices = std::make_shared<ScrollView>();
  w.tableViewPairedDevices = std::make_shared<TableView>();
  w.viewPairNewDevice = std::make_shared<View>();
  w.buttonPairNewDeviceOutlet = std::make_shared<Button>("Pair New Device");
  w.spinnerResquestDeviceInfo = std::make_shared<ProgressIndicator>();
  w.viewTypePassword = std::make_shared<View>();
  w.userImage = std::make_shared<ImageView>(Rect{20, 60, 84, 84});
  w.textFieldPassword = std::make_shared<SecureTextField>();
  w.buttonSendPasswordOutlet = std::make_shared<Button>("Send");
  w.spinnerSendPassword = std::make_shared<ProgressIndicator>();
  w.labelInvalidPassword = std::make_shared<Label>(std::string(kInvalidPasswordText));
  w.labelPairingPhone = std::make_shared<Label>();
  w.viewMessage = std::make_shared<View>();
  w.labelMessage = std::make_shared<Label>();
  w.buttonMessageOkOutlet = std::make_shared<Button>("OK");
  w.buttonTurnBluetoothOnOutlet = std::make_shared<Button>("Turn Bluetooth on");

  // Three sibling views sit directly in the content beside the device list: pair-new-device,
  // password and message. Each holds its own controls, so a whole step can be shown or hidden
  // through one view.
  View& content = *w.window->contentView();
  content.addSubview(w.scrollViewPairedDevices);
  w.scrollViewPairedDevices->addSubview(w.tableViewPairedDevices);

  content.addSubview(w.viewPairNewDevice);
  w.viewPairNewDevice->addSubview(w.buttonPairNewDeviceOutlet);
  w.viewPairNewDevice->addSubview(w.spinnerResquestDeviceInfo);

  content.addSubview(w.viewTypePassword);
  w.viewTypePassword->addSubview(w.labelPairingPhone);
  w.viewTypePassword->addSubview(w.userImage);
  w.viewTypePassword->addSubview(w.textFieldPassword);
  w.viewTypePassword->addSubview(w.buttonSendPasswordOutlet);
  w.viewTypePassword->addSubview(w.spinnerSendPassword);
  w.viewTypePassword->addSubview(w.labelInvalidPassword);

  content.addSubview(w.viewMessage);
  w.viewMessage->addSubview(w.labelMessage);
  w.viewMessage->addSubview(w.buttonMessageOkOutlet);
  w.viewMessage->addSubview(w.buttonTurnBluetoothOnOutlet);

  // The neutral state: only the pair-new-device view shows, nothing is busy.
  w.spinnerResquestDeviceInfo->setHidden(true);
  // Controls inside the hidden views are hidden on their own as well, so showing the password view
  // later does not bring up its spinner or the invalid-password label with it. The OK button has
  // no such setting and simply goes with the message view.
  w.viewTypePassword->setHidden(true);
  w.spinnerSendPassword->setHidden(true);
  w.labelInvalidPassword->setHidden(true);
  w.viewMessage->setHidden(true);
  w.labelMessage->setHidden(true);
  w.buttonTurnBluetoothOnOutlet->setHidden(true);

  ++mainLoads_;
  // The widgets are moved into the loader first and the interface is made from the kept set, since
  // w is no longer usable after the move. Loading again replaces the kept set; widgets of an
  // earlier load then live only as long as someone else holds them.
  preferences_ = std::move(w);
  return interfaceOf(*preferences_);
}

LockScreenInterface InterfaceLoader::loadLockScreenInterface() {
  LockScreenWidgets w;
  w.window = std::make_shared<Window>();
  w.userImage = std::make_shared<ImageView>(kLockScreenUserImageFrame);
  w.window->contentView()->addSubview(w.userImage);
  ++lockScreenLoads_;
  // Same order as in loadMainInterface(): keep the widgets, then build the interface from the kept
  // ones.
  lockScreen_ = std::move(w);
  return interfaceOf(*lockScreen_);
}

// --- Snapshot ------------------------------------------------------------------------

namespace {

// The recording widget behind a control of the interface.
template <class Recording, class T>
const Recording& required(const std::shared_ptr<T>& control, const char* name) {
  // A missing control and a control of another kind get separate messages, both with the name, so
  // a failed snapshot tells which widget is at fault. For example, an interface without a window
  // gives "preferencesState: the interface has no window".
  if (!control) throw std::invalid_argument(std::string("preferencesState: the interface has no ") + name);
  // The interface hands out base-class pointers, while the state to be read is on the recording
  // class. The reference returned is not an owner: it is good only while the control lives.
  const auto* recording = dynamic_cast<const Recording*>(control.get());
  if (recording == nullptr) throw std::invalid_argument(std::string("preferencesState: not a recording widget: ") + name);
  return *recording;
}

}  // namespace

PreferencesState preferencesState(const PreferencesInterface& in) {
  const auto* window = &required<Window>(in.window, "window");
  const auto* image = &required<ImageView>(in.userImage, "userImage");

  const auto& password = required<SecureTextField>(in.textFieldPassword, "textFieldPassword");
  const auto& message = required<Label>(in.labelMessage, "labelMessage");
  const auto& spinnerRequest = required<ProgressIndicator>(in.spinnerResquestDeviceInfo, "spinnerResquestDeviceInfo");
  const auto& spinnerSend = required<ProgressIndicator>(in.spinnerSendPassword, "spinnerSendPassword");

  // The snapshot leaves out labelPairingPhone, the scroll view and the OK button, so a change to
  // one of those makes no difference to the state or its description.
  PreferencesState s;
  s.viewPairNewDeviceShown = !required<View>(in.viewPairNewDevice, "viewPairNewDevice").isHidden();
  s.buttonPairNewDeviceOutletEnabled =
      required<Button>(in.buttonPairNewDeviceOutlet, "buttonPairNewDeviceOutlet").isEnabled();
  s.spinnerResquestDeviceInfoShown = !spinnerRequest.isHidden();
  s.spinnerResquestDeviceInfoAnimating = spinnerRequest.isAnimating();
  s.tableViewPairedDevicesEnabled = required<TableView>(in.tableViewPairedDevices, "tableViewPairedDevices").isEnabled();
  s.viewTypePasswordShown = !required<View>(in.viewTypePassword, "viewTypePassword").isHidden();
  s.userImagePicture = image->image();
  s.userImageLayer = image->layerStyle();
  // Only whether something is typed goes into the state, not the text, so the password cannot
  // reach a printed description.
  s.textFieldPasswordEmpty = password.isEmpty();
  s.textFieldPasswordEnabled = password.isEnabled();
  // Focus is a matter of identity: the window's first responder must be this very field object.
  s.textFieldPasswordFocused = window->firstResponder() == in.textFieldPassword.get();
  s.buttonSendPasswordOutletEnabled =
      required<Button>(in.buttonSendPasswordOutlet, "buttonSendPasswordOutlet").isEnabled();
  s.spinnerSendPasswordShown = !spinnerSend.isHidden();
  s.spinnerSendPasswordAnimating = spinnerSend.isAnimating();
  s.labelInvalidPasswordShown = !required<Label>(in.labelInvalidPassword, "labelInvalidPassword").isHidden();
  s.viewMessageShown = !required<View>(in.viewMessage, "viewMessage").isHidden();
  s.labelMessageShown = !message.isHidden();
  // Taken even when the label is hidden, so text left over from an earlier message still shows up
  // in the state.
  s.labelMessageText = message.stringValue();
  const auto& turnOn = required<Button>(in.buttonTurnBluetoothOnOutlet, "buttonTurnBluetoothOnOutlet");
  s.buttonTurnBluetoothOnShown = !turnOn.isHidden();
  s.buttonTurnBluetoothOnEnabled = turnOn.isEnabled();
  return s;
}

// Goes through the same interface and checks as the overload above, so a null widget throws here
// too.
PreferencesState preferencesState(const PreferencesWidgets& widgets) { return preferencesState(interfaceOf(widgets)); }

// Writes one line of name=value fields in a fixed order, so two states can be compared as text. A
// spinner at rest reads "spinnerSendPassword=stopped,hidden".
std::string describe(const PreferencesState& s) {
  auto shown = [](bool on) { return on ? "shown" : "hidden"; };
  auto enabled = [](bool on) { return on ? "enabled" : "disabled"; };
  // Both parameters are bool, so swapped arguments would still compile: animating comes first,
  // then shown.
  auto spinner = [&](bool animating, bool isShown) {
    return std::string(animating ? "animating," : "stopped,") + shown(isShown);
  };

  std::ostringstream out;
  out << "viewPairNewDevice=" << shown(s.viewPairNewDeviceShown)
      << " buttonPairNewDeviceOutlet=" << enabled(s.buttonPairNewDeviceOutletEnabled)
      << " spinnerResquestDeviceInfo=" << spinner(s.spinnerResquestDeviceInfoAnimating, s.spinnerResquestDeviceInfoShown)
      << " tableViewPairedDevices=" << enabled(s.tableViewPairedDevicesEnabled)
      << " viewTypePassword=" << shown(s.viewTypePasswordShown) << " userImage=";
  // Pictures are described by size alone, as in "picture(84x84)"; two different pictures of the
  // same size read the same.
  if (s.userImagePicture) {
    out << "picture(" << s.userImagePicture->width() << "x" << s.userImagePicture->height() << ")";
  } else {
    out << "none";
  }
  // Independent of the picture: an image view with a layer and no picture gives, say,
  // "none,layer(border 1 radius 4 clips)".
  if (s.userImageLayer) {
    out << ",layer(border " << s.userImageLayer->borderWidth << " radius " << s.userImageLayer->cornerRadius
        << (s.userImageLayer->masksToBounds ? " clips)" : ")");
  }
  // The focus part is added only when true: "empty,enabled,focused" against "empty,enabled".
  out << " textFieldPassword=" << (s.textFieldPasswordEmpty ? "empty," : "typed,")
      << enabled(s.textFieldPasswordEnabled) << (s.textFieldPasswordFocused ? ",focused" : "")
      << " buttonSendPasswordOutlet=" << enabled(s.buttonSendPasswordOutletEnabled)
      << " spinnerSendPassword=" << spinner(s.spinnerSendPasswordAnimating, s.spinnerSendPasswordShown)
      << " labelInvalidPassword=" << shown(s.labelInvalidPasswordShown)
      << " viewMessage=" << shown(s.viewMessageShown) << " labelMessage=";
  // The word empty stands without quotes, which keeps a label with no text apart from one whose
  // text is "empty".
  if (s.labelMessageText.empty()) {
    out << "empty,";
  } else {
    out << '"' << s.labelMessageText << "\",";
  }
  out << shown(s.labelMessageShown) << " buttonTurnBluetoothOnOutlet=" << enabled(s.buttonTurnBluetoothOnEnabled)
      << "," << shown(s.buttonTurnBluetoothOnShown);
  return out.str();
}

// Names the views that show, in a fixed order. The neutral state gives "pair-new-device"; with the
// password view showing as well it gives "pair-new-device + password", so an overlap is visible in
// the result.
std::string visibleView(const PreferencesState& s) {
  std::vector<std::string> views;
  if (s.viewPairNewDeviceShown) views.emplace_back("pair-new-device");
  if (s.viewTypePasswordShown) views.emplace_back("password");
  // Depends on the message view alone; the text is added even if the label inside it is hidden.
  if (s.viewMessageShown) views.push_back("message: " + s.labelMessageText);
  // Must come before front(), which needs at least one element.
  if (views.empty()) return "none";
  std::string joined = views.front();
  for (std::size_t i = 1; i < views.size(); ++i) joined += " + " + views[i];
  return joined;
}

// Lets a state be streamed directly, in the same words as describe().
std::ostream& operator<<(std::ostream& out, const PreferencesState& state) { return out << describe(state); }

}  // namespace brackwell::sim
