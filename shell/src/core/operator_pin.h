#pragma once

// terminal.json's operator_pin: who may take a till out of kiosk mode. The file holds a salted,
// slow hash of the PIN, never the PIN itself:
//   pbkdf2-sha256$<iterations>$<salt in base64>$<hash in base64>
// (PBKDF2 with HMAC-SHA-256, a 32-byte hash), as Python's hashlib.pbkdf2_hmac makes it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnelo::core {

// Fewer rounds make a stolen file cheap to try every PIN against; more would keep an operator
// waiting for many seconds at each try.
inline constexpr std::uint32_t MIN_PIN_ITERATIONS = 10'000;
inline constexpr std::uint32_t MAX_PIN_ITERATIONS = 2'000'000;
inline constexpr std::size_t MIN_PIN_SALT_BYTES = 8;
inline constexpr std::size_t MAX_PIN_SALT_BYTES = 64;
inline constexpr std::size_t PIN_HASH_BYTES = 32;

struct PinHash {
    std::uint32_t iterations = 0;
    std::string salt;  // raw bytes
    std::string hash;  // raw bytes, PIN_HASH_BYTES long

    friend bool operator==(const PinHash&, const PinHash&) = default;
};

struct PinHashResult {
    std::optional<PinHash> pin;
    std::string error;  // what is wrong, never quoting the text (it might be a PIN)
};

PinHashResult parse_pin_hash(std::string_view text);

// Standard base64 (RFC 4648 section 4), padding optional; no value for anything else.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace varnelo::core
