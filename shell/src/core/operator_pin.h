#pragma once

// terminal.json's operator_pin: who may take a till out of kiosk mode. The file holds a salted,
// slow hash of the PIN, never the PIN itself:
//   pbkdf2-sha256$<iterations>$<salt in base64>$<hash in base64>
// (PBKDF2 with HMAC-SHA-256, a 32-byte hash), as Python's hashlib.pbkdf2_hmac makes it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/config_location.h"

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

// Wrong PINs and the locks they earn. Each lock after five wrong PINs in a row is twice as long
// as the one before, up to an hour, until the right PIN is given: a 4-digit PIN then takes
// months to find by trying, where a fixed minute would give it away within a day. The state is
// kept in a file, so that switching the till off and on again starts nothing afresh.
inline constexpr int WRONG_PINS_BEFORE_LOCK = 5;
inline constexpr std::int64_t FIRST_PIN_LOCK_MS = 60'000;
inline constexpr std::int64_t LONGEST_PIN_LOCK_MS = 3'600'000;
inline constexpr const char* PIN_LOCKOUT_FILE_NAME = ".operator-pin-lockout";

struct PinLockout {
    int wrong = 0;                  // wrong PINs since the last lock or the last right PIN
    int locks = 0;                  // locks since the last right PIN
    std::int64_t locked_until = 0;  // the last lock's end, in ms since the epoch (wall clock)

    friend bool operator==(const PinLockout&, const PinLockout&) = default;
};

// How long the `locks`-th lock lasts (the first is 1).
std::int64_t pin_lock_length_ms(int locks);

// The state after a wrong PIN given at `now` (ms since the epoch); the fifth in a row locks.
PinLockout after_wrong_pin(PinLockout state, std::int64_t now);

// How long the lock has left at `now`. The end is wall-clock time, read back after a restart; a
// clock set back since cannot make a lock longer than it was when it began.
std::int64_t pin_lock_left_ms(const PinLockout& state, std::int64_t now);

// "wrong locks locked_until": three decimal numbers and a line feed. Anything else read back
// gives no value (the caller starts afresh).
std::string write_pin_lockout(const PinLockout& state);
std::optional<PinLockout> parse_pin_lockout(std::string_view text);

// <roaming base>/<identifier>/.operator-pin-lockout, or nullopt when the base is unknown.
std::optional<std::filesystem::path> pin_lockout_path(const ConfigLocation& location);

}  // namespace varnelo::core
