// Password hashing over the reference Argon2 library and OpenSSL's SHA-256.
// Digests are compared with CRYPTO_memcmp (the Argon2 library compares in
// constant time itself), so a login's timing tells nothing about how much of
// a guess was right.
#include "xrn-runtime/stores/password_hash.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <vector>

#include "xrn-runtime/stores/random_bytes.h"

namespace xrn {

// Makes and checks the two password forms of the operator account. Hashing draws a salt and
// returns the PHC text together with the salt field cut out of it; verifying needs only that text,
// because costs and salt are read back from it. The older form is recomputed from salt and
// password and compared as hex text. No state is kept between calls.
std::expected<PasswordHash, std::string> argon2id_hash_password(std::string_view password) {
    std::array<std::uint8_t, kArgon2SaltBytes> salt{};
    if (auto ok = random_bytes(salt); !ok) return std::unexpected(ok.error());
    const std::size_t encoded_len = argon2_encodedlen(kArgon2Passes, kArgon2MemoryKib, kArgon2Lanes,
                                                      kArgon2SaltBytes, kArgon2HashBytes, Argon2_id);
    std::vector<char> encoded(encoded_len);
    const int rc = argon2id_hash_encoded(kArgon2Passes, kArgon2MemoryKib, kArgon2Lanes, password.data(),
                                         password.size(), salt.data(), salt.size(), kArgon2HashBytes,
                                         encoded.data(), encoded.size());
    if (rc != ARGON2_OK) return std::unexpected(std::string(argon2_error_message(rc)));
    PasswordHash out;
    // The encoded length includes the terminating zero, so the text is taken up to that zero and
    // not by the buffer's size.
    out.phc = encoded.data();
    // "$argon2id$v=19$m=..,t=..,p=..$SALT$HASH": the salt follows the 4th '$'.
    std::size_t start = 0;
    // Starts on the first '$' at position 0; three searches move on to the second, third and
    // fourth. The next '$' ends the salt, and the cut leaves both signs out.
    for (int field = 0; field < 3 && start != std::string::npos; ++field) start = out.phc.find('$', start + 1);
    const std::size_t end = start == std::string::npos ? start : out.phc.find('$', start + 1);
    if (end == std::string::npos) return std::unexpected(std::string("Unexpected Argon2 encoding"));
    out.salt = out.phc.substr(start + 1, end - start - 1);
    return out;
}

bool argon2_verify_password(std::string_view phc, std::string_view password) {
    argon2_type type;
    // The closing '$' belongs to each prefix, so "$argon2i$" cannot match an "$argon2id$" string.
    if (phc.starts_with("$argon2id$")) {
        type = Argon2_id;
    } else if (phc.starts_with("$argon2i$")) {
        type = Argon2_i;
    } else if (phc.starts_with("$argon2d$")) {
        type = Argon2_d;
    } else {
        return false;
    }
    const std::string encoded(phc);  // the library wants a terminated string
    return argon2_verify(encoded.c_str(), password.data(), password.size(), type) == ARGON2_OK;
}

std::string legacy_password_hash(std::string_view salt, std::string_view password) {
    std::vector<unsigned char> input;
    input.reserve(salt.size() + 1 + password.size());
    input.insert(input.end(), salt.begin(), salt.end());
    // The zero byte keeps the two parts apart: salt "ab" with password "c" gives other input than
    // salt "a" with password "bc".
    input.push_back(0);
    input.insert(input.end(), password.begin(), password.end());
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(input.data(), input.size(), digest.data());
    OPENSSL_cleanse(input.data(), input.size());  // held the password

    // The buffer now holds the 32 digest bytes followed by the salt. Each step overwrites only the
    // first 32 bytes, so the salt stays in place for the next one.
    input.assign(digest.begin(), digest.end());
    input.insert(input.end(), salt.begin(), salt.end());
    for (int step = 0; step < kLegacyHashSteps; ++step) {
        SHA256(input.data(), input.size(), digest.data());
        std::copy(digest.begin(), digest.end(), input.begin());
    }
    return hex_text(digest);
}

bool legacy_password_matches(std::string_view stored, std::string_view salt, std::string_view password) {
    const std::string computed = legacy_password_hash(salt, password);
    // CRYPTO_memcmp needs equal lengths, so a stored text that is not 64 characters long fails
    // here.
    if (stored.size() != computed.size()) return false;
    return CRYPTO_memcmp(stored.data(), computed.data(), computed.size()) == 0;
}

}  // namespace xrn
