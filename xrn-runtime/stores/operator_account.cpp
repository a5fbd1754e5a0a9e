// Operator account: file form, initial account, login sessions and account
// change. Every change is made on a copy that is written first and takes
// the place of the account only after the write succeeded. Both files hold
// secrets and are created owner-only. Tokens are matched in constant time
// by scanning the (at most 32) sessions.
#include "xrn-runtime/stores/operator_account.h"

#include <openssl/crypto.h>

#include <filesystem>
#include <system_error>

#include "xrn-engine/utf8_text.h"
#include "xrn-runtime/base/atomic_file.h"
#include "xrn-runtime/base/file_read.h"
#include "xrn-runtime/config/config_text.h"
#include "xrn-runtime/stores/password_hash.h"
#include "xrn-runtime/stores/random_bytes.h"

namespace xrn {
namespace {

// Loading reads and parses the account file, or builds an initial account, and hands back the
// record that the login, session, change and logout calls then share. Login checks the password,
// moves an older hash to the Argon2 form and stores a new token with its expiry; the later calls
// find that token again through find_session. The public calls on the shared record take its mutex
// first, while the helpers in the unnamed namespace take no lock and rely on the caller for it.
constexpr std::size_t kTokenBytes = 32;

std::expected<void, std::string> save_secret(const std::string& path, std::string_view bytes) {
    auto saved = save_file_atomically(path, bytes, FileAccess::owner_only);
    if (!saved) return std::unexpected(path + ": " + saved.error());
    return {};
}

std::expected<void, std::string> write_account(const OperatorAccount& account) {
    return save_secret(account.path, format_operator_account(account));
}

// Gives `account` a fresh salt and the Argon2 form of `password`.
std::expected<void, std::string> set_password(OperatorAccount& account, std::string_view password) {
    auto hashed = argon2id_hash_password(password);
    if (!hashed) return std::unexpected(hashed.error());
    // Both members are assigned only after hashing succeeded, so a failure leaves the account with
    // its earlier, matching pair of hash and salt.
    account.password = std::move(hashed->phc);
    account.salt = std::move(hashed->salt);
    return {};
}

std::expected<OperatorAccount, std::string> create_initial_account(const std::string& path,
                                                                   std::string username) {
    // 32 random bytes become a password of 64 hex digits, below the 1024-byte limit that
    // operator_login puts on a password.
    auto password = random_hex(kTokenBytes);
    if (!password) return std::unexpected(password.error());
    OperatorAccount account;
    account.path = path;
    account.username = std::move(username);
    account.force_change = true;
    if (auto ok = set_password(account, *password); !ok) return std::unexpected(ok.error());
    // The readable password is stored before the account that needs it. In the opposite order a
    // failure between the two writes would leave an account whose password nobody can look up. As
    // it is, a failure here leaves the account file as it was, and the next load starts over with
    // a new password.
    if (auto ok = save_secret(operator_initial_path(path), *password); !ok) return std::unexpected(ok.error());
    // The password is hashed and on disk by now, so this copy is wiped. OPENSSL_cleanse is used
    // because the compiler may drop a plain memset on memory that is not read again.
    OPENSSL_cleanse(password->data(), password->size());
    if (auto ok = write_account(account); !ok) return std::unexpected(ok.error());
    return account;
}

using SessionMap = std::map<std::string, OperatorClock::time_point>;

// Walks the whole map and does not stop at a match; an ordered map lookup would take a time that
// depends on how the token compares with the stored ones. The sizes are compared first because
// CRYPTO_memcmp reads token.size() bytes from both sides. Gives end() when nothing matches. The
// iterator is good only while the caller keeps the mutex and the entry stays in the map.
SessionMap::iterator find_session(SessionMap& sessions, std::string_view token) {
    auto found = sessions.end();
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
        if (it->first.size() == token.size() &&
            CRYPTO_memcmp(it->first.data(), token.data(), token.size()) == 0) {
            found = it;
        }
    }
    return found;
}

bool session_live(SessionMap& sessions, std::string_view token, OperatorClock::time_point now) {
    const auto it = find_session(sessions, token);
    // A session whose expiry equals now is already over, which agrees with the "<= now" sweep in
    // operator_login. An expired entry is only reported as dead here and stays in the map.
    return it != sessions.end() && it->second > now;
}

// The stored text itself selects the scheme. Only the older form uses account.salt; a PHC string
// carries its own salt, so for Argon2 the member plays no part in the check.
bool password_matches(const OperatorAccount& account, std::string_view password) {
    if (account.password.starts_with("$argon2")) return argon2_verify_password(account.password, password);
    return legacy_password_matches(account.password, account.salt, password);
}

}  // namespace

