#pragma once
// Verification of minisign signatures (prehashed "ED" and legacy "Ed") with libsodium.
#include <cstdint>
#include <span>
#include <string_view>

#include "core/result.h"

namespace qelvory {

// pubkey_b64 and signature_b64 are the base64 texts of a minisign public-key file and of a
// signature file. Succeeds only when the signature and its trusted comment verify over `data`.
Status verify_minisign(std::string_view pubkey_b64, std::string_view signature_b64, std::span<const uint8_t> data);

}  // namespace qelvory
