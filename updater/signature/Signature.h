#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zul::signature {

// FB_ZUL.ZIP is published with FB_ZUL.ZIP.sig beside it: the Base64 of the Ed25519 detached
// signature (libsodium's multi-part form, Ed25519ph: the SHA-512 of the bytes is signed) of the
// archive's exact bytes. The multi-part form lets an archive of any size be checked in one
// pass with a small buffer, where the one-shot form needs every byte in memory at once. The updater holds only public
// keys, in Base64; any one of them verifies, so a new key can be shipped before the old one is retired.
//
// The .sig file is text: one line with the Base64 signature, and lines starting with "#" that
// are unsigned comments for people. The updater refuses any download that the server reports
// as 512 bytes or less, so the file zulpack writes is padded past that with comment lines.

constexpr std::size_t kPublicKeyBytes = 32;
constexpr std::size_t kSecretKeyBytes = 64;
constexpr std::size_t kSignatureBytes = 64;

// RFC 4648 Base64 with "=" fill.
std::string toBase64(std::string_view bytes);

// Strict Base64 of exactly `size` bytes; blanks and line ends around it are allowed, nothing else.
// Returns false when the text is not that.
bool fromBase64(std::string_view text, std::size_t size, std::string& bytes);

struct PublicKey {
    std::string bytes; // kPublicKeyBytes

    // The key as configured (Base64), for messages.
    std::string base64() const { return toBase64(bytes); }
};

// A Base64 public key; throws zul::Error when the text is not one.
PublicKey parsePublicKey(std::string_view base64);

// Public keys in a text separated by blanks, ",", ";" or line ends; throws zul::Error at the
// first entry that is not a key.
std::vector<PublicKey> parsePublicKeys(std::string_view text);

// The keys compiled into this build (CMake option ZUL_UPDATE_PUBLIC_KEYS); may be none.
const std::vector<PublicKey>& builtInKeys();

// A secret key with its public half.
struct KeyPair {
    std::string secretKey; // kSecretKeyBytes, libsodium's form (seed followed by the public key)
    PublicKey publicKey;
};

KeyPair generateKeyPair();

// The text of a secret key file: "ZULPACK-SECRET-KEY" line, then the Base64 of the secret key.
std::string secretKeyFileText(const KeyPair& pair);
// Reads that text back; throws zul::Error when it is not a secret key or the halves disagree.
KeyPair parseSecretKeyFile(std::string_view text);

// The Base64 signature of the bytes, with a final line end.
std::string sign(std::string_view message, const KeyPair& pair);

// The whole .sig file for the bytes: the signature line, comment lines naming the key, the size
// and the SHA-256 of the signed bytes, padded with comments to more than 512 bytes.
std::string signatureFileText(std::string_view message, const KeyPair& pair, std::string_view fileName);

// Outcome of checking bytes against a signature text.
enum class Verdict {
    Valid, // one of the keys made this signature of these bytes
    Malformed, // the signature text is not one Base64 signature
    NoMatchingKey // well-formed, but no key verifies it for these bytes
};

Verdict verify(std::string_view message, std::string_view signatureText, const std::vector<PublicKey>& keys);

// The same for the bytes of a file, read once in pieces. Throws zul::Error naming the file when
// it cannot be read.
Verdict verifyFile(
    const std::filesystem::path& path, std::string_view signatureText, const std::vector<PublicKey>& keys);

} // namespace zul::signature