std::string operator_initial_path(const std::string& account_path) {
    return path_with_extension(account_path, "initial");
}

// Values are written without escaping, one per line, so no member may contain a line break. The
// path is not written; load_operator_account sets it again after parsing.
std::string format_operator_account(const OperatorAccount& account) {
    std::string out;
    out += "username=" + account.username + "\n";
    out += "salt=" + account.salt + "\n";
    out += "password=" + account.password + "\n";
    out += std::string("force_change=") + (account.force_change ? "true" : "false") + "\n";
    return out;
}

std::expected<OperatorAccount, std::string> parse_operator_account(std::string_view text) {
    const auto invalid = std::unexpected(std::string(kInvalidOperatorAccount));
    if (!utf8_is_valid(text)) return invalid;
    std::optional<std::string> username, salt, password;
    OperatorAccount account;
    for (std::string_view line : config_text::split_lines(text)) {
        // Splits at the first '=' only, so the value of "password=$argon2id$v=19$m=19456..." keeps
        // its later '=' signs. Lines without '=' and unknown keys are skipped, and a repeated key
        // takes its last value.
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = config_text::trim(line.substr(0, eq));
        const std::string value(config_text::trim(line.substr(eq + 1)));
        if (key == "username") {
            username = value;
        } else if (key == "salt") {
            salt = value;
        } else if (key == "password") {
            password = value;
        } else if (key == "force_change") {
            // Only the exact text "true" sets the flag; another value clears it, and a missing
            // line leaves it false.
            account.force_change = value == "true";
        }
    }
    // The optionals tell an absent line from an empty value: salt and password must be present,
    // while the user name must also be non-empty.
    if (!username || username->empty() || !salt || !password) return invalid;
    account.username = std::move(*username);
    account.salt = std::move(*salt);
    account.password = std::move(*password);
    return account;
}

std::expected<OperatorAuth, std::string> load_operator_account(const std::string& path,
                                                               std::string_view legacy_default_password) {
    OperatorAuth auth;
    auto text = fsio::read_file(path);
    if (!text) {
        // Only a missing file means "no account yet": any other failure must
        // not replace an account that may well exist.
        if (!text.error().not_found) return std::unexpected(path + ": " + text.error().text);
        auto created = create_initial_account(path, std::string(kOperatorInitialUsername));
        if (!created) return std::unexpected(created.error());
        auth.account = std::move(*created);
        return auth;
    }
    auto parsed = parse_operator_account(*text);
    if (!parsed) return std::unexpected(parsed.error());
    // write_account saves to account.path, so the path has to be set before the record is handed
    // out.
    parsed->path = path;
    // The prefix test comes first, so the 20000 hash steps of the older form are not spent on an
    // Argon2 account.
    if (!parsed->password.starts_with("$argon2") &&
        legacy_password_matches(parsed->password, parsed->salt, legacy_default_password)) {
        auto created = create_initial_account(path, parsed->username);
        if (!created) return std::unexpected(created.error());
        auth.account = std::move(*created);
        return auth;
    }
    auth.account = std::move(*parsed);
    return auth;
}

