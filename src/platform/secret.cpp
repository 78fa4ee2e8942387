// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/secret.h"

#include <openssl/crypto.h>

namespace brackwell {

// Hands the wipe to OpenSSL; a null pointer or zero size does nothing.
void secureWipe(void* data, std::size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

}  // namespace brackwell
