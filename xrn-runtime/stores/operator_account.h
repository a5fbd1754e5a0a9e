// The operator account of the loopback web UI: one account per profile in
// "operator.account" (four key=value lines), an initial account with a
// random password and a forced change when none exists, login sessions with
// random tokens (8 hours, at most 32), and the account change.
//
// The runtime start loads the account once; from then on the HTTP workers
// share one OperatorAuth and every operation below takes its mutex for the
// whole call (Argon2 and the file writes included). The account on disk and
// in memory change together: a failed write changes neither.
//
// No function here logs; passwords, hashes and tokens never leave these
// records except as the caller's session cookie.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace xrn {

using OperatorClock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kOperatorSessionLifetime{28800};
inline constexpr std::size_t kOperatorMaxSessions = 32;
inline constexpr std::size_t kOperatorMaxPasswordBytes = 1024;
inline constexpr std::size_t kOperatorMinPasswordBytes = 12;
inline constexpr std::size_t kOperatorMaxUsernameBytes = 64;
inline constexpr std::string_view kOperatorInitialUsername = "admin";

// Older installations gave their initial account this password; an account
// still holding it is replaced by a fresh initial account at load.
inline constexpr std::string_view kLegacyDefaultPassword = "packet";

inline constexpr std::string_view kInvalidOperatorAccount = "Invalid operator account";
inline constexpr std::string_view kOperatorUnauthorized = "Unauthorized";
inline constexpr std::string_view kOperatorInvalidLogin = "Invalid login";
inline constexpr std::string_view kOperatorInvalidCredentials =
    "Invalid username or password (12\u20131024 bytes required)";

struct OperatorAccount {
    std::string path;      // the operator.account file
    std::string username;
    std::string salt;      // Argon2: the PHC salt field; older form: the hashed salt text
    std::string password;  // PHC string "$argon2..." or 64 hex digits (older form)
    bool force_change = false;

    friend bool operator==(const OperatorAccount&, const OperatorAccount&) = default;
};

struct OperatorAuth {
    OperatorAuth() = default;
    // Moves the account and sessions; the mutex is fresh. Only for handing
    // the loaded record over before any thread shares it.
    OperatorAuth(OperatorAuth&& other) noexcept
        : account(std::move(other.account)), sessions(std::move(other.sessions)) {}
    OperatorAuth& operator=(OperatorAuth&&) = delete;

    std::mutex mutex;
    OperatorAccount account;
    std::map<std::string, OperatorClock::time_point> sessions;  // token -> expiry
};

struct OperatorLogin {
    std::string token;  // 64 lowercase hex digits
    bool force_change = false;
};

// What the HTTP layer may read of the account.
struct OperatorAccountInfo {
    std::string username;
    bool force_change = false;
};

// Loads operator.account, creating the initial account (user "admin", or the
// stored name for an account that still holds the older default password)
// when the file is missing. Errors: "PATH: system text", "Invalid operator
// account", or the hashing error.
std::expected<OperatorAuth, std::string> load_operator_account(
    const std::string& path, std::string_view legacy_default_password = kLegacyDefaultPassword);

// Every failure gives nothing, indistinguishably. An account in the older
// form is rewritten in the Argon2 form on its first successful login.
std::optional<OperatorLogin> operator_login(OperatorAuth& auth, std::string_view username,
                                            std::string_view password,
                                            OperatorClock::time_point now = OperatorClock::now());

bool operator_session_valid(OperatorAuth& auth, std::string_view token,
                            OperatorClock::time_point now = OperatorClock::now());

// Changes user name and password; the caller stays logged in, every other
// session ends, operator.initial is removed after a forced change.
std::expected<void, std::string> operator_change_account(
    OperatorAuth& auth, std::string_view token, std::string_view username, std::string_view password,
    OperatorClock::time_point now = OperatorClock::now());

void operator_logout(OperatorAuth& auth, std::string_view token);

OperatorAccountInfo operator_account_info(OperatorAuth& auth);

// The file form (four lines, LF ends) and its reader.
std::string format_operator_account(const OperatorAccount& account);
std::expected<OperatorAccount, std::string> parse_operator_account(std::string_view text);

// "operator.initial" beside the account file.
std::string operator_initial_path(const std::string& account_path);

}  // namespace xrn
