// Operator password forms. New hashes are Argon2id PHC strings
// ("$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>", 16-byte salt, 32-byte
// hash); the older form, 64 hex digits of an iterated salted SHA-256, is only
// verified so that old accounts can log in once and be upgraded.
//
// Thread safety: pure functions (apart from drawing salt), safe from any
// thread. Each Argon2 call takes 19 MiB and two passes.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace xrn {

inline constexpr std::uint32_t kArgon2MemoryKib = 19456;
inline constexpr std::uint32_t kArgon2Passes = 2;
inline constexpr std::uint32_t kArgon2Lanes = 1;
inline constexpr std::size_t kArgon2SaltBytes = 16;
inline constexpr std::size_t kArgon2HashBytes = 32;
inline constexpr int kLegacyHashSteps = 20000;

struct PasswordHash {
    std::string phc;   // the whole PHC string
    std::string salt;  // its salt field (B64, 22 characters)
};

// Argon2id of the password under a fresh random salt.
std::expected<PasswordHash, std::string> argon2id_hash_password(std::string_view password);

// Verifies against any Argon2 PHC string ("$argon2id$", "$argon2i$",
// "$argon2d$"), with the parameters and salt written in it. A string that
// does not parse verifies nothing.
bool argon2_verify_password(std::string_view phc, std::string_view password);

// The older form: D0 = SHA-256(salt, 0x00, password), D(i+1) =
// SHA-256(D(i), salt), 20000 steps, as 64 lowercase hex digits.
std::string legacy_password_hash(std::string_view salt, std::string_view password);

// Constant-time comparison of the older form against the stored digest.
bool legacy_password_matches(std::string_view stored, std::string_view salt,
                             std::string_view password);

}  // namespace xrn
