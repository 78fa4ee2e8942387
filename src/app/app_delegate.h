// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// AppDelegate: the one controller of the process. It holds the link state, the shell's
// fields and the Preferences controls, and it is the delegate of the application, the
// central manager, every connected peripheral, the device table and the Preferences
// window. Its member functions are defined by role:
//
// Start-up, session events, menu, termination  (app/app_delegate.cpp)
// Status                                        (app/status.cpp, app/app_delegate.cpp)
// Value handler: receiving and framing          (link/value_handler.cpp)
// Chunked sender                                (link/chunked_sender.cpp)
// Setup exchange and the send-password action   (link/setup_exchange.cpp)
// Login exchange                                (link/login_exchange.cpp)
// Manager lifecycle and scanning                (central/scanning.cpp)
// Connection and GATT discovery                 (central/discovery.cpp)
// Pairing start                                 (central/pairing_start.cpp)
// Preferences window and views                  (ui/preferences.cpp)
// Device table and removal                      (ui/device_table.cpp)

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/status.h"
#include "link/link_state.h"
#include "platform/platform.h"
#include "ui/lock_screen_ui_controller.h"
#include "vault/device.h"

namespace brackwell {

class AppDelegate : public LinkState,
                    public PreferencesInterface,  // the Preferences outlets
                    public bt::CentralManagerDelegate,
                    public bt::PeripheralDelegate,
                    public TableDataSource,
                    public TableDelegate,
                    public WindowDelegate {
 public:
  explicit AppDelegate(Platform& platform);
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  Platform& platform() { return platform_; }

  // --- Shell fields ------------------------------------------------------------------
  std::shared_ptr<Menu> menu;
  std::shared_ptr<StatusItem> statusItem;
  std::unique_ptr<LockScreenUIController> lockScreenUIController;
  // The paired phones listed in the table.
  std::vector<Device> pairedDevices;

  // Connects the outlets and the button actions of the main interface.
  void connectInterface(const PreferencesInterface& interface);

  // --- Start-up, session events, menu, termination (app/app_delegate.cpp) ------------
  void applicationDidFinishLaunching();
  void sessionDidChange(SessionEvent event);
  void applicationWillTerminate();
  // True while a phone's link is open or still closing: a shutdown waits for it to end.
  bool phoneLinkOpen() const;
  void windowWillClose(Window& closing) override;
  void setupStatusBar();
  void windowPreferences();
  // The menu's "Pair new device…": opens Preferences and starts a pairing there, as its
  // "Pair new device" button does; a pairing already under way goes on.
  static constexpr std::string_view kPairNewDeviceItemTitle = "Pair new device\u2026";
  void pairNewDeviceFromMenu();
  void autoLaunchToggle();

  // --- Status (app/app_delegate.cpp) -------------------------------------------------
  const Status& status() const { return status_; }
  // The observer hears every change of the status, for the life of the controller.
  void addStatusObserver(std::function<void(const Status&)> observer);
  // Enters a phase; the phone's name is kept when none is given.
  void setPhase(Status::Phase phase, std::optional<std::string> phoneName = std::nullopt);
  // Ends an attempt: records how it ended and returns to the phase that follows.
  void setOutcome(Status::Outcome outcome, Status::Activity activity,
                  std::optional<std::string> phoneName = std::nullopt);
  // The phase that follows an attempt: looking for a phone while the screen is locked
  // and a phone is paired, else idle.
  Status::Phase restingPhase();
  bool isSessionLocked() const { return sessionLocked_; }
  // Whether a phone may be answered and the session unlocked now: the platform has said
  // that the session is locked in the foreground (a lock state not known yet is not).
  bool mayUnlockNow() const;
  // Works out what keeps an unlock from happening now (Status::blocker).
  void updateReadiness();
  // The outcome that says why the manager's Bluetooth cannot be used.
  static Status::Outcome bluetoothOutcome(const bt::CentralManager& central);

  // --- Looking again while locked (central/scanning.cpp) -----------------------------
  // After an attempt that may succeed when tried again, a new scan follows after 2, 4,
  // 8, then every 30 seconds, for as long as the screen stays locked.
  void scheduleLockScreenRetry();
  void lockScreenRetry();
  void cancelLockScreenRetries();
  // A login link on which the phone says nothing for this long is closed.
  static constexpr double kLoginSilenceSeconds = 15.0;
  void restartSilenceTimer();
  void cancelSilenceTimer();
  // While the keyring cannot give the phones' keys, no phone is talked to: true (and the
  // status says why, once) when that is so now.
  bool keyringKeepsPhonesAway();
  // The keyring says it may have changed: look again at once if it kept a phone away.
  void keychainAvailabilityChanged();
  // Ends the login link and forgets its key and any password check under way: the
  // session is no longer locked in front, or the link is no longer the one wanted.
  void endLoginLink();

  // --- Preferences window and views (ui/preferences.cpp) -----------------------------
  void setupInterface();
  void resetViews();
  // The pairing cancel: ends a pairing attempt and shows the pair-new-device view.
  void switchToSetupView();
  void switchToPasswordView();
  // The password view's line that names the phone being paired and its code.
  std::string pairingPhoneText() const;
  void switchToMessageView(std::string_view message);
  // Ends the pairing attempt (the pairing cancel) and says why in the message view.
  void endPairingWithMessage(std::string_view message);
  void buttonMessageOk(View* sender);

  // --- Device table and removal (ui/device_table.cpp) --------------------------------
  void loadPairedDevices();
  long numberOfRowsInTableView(TableView& table) override;
  std::shared_ptr<View> tableViewViewForTableColumn(TableView& table, std::string_view column, long row) override;
  bool tableViewShouldSelectRow(TableView& table, long row) override;
  void buttonRemovePairedDevice(View* sender);

  // --- Manager lifecycle and scanning (central/scanning.cpp) -------------------------
  void startLockScreenScanWithWindow();
  // While the screen is locked, the status says that the paired phones are looked for.
  void lookForPhones(const std::vector<Device>& paired);
  void startLockScreenScan();
  void stopLockScreenScan();
  void centralManagerDidUpdateState(bt::CentralManager& central) override;
  void scanForServices(const std::vector<bt::UUID>& services);

  // --- Connection and GATT discovery (central/discovery.cpp) -------------------------
  void centralManagerDidDiscoverPeripheral(bt::CentralManager& central,
                                           const std::shared_ptr<bt::Peripheral>& peripheral,
                                           const bt::AdvertisementData& advertisementData, int rssi) override;
  void centralManagerDidConnectPeripheral(bt::CentralManager& central,
                                          const std::shared_ptr<bt::Peripheral>& peripheral) override;
  void centralManagerDidFailToConnectPeripheral(bt::CentralManager& central,
                                                const std::shared_ptr<bt::Peripheral>& peripheral,
                                                const std::optional<bt::Error>& error) override;
  void centralManagerDidDisconnectPeripheral(bt::CentralManager& central,
                                             const std::shared_ptr<bt::Peripheral>& peripheral,
                                             const std::optional<bt::Error>& error) override;
  void peripheralDidDiscoverServices(bt::Peripheral& peripheral, const std::optional<bt::Error>& error) override;
  void peripheralDidDiscoverCharacteristicsForService(bt::Peripheral& peripheral,
                                                      const std::shared_ptr<bt::Service>& service,
                                                      const std::optional<bt::Error>& error) override;
  void peripheralDidUpdateNotificationStateForCharacteristic(
      bt::Peripheral& peripheral, const std::shared_ptr<bt::Characteristic>& characteristic,
      const std::optional<bt::Error>& error) override;

  // --- Pairing start (central/pairing_start.cpp) -------------------------------------
  // With Bluetooth unusable, the message view says why and what to do (bluetoothMessage),
  // and offers "Turn Bluetooth on" where the platform can switch it on for this user.
  void buttonPairNewDevice(View* sender);
  void buttonTurnBluetoothOn(View* sender);
  // Bluetooth is on: a message that said why it could not be used no longer holds, and
  // the pair-new-device view comes back.
  void bluetoothCameOn();
  // A second phone that offers to pair this soon after the first stops the pairing:
  // the user could not tell which of them receives the password.
  static constexpr double kSecondPhoneWindowSeconds = 2.0;
  void secondPhoneWindowEnded();

  // --- Value handler (link/value_handler.cpp) ----------------------------------------
  void peripheralDidUpdateValueForCharacteristic(bt::Peripheral& peripheral,
                                                 const std::shared_ptr<bt::Characteristic>& characteristic,
                                                 const std::optional<bt::Error>& error) override;

  // --- Setup exchange (link/setup_exchange.cpp) --------------------------------------
  void receivedIdentity();           // "EOD"
  void receivedSetupConfirmation();  // "EOS"
  void receivedSetupCancel();        // "EOCS"
  void buttonSendPassword(View* sender);
  // Goes on with the pairing once the account has answered the password check.
  void passwordChecked(SecretString password, PasswordCheck result);

  // --- Login exchange (link/login_exchange.cpp) --------------------------------------
  void receivedUnlockRequest();  // "EOUR"
  void receivedLoginPayload();   // "EOL"
  // Answers the phone once the account has answered the check of the opened password
  // (its verdict is already recorded).
  void loginPasswordChecked(SecretString password, PasswordCheck result, std::optional<std::string> phone,
                            bool answerPhone);
  // Whether the phone of this keyring account is known to hold an out-of-date password.
  bool needsPairingAgain(const std::string& account);
  // Whether this account's login is known to ask for more than a password.
  bool loginAsksForMore();
  // Keeps what the account said of a phone's password (refused: that phone must be
  // paired again; asks for more: no phone is checked again), in memory and in the
  // settings, whether or not the exchange that asked is still current.
  void recordPasswordVerdict(PasswordCheck result, const std::string& account);

  // --- Chunked sender (link/chunked_sender.cpp) --------------------------------------
  void peripheralDidWriteValueForCharacteristic(bt::Peripheral& peripheral,
                                                const std::shared_ptr<bt::Characteristic>& characteristic,
                                                const std::optional<bt::Error>& error) override;
  void startSendindData(const Bytes& payload, std::string_view endingMessage);
  void sendData(std::string_view endingMessage);
  void sendEOM();

 private:
  void log(std::string_view entry);
  // Tells the observers when the status differs from what they heard last.
  void publishStatus();
  // True once a password has been accepted for the identity that arrived last.
  bool passwordAcceptedForCurrentIdentity_ = false;
  // Values from a link that was cut for sending too much are dropped until the next
  // link begins notifying.
  bool ignoreValuesUntilNextLink_ = false;
  bool sessionLocked_ = false;
  // The message view shows why Bluetooth cannot be used.
  bool bluetoothMessageShown_ = false;
  // The password check of the pairing, and the attempt it belongs to: every pairing
  // cancel starts a new attempt.
  bool passwordCheckPending_ = false;
  std::uint64_t pairingAttempt_ = 0;
  // The login exchange whose password check is under way; a new link starts a new one.
  std::uint64_t loginExchange_ = 0;
  std::shared_ptr<Timer> retryTimer_;
  int retryCount_ = 0;
  std::shared_ptr<Timer> silenceTimer_;
  // The link that received the current login key: the key opens nothing on any other.
  std::weak_ptr<bt::Peripheral> keyLink_;
  // The last attempt was stopped before any phone was talked to, by the keyring.
  bool keptAwayByKeyring_ = false;
  // Password checks that must not run again, and pairing the right phone.
  // The account's login asks for more than a password: no unlock asks the account again.
  bool loginAsksForMore_ = false;
  // Keyring accounts of the phones whose password no longer opens the account, also
  // when the mark could not be saved.
  std::set<std::string, std::less<>> pairAgain_;
  // The first phone that offered to pair in this attempt, the window in which a second
  // one stops the pairing, and an identity that arrived while the window was open.
  std::shared_ptr<bt::Peripheral> firstSetupPeripheral_;
  std::shared_ptr<Timer> secondPhoneWindow_;
  bool identityAwaitsSecondPhoneWindow_ = false;
  MenuItem* autoLaunchItem_ = nullptr;
  Status status_;
  Status published_;
  std::vector<std::function<void(const Status&)>> statusObservers_;

  Platform& platform_;
  // Shared with callbacks that the platform may deliver after the controller has gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace brackwell