std::optional<OperatorLogin> operator_login(OperatorAuth& auth, std::string_view username,
                                            std::string_view password, OperatorClock::time_point now) {
    std::lock_guard lock(auth.mutex);
    // Bounds the hashing work before any is done: 1024 bytes pass, 1025 are refused.
    if (password.size() > kOperatorMaxPasswordBytes) return std::nullopt;
    if (username != auth.account.username) {
        // Same work as a wrong password, so the time taken does not tell
        // whether the user name was right.
        (void)password_matches(auth.account, password);
        return std::nullopt;
    }
    if (!password_matches(auth.account, password)) return std::nullopt;
    // The plain password is at hand only during a login, so the older hash can be replaced here.
    // If hashing or writing fails, the login is refused and the account in memory keeps the older
    // form, so the next login tries the upgrade again.
    if (!auth.account.password.starts_with("$argon2")) {
        OperatorAccount upgraded = auth.account;
        if (!set_password(upgraded, password) || !write_account(upgraded)) return std::nullopt;
        auth.account = std::move(upgraded);
    }

    // Expired sessions go first, so a live one is pushed out only when 32 live ones exist.
    std::erase_if(auth.sessions, [&](const auto& s) { return s.second <= now; });
    // Removing one entry is enough because a login adds one: 32 sessions become 31 and then 32
    // again. Each session gets the same lifetime, so the smallest expiry marks the one started or
    // renewed longest ago.
    if (auth.sessions.size() >= kOperatorMaxSessions) {
        auto oldest = auth.sessions.begin();
        for (auto it = auth.sessions.begin(); it != auth.sessions.end(); ++it) {
            if (it->second < oldest->second) oldest = it;
        }
        auth.sessions.erase(oldest);
    }
    auto token = random_hex(kTokenBytes);
    if (!token) return std::nullopt;
    // The expiry, 28800 s or 8 hours ahead, is fixed here; checking a session does not extend it.
    auth.sessions[*token] = now + kOperatorSessionLifetime;
    return OperatorLogin{std::move(*token), auth.account.force_change};
}

bool operator_session_valid(OperatorAuth& auth, std::string_view token, OperatorClock::time_point now) {
    std::lock_guard lock(auth.mutex);
    return session_live(auth.sessions, token, now);
}

std::expected<void, std::string> operator_change_account(OperatorAuth& auth, std::string_view token,
                                                         std::string_view username,
                                                         std::string_view password,
                                                         OperatorClock::time_point now) {
    std::lock_guard lock(auth.mutex);
    // The checks run in this order and decide the error text, and nothing is changed until they
    // have all passed.
    if (!session_live(auth.sessions, token, now)) return std::unexpected(std::string(kOperatorUnauthorized));
    const std::string_view trimmed =
        utf8_is_valid(username) ? config_text::trim(username) : username;
    // The length is taken before trimming, so a 60-letter name with five spaces around it counts
    // 65 bytes and is refused. The emptiness test uses the trimmed name, so blanks alone do not
    // pass.
    if (username.size() > kOperatorMaxUsernameBytes || trimmed.empty()) {
        return std::unexpected(std::string(kOperatorInvalidLogin));
    }
    // A line break in the name would end its line in the account file, and the rest would be read
    // as a further key.
    if (username.find_first_of("=\r\n") != std::string_view::npos ||
        password.size() < kOperatorMinPasswordBytes || password.size() > kOperatorMaxPasswordBytes) {
        return std::unexpected(std::string(kOperatorInvalidCredentials));
    }

    OperatorAccount changed = auth.account;
    changed.username = std::string(trimmed);
    changed.force_change = false;
    if (auto ok = set_password(changed, password); !ok) return ok;
    if (auto ok = write_account(changed); !ok) return ok;

    // Has to be read before the move below, because the changed copy already has the flag cleared.
    const bool was_forced = auth.account.force_change;
    auth.account = std::move(changed);
    // The initial file goes only once the new account is in place. A failed removal is ignored,
    // since the change itself already stands.
    if (was_forced) {
        std::error_code ignored;
        std::filesystem::remove(operator_initial_path(auth.account.path), ignored);
    }
    // Ends the sessions opened under the old password, then enters the caller's token again with a
    // full new lifetime.
    auth.sessions.clear();
    auth.sessions[std::string(token)] = now + kOperatorSessionLifetime;
    return {};
}

void operator_logout(OperatorAuth& auth, std::string_view token) {
    std::lock_guard lock(auth.mutex);
    // An unknown token is ignored; an expired one still in the map is erased like a live one.
    if (auto it = find_session(auth.sessions, token); it != auth.sessions.end()) auth.sessions.erase(it);
}

OperatorAccountInfo operator_account_info(OperatorAuth& auth) {
    std::lock_guard lock(auth.mutex);
    // Gives copies, so the caller can use them after the mutex is released.
    return OperatorAccountInfo{auth.account.username, auth.account.force_change};
}

}  // namespace xrn
