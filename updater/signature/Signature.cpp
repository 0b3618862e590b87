/*
 * Signs and checks bytes with libsodium's multi-part Ed25519 and converts keys and signatures
 * between raw bytes and Base64 text. sign and verifyChunks form a pair: both feed the message
 * through init and update calls, so they must keep the same form. verify and verifyFile differ
 * only in how they hand the bytes to verifyChunks, as one piece or read from disk. Keys and
 * signatures that come as text pass through fromBase64, which fixes their length before libsodium
 * gets a raw pointer.
 */
#include "updater/signature/Signature.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <system_error>

#include "common/Error.h"
#include "common/Platform.h"
#include "common/Sha256.h"
#include "common/Text.h"

namespace zul::signature {
namespace {

constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
constexpr std::string_view kSecretKeyHeader = "ZULPACK-SECRET-KEY";

void initSodium()
{
    // sodium_init returns 1 when the library is already set up, so repeated calls pass and only a
    // negative result is an error.
    if (sodium_init() < 0)
        throw Error("libsodium não pôde ser iniciada");
}

// What stands between keys in a list of them, and around a key or signature.
constexpr std::string_view kSeparators = " \t\r\n,;";

} // namespace

std::string toBase64(std::string_view bytes)
{
    // The macro counts the closing NUL: 32 bytes need 44 characters plus 1, so text starts at 45
    // and the resize below cuts it to 44.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
    sodium_bin2base64(
        text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), kVariant);
    text.resize(std::strlen(text.c_str()));
    return text;
}

bool fromBase64(std::string_view text, std::size_t size, std::string& bytes)
{
    text = trim(text, kSeparators);
    if (text.empty())
        return false;
    // Three spare bytes: with size 32, a text of 33 to 35 bytes decodes and fails the length test
    // below, and a longer one makes the decoder itself fail.
    std::string decoded(size + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), text.data(), text.size(),
            nullptr, &length, &end, kVariant)
        != 0)
        return false;
    // With an end pointer given, libsodium stops at the first foreign character without an error,
    // so reaching the end of the text must be checked here.
    if (end != text.data() + text.size() || length != size)
        return false;
    decoded.resize(length);
    // Assigned only on success, so a failed call leaves the caller's bytes as they were.
    bytes = std::move(decoded);
    return true;
}

PublicKey parsePublicKey(std::string_view base64)
{
    PublicKey key;
    if (!fromBase64(base64, kPublicKeyBytes, key.bytes))
        throw Error("Chave pública inválida: \"" + std::string(trim(base64, kSeparators))
            + "\" (esperada a Base64 de 32 bytes de uma chave Ed25519)");
    return key;
}

std::vector<PublicKey> parsePublicKeys(std::string_view text)
{
    std::vector<PublicKey> keys;
    std::size_t pos = 0;
    while ((pos = text.find_first_not_of(kSeparators, pos)) != std::string_view::npos) {
        // The last key may have no separator after it; min then turns npos into the text's length.
        const std::size_t end = std::min(text.find_first_of(kSeparators, pos), text.size());
        keys.push_back(parsePublicKey(text.substr(pos, end - pos)));
        pos = end;
    }
    return keys;
}

KeyPair generateKeyPair()
{
    initSodium();
    KeyPair pair;
    pair.secretKey.assign(kSecretKeyBytes, '\0');
    pair.publicKey.bytes.assign(kPublicKeyBytes, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(pair.publicKey.bytes.data()),
        reinterpret_cast<unsigned char*>(pair.secretKey.data()));
    return pair;
}

std::string secretKeyFileText(const KeyPair& pair)
{
    return std::string(kSecretKeyHeader) + "\n" + toBase64(pair.secretKey) + "\n";
}

KeyPair parseSecretKeyFile(std::string_view text)
{
    initSodium();
    const std::size_t lineEnd = text.find('\n');
    std::string_view header = text.substr(0, lineEnd);
    if (!header.empty() && header.back() == '\r')
        header.remove_suffix(1);
    KeyPair pair;
    // The npos test must come before substr: npos + 1 wraps to 0 and the header itself would be
    // decoded as the key.
    if (header != kSecretKeyHeader || lineEnd == std::string_view::npos
        || !fromBase64(text.substr(lineEnd + 1), kSecretKeyBytes, pair.secretKey))
        throw Error("não é um arquivo de chave secreta do zulpack");
    pair.publicKey.bytes.assign(kPublicKeyBytes, '\0');
    crypto_sign_ed25519_sk_to_pk(reinterpret_cast<unsigned char*>(pair.publicKey.bytes.data()),
        reinterpret_cast<const unsigned char*>(pair.secretKey.data()));
    // The public half stored in the secret key must be the one its seed gives.
    std::string seed(crypto_sign_SEEDBYTES, '\0');
    crypto_sign_ed25519_sk_to_seed(
        reinterpret_cast<unsigned char*>(seed.data()), reinterpret_cast<const unsigned char*>(pair.secretKey.data()));
    std::string derivedPublic(kPublicKeyBytes, '\0');
    std::string derivedSecret(kSecretKeyBytes, '\0');
    crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(derivedPublic.data()),
        reinterpret_cast<unsigned char*>(derivedSecret.data()), reinterpret_cast<const unsigned char*>(seed.data()));
    const bool consistent = derivedPublic == pair.publicKey.bytes;
    // Cleared before the throw below, so these two buffers are wiped on both outcomes.
    sodium_memzero(seed.data(), seed.size());
    sodium_memzero(derivedSecret.data(), derivedSecret.size());
    if (!consistent)
        throw Error("arquivo de chave secreta danificado");
    return pair;
}

