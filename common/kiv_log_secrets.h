// Passwords never reach a log line: the values of the keywords PWD,
// TARGETAUTH and LOGONAUTH are shown as "xxxx" wherever a connection string,
// or one of its pairs, is written to a log (the driver's, the server's, the
// connection-test program's).
#pragma once

#include <string>
#include <string_view>

inline constexpr const char KIV_HIDDEN_VALUE[] = "xxxx";

// True for PWD, TARGETAUTH and LOGONAUTH in any letter case, blanks around
// the name ignored.
bool kiv_is_secret_keyword(std::string_view name) noexcept;

// The value to log for one pair: "xxxx" for a secret keyword, else the value
// itself (a null value as "").
const char *kiv_log_value(std::string_view name, const char *value) noexcept;

// The connection string as it may be logged: the text unchanged except that
// each secret pair's value, braces included, reads "xxxx". Pairs are found
// the way the driver manager reads them (braces for every keyword), so that
// a braced password holding ';' or '=' is hidden whole. Null text gives "";
// so does a failed allocation (the line then loses its string, never shows it).
std::string kiv_masked_connection_string(const char *text) noexcept;
