// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// BrackwellUtils: the stateless utilities of the product. Callers make one per call:
//   BrackwellUtils(platform).storePairedDevice(...)
//
// Credential vault   (vault/credential_vault.cpp)
// Paired-device registry (vault/registry.cpp)
// Host information   (host/host_info.cpp)
// Screen unlock      (host/screen_unlock.cpp)

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bt.h"
#include "platform/platform.h"
#include "vault/device.h"
#include "platform/secret.h"

namespace brackwell {

// The keychain service under which every item of the product is stored.
inline constexpr std::string_view kKeychainService = "Quenvault";
// The user-defaults key of the paired-device registry.
inline constexpr std::string_view kRegistryKey = "UUIDDictionary";
// The user-defaults key of the phones that must be paired again (random UUID -> true).
inline constexpr std::string_view kPairAgainKey = "PairAgain";
// The user-defaults key that says this account's login asks for more than a password (true).
inline constexpr std::string_view kLoginAsksForMoreKey = "LoginAsksForMore";

class BrackwellUtils {
 public:
  explicit BrackwellUtils(Platform& platform) : platform_(platform) {}

  // --- Credential vault (vault/credential_vault.cpp) ---------------------------------
  // A random text of `length` characters over a-z, A-Z, 0-9; empty below 1.
  SecretString generateRandomKey(long length);
  // The envelope of the text's UTF-8 bytes under the key; absent when sealing failed.
  std::optional<Bytes> encryptString(std::string_view plaintext, std::string_view key);
  // The plaintext of the envelope as text; absent when it does not open or is not UTF-8.
  std::optional<SecretString> decryptData(const Bytes& data, std::string_view key);
  // Stores the value under the account, replacing any earlier value in one step.
  KeychainResult storeInKeychain(std::string_view value, std::string_view account);
  // The value under the account; absent when missing, empty or not UTF-8, or when the
  // keychain could not be read (then `result` says why, when given).
  std::optional<SecretString> retrieveFromKeyChain(std::string_view account, KeychainResult* result = nullptr);
  // The account password from the local copy; absent when there is none or it does not open.
  std::optional<SecretString> retrieveDefaultPassFromKeyChain();
  // `done` hears, later and from the run loop, what the check of the text against the
  // account of the user running the program found: Accepted exactly when it is the
  // current password and the account may log in.
  void validatePassword(std::string_view password, std::function<void(PasswordCheck)> done);
  // Deletes the item of the account, ignoring every failure.
  void deleteFromKeychain(std::string_view account);
  // Whether the keychain can be read and written now.
  KeychainResult keychainAvailability();
  // Deletes the local copy of the account password that earlier versions kept ("defaultKey"
  // and the envelope under "defaultPass"): any program of the user could open it. True
  // when neither item is left (none was there, or both went).
  bool removeLocalCopy();

  // --- Paired-device registry (vault/registry.cpp) -----------------------------------
  // True when the phone was written to the registry.
  bool storePairedDevice(std::string_view vendorUUID, std::string_view UUID, std::string_view deviceName);
  // True when the registry no longer lists the phone; its key is deleted only then.
  bool removePairedDevice(std::string_view UUID);
  bool isPairedDeviceStored(std::string_view vendorUUID);
  bool hasPairedDevices();
  long amountOfPairedDevices();
  std::vector<Device> getPairedDevicesArray();
  std::vector<bt::UUID> getPairedDevicesUUIDArray();
  std::vector<std::string> getPairedDevicesUUIDStringArray();
  // The stored text of the paired phone whose random UUID equals the value; absent
  // when none does.
  std::optional<std::string> UUIDtoString(const bt::UUID& uuid);
  // A phone whose password no longer opens the account must be paired again: its mark
  // is kept beside the registry, under its own key, which older versions never read.
  // True when the mark was written. Pairing the phone again, or removing it, clears it.
  bool markNeedsPairingAgain(std::string_view UUID);
  bool needsPairingAgain(std::string_view UUID);
  // This account's login asks for more than a password, so no phone's password can
  // pass it: kept beside the marks, so that a restart does not try the account again.
  // True when the setting was written. A pairing whose password passes clears it.
  bool setLoginAsksForMore(bool asks);
  bool loginAsksForMore();

  // --- Host information (host/host_info.cpp) -----------------------------------------
  Bytes getUserPicture();
  Bytes resizeImage(const Image& image);
  std::string getComputerModel();
  std::string getOsVersion();

  // --- Screen unlock (host/screen_unlock.cpp) ----------------------------------------
  // Wakes the display, then unlocks the session with the password. `refused` hears,
  // later, that the unlock did not take.
  void unlockScreen(std::string_view password, std::function<void(std::string reason)> refused = {});

 private:
  Platform& platform_;
};

}  // namespace brackwell
