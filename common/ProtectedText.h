#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zul {

// A secret kept at rest (ProxyPassword, a database password) in a protected form: on Linux the
// marker "ENC1:" plus Base64 of a libsodium secretbox under a per-user key that is created on
// first use (mode 0600) in the user's configuration folder; on Windows the marker "DPAPI1:" plus
// Base64 of the value sealed for the Windows user (DPAPI). Neither system reads the other's.
std::string protectText(std::string_view plain);

// The plain text of a stored value. A value without the marker is taken as the plain text
// itself; a marked value that cannot be decrypted (another user's key) reads as empty.
std::string unprotectText(std::string_view stored);

// unprotectText, but nothing for a marked value that cannot be decrypted (another user's key, a
// lost key, a damaged value), so that a caller can tell it from an empty secret.
std::optional<std::string> readProtectedText(std::string_view stored);

// Why readProtectedText() gives nothing for `stored`, as the end of a sentence that starts with
// the setting's name ("... foi gravada por outro usuário ..."): another user's value, or one
// protected on the other system.
std::string unreadableReason(std::string_view stored);

} // namespace zul