std::string sign(std::string_view message, const KeyPair& pair)
{
    initSodium();
    crypto_sign_state state;
    crypto_sign_init(&state);
    // The whole message goes in as one update; the result matches a verifier that gets the same
    // bytes in several pieces.
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    std::string signature(kSignatureBytes, '\0');
    crypto_sign_final_create(&state, reinterpret_cast<unsigned char*>(signature.data()), nullptr,
        reinterpret_cast<const unsigned char*>(pair.secretKey.data()));
    return toBase64(signature) + "\n";
}

std::string signatureFileText(std::string_view message, const KeyPair& pair, std::string_view fileName)
{
    std::string text = sign(message, pair);
    text += "# Assinatura Ed25519 de " + std::string(fileName) + " (somente a linha acima é conferida)\n";
    text += "# chave pública: " + pair.publicKey.base64() + "\n";
    text += "# bytes: " + std::to_string(message.size()) + "\n";
    text += "# sha256: " + sha256Hex(message) + "\n";
    const std::string note
        = "# o atualizador recusa arquivos de 512 bytes ou menos: este comentário completa o tamanho ";
    text += note;
    // The last note line is filled with # up to 600 bytes and the line end makes 601, above the
    // 512-byte limit; a text already at 600 or more gets no fill.
    if (text.size() < 600)
        text.append(600 - text.size(), '#');
    text += "\n";
    return text;
}

namespace {

// The signature line of a .sig file: the one line that is neither blank nor a comment.
bool signatureLine(std::string_view text, std::string_view& line)
{
    bool found = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view current = trim(text.substr(pos, end - pos), kSeparators);
        pos = end + 1;
        if (current.empty() || current.front() == '#')
            continue;
        // A second candidate line makes the text ambiguous, so it is refused rather than the first
        // one taken.
        if (found)
            return false;
        line = current;
        found = true;
    }
    return found;
}

} // namespace

Verdict verifyChunks(std::string_view signatureText, const std::vector<PublicKey>& keys,
    const std::function<void(const std::function<void(std::string_view)>&)>& readChunks)
{
    initSodium();
    std::string_view line;
    std::string signature;
    // A malformed signature returns before readChunks runs, so no byte of the message is read for
    // it.
    if (!signatureLine(signatureText, line) || !fromBase64(line, kSignatureBytes, signature))
        return Verdict::Malformed;
    // The bytes are read once; each key checks the same prehash.
    std::vector<crypto_sign_state> states(keys.size());
    // One state per key, because the final call finishes the state it is given and cannot be
    // repeated on it.
    for (crypto_sign_state& state : states)
        crypto_sign_init(&state);
    // Without keys nothing is read and the result is NoMatchingKey.
    if (!states.empty()) {
        readChunks([&states](std::string_view chunk) {
            for (crypto_sign_state& state : states)
                crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
        });
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // libsodium takes a bare pointer and reads 32 bytes, so a key of another length is
        // skipped.
        if (keys[i].bytes.size() != kPublicKeyBytes)
            continue;
        if (crypto_sign_final_verify(&states[i], reinterpret_cast<unsigned char*>(signature.data()),
                reinterpret_cast<const unsigned char*>(keys[i].bytes.data()))
            == 0)
            return Verdict::Valid;
    }
    return Verdict::NoMatchingKey;
}

Verdict verify(std::string_view message, std::string_view signatureText, const std::vector<PublicKey>& keys)
{
    return verifyChunks(
        signatureText, keys, [message](const std::function<void(std::string_view)>& take) { take(message); });
}

Verdict verifyFile(
    const std::filesystem::path& path, std::string_view signatureText, const std::vector<PublicKey>& keys)
{
    std::error_code openError;
    platform::File file = platform::File::openForReading(path, openError);
    if (openError)
        throw Error(path.string() + ": " + openError.message());
    file.willReadSequentially();
    std::error_code readError;
    const Verdict verdict
        = verifyChunks(signatureText, keys, [&file, &readError](const std::function<void(std::string_view)>& take) {
              std::vector<char> buffer(1 << 20);
              for (;;) {
                  const std::size_t n = file.read(buffer.data(), buffer.size(), readError);
                  if (n == 0)
                      break;
                  take(std::string_view(buffer.data(), n));
              }
          });
    // If reading stopped on an error, the verdict covers only part of the file, so the error is
    // thrown before that verdict can be returned.
    if (readError)
        throw Error(path.string() + ": " + readError.message());
    return verdict;
}

} // namespace zul::signature
