// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The link's vocabulary, which the computer and the phone share: the services and
// characteristics a phone offers, the size of one value, the tags that close every
// message, and the most either side takes in before a tag.

#include <array>
#include <cstddef>
#include <string_view>

namespace brackwell {

namespace wire {
// Service that a phone advertises while it waits to be paired.
inline constexpr std::string_view SETUP_SERVICE_UUID = "AA507C51-F0E2-4C2F-911A-5CAA36525718";
// Characteristic of the setup service that carries the pairing conversation.
inline constexpr std::string_view SETUP_CHARACTERISTIC_UUID = "BB54FA4E-DAFC-4230-ADE1-3F0D8DCA327F";
// Characteristic that carries the login conversation, inside the phone's own service (the
// random UUID that the phone sent when it was paired).
inline constexpr std::string_view LOGIN_CHARACTERISTIC_UUID = "C123DD67-9BA0-429B-9DEC-83B18FB24CEF";
// Largest payload value either side writes: the ATT default MTU (23) less 3.
inline constexpr std::size_t kValueSize = 20;
}  // namespace wire

// The texts that close every message on the link.
namespace tag {
inline constexpr std::string_view EOD = "EOD";    // phone: identity
inline constexpr std::string_view EOP = "EOP";    // computer: password envelope
inline constexpr std::string_view EON = "EON";    // computer: host name
inline constexpr std::string_view EOT = "EOT";    // computer: model
inline constexpr std::string_view EOI = "EOI";    // computer: account picture
inline constexpr std::string_view EOV = "EOV";    // computer: version
inline constexpr std::string_view EOM = "EOM";    // computer: end of the reply series
inline constexpr std::string_view EOS = "EOS";    // phone: pairing confirmed
inline constexpr std::string_view EOCS = "EOCS";  // phone: pairing abandoned
inline constexpr std::string_view EOUR = "EOUR";  // both: unlock request / login key
inline constexpr std::string_view EOL = "EOL";    // phone: login payload
inline constexpr std::string_view EOLW = "EOLW";  // computer: accepted, unlocking
inline constexpr std::string_view EOPC = "EOPC";  // computer: refused
}  // namespace tag

namespace wire {
// What the phone closes its messages with, on the setup and on the login characteristic.
inline constexpr std::array<std::string_view, 3> kPhoneSetupTags = {tag::EOD, tag::EOS, tag::EOCS};
inline constexpr std::array<std::string_view, 2> kPhoneLoginTags = {tag::EOUR, tag::EOL};
// What the computer closes its messages with, on either characteristic.
inline constexpr std::array<std::string_view, 9> kComputerTags = {tag::EOP, tag::EON, tag::EOT, tag::EOI, tag::EOV,
                                                                  tag::EOM, tag::EOUR, tag::EOLW, tag::EOPC};
}  // namespace wire

// No real message comes near this; a peer that sends more is cut off.
inline constexpr std::size_t kMaxReceiveBuffer = 64 * 1024;

}  // namespace brackwell
