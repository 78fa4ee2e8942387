// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where brackwell-phone keeps what it holds of each computer it is paired with: the
// "EOP" envelope unchanged, the random UUID, and the computer's name, model, version and
// picture. In the Secret Service when one runs (items of its own: the attributes
// "application" = "brackwell-phone" and "computer" = the random UUID), else in a file
// under $XDG_DATA_HOME/brackwell-phone/ that only the user can read, replaced
// atomically. What cannot be read is moved aside, never written over, and said.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peer/phone_core.h"

namespace brackwell::phone {

class PairingStore {
 public:
  virtual ~PairingStore() = default;
  // Where the pairings are kept, in words for the user.
  virtual std::string where() const = 0;
  // Every pairing kept. What cannot be read is moved aside and told in `notices`. The
  // error's text when the store cannot be read at all.
  virtual std::optional<std::string> load(std::vector<peer::Pairing>& pairings, std::vector<std::string>& notices) = 0;
  // Keeps the pairing (replacing one of the same computer).
  virtual std::optional<std::string> save(const peer::Pairing& pairing, std::vector<std::string>& notices) = 0;
  // Forgets the computer; the error when it cannot.
  virtual std::optional<std::string> remove(const std::string& randomUUID, std::vector<std::string>& notices) = 0;
  // Whether a pairing could be kept now: checked before a pairing starts.
  virtual std::optional<std::string> checkWritable() = 0;
};

// $XDG_DATA_HOME/brackwell-phone (XDG's fallback: ~/.local/share/brackwell-phone).
std::string dataFolder();

// The file store: FOLDER/pairings.json, mode 0600 in a folder of mode 0700.
std::unique_ptr<PairingStore> makeFileStore(std::string folder);
// The Secret Service store (libsecret, the session bus's org.freedesktop.secrets).
std::unique_ptr<PairingStore> makeSecretServiceStore();

// The vendor UUID of this device, the same at every pairing: read from
// FOLDER/device.json, made and written there the first time. An unreadable file is moved
// aside (told in `notices`) and a new UUID made. Absent, with `error` set, when it
// cannot be written.
std::optional<std::string> deviceVendorUUID(const std::string& folder, std::vector<std::string>& notices,
                                            std::string& error);

// One pairing as the stores write it, and back (absent when it is not one).
std::string pairingToJsonText(const peer::Pairing& pairing);
std::optional<peer::Pairing> pairingFromJsonText(const std::string& text);

// A new random (version 4) UUID in upper case.
std::string newRandomUUID();

}  // namespace brackwell::phone
