#include "common/ProtectedText.h"

#include "common/Error.h"
#include "common/Platform.h"

#include <sodium.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace zul {
namespace {

// Each system's own marker. A value protected on one is never read as plain text on the other.
constexpr std::string_view kSodiumMarker = "ENC1:";
constexpr std::string_view kWindowsMarker = "DPAPI1:";
#if defined(_WIN32)
constexpr std::string_view kMarker = kWindowsMarker;
constexpr std::string_view kForeignMarker = kSodiumMarker;
#else
constexpr std::string_view kMarker = kSodiumMarker;
constexpr std::string_view kForeignMarker = kWindowsMarker;
#endif
constexpr int kBase64Variant = sodium_base64_VARIANT_ORIGINAL;

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

std::string base64(const unsigned char* bytes, std::size_t size)
{
    std::string encoded(sodium_base64_ENCODED_LEN(size, kBase64Variant), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), bytes, size, kBase64Variant);
    encoded.resize(encoded.size() - 1); // the terminating NUL
    return encoded;
}

// The bytes of strict Base64 (the whole text), or nothing.
std::optional<std::vector<unsigned char>> fromBase64(std::string_view encoded)
{
    std::vector<unsigned char> bytes(encoded.size());
    size_t size = 0;
    const char* end = nullptr;
    if (sodium_base642bin(
            bytes.data(), bytes.size(), encoded.data(), encoded.size(), nullptr, &size, &end, kBase64Variant)
            != 0
        || end != encoded.data() + encoded.size())
        return std::nullopt;
    bytes.resize(size);
    return bytes;
}

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Wipes the key from memory when it goes out of scope.
struct KeyHolder {
    Key key {};
    ~KeyHolder() { sodium_memzero(key.data(), key.size()); }
};

void initSodium()
{
    static const int result = sodium_init();
    if (result < 0)
        throw Error("Não foi possível iniciar a biblioteca de criptografia.");
}

#if !defined(_WIN32)

std::filesystem::path keyPath()
{
    return platform::userConfigDir() / "secret.key";
}

// The user's key as stored, or nothing when there is none (or it is not a key at all).
bool loadKey(const std::filesystem::path& path, Key& key)
{
    std::optional<std::string> bytes = platform::readFileIfExists(path);
    if (!bytes)
        return false;
    const bool ok = bytes->size() == key.size();
    if (ok)
        std::copy(bytes->begin(), bytes->end(), key.begin());
    sodium_memzero(bytes->data(), bytes->size());
    return ok;
}

// The user's key, created on first use. An existing key file is never replaced: values
// protected with it would become unreadable.
void loadOrCreateKey(Key& key)
{
    const std::filesystem::path path = keyPath();
    if (loadKey(path, key))
        return;
    if (platform::readFileIfExists(path))
        throw Error("O arquivo de chave " + path.string() + " está corrompido.");

    KeyHolder fresh;
    crypto_secretbox_keygen(fresh.key.data());
    const std::string_view bytes(reinterpret_cast<const char*>(fresh.key.data()), fresh.key.size());
    // False when another process created the key in the meantime: then that one is the key.
    platform::createFileExclusively(path, bytes, 0600);
    if (!loadKey(path, key))
        throw Error("Não foi possível criar o arquivo de chave " + path.string() + ".");
}

#endif

} // namespace

#if defined(_WIN32)

// Windows keeps the user's key itself: the value is sealed for the user with DPAPI.
std::string protectText(std::string_view plain)
{
    if (plain.empty())
        return {};
    initSodium();
    std::optional<std::string> sealed = platform::sealForUser(plain);
    if (!sealed)
        throw Error("Não foi possível proteger o valor para o usuário do Windows.");
    const std::string text
        = std::string(kMarker) + base64(reinterpret_cast<const unsigned char*>(sealed->data()), sealed->size());
    return text;
}

std::optional<std::string> readProtectedText(std::string_view stored)
{
    // The other system's protected form is not plain text, and this one cannot read it.
    if (startsWith(stored, kForeignMarker))
        return std::nullopt;
    if (!startsWith(stored, kMarker))
        return std::string(stored);
    const std::string_view encoded = stored.substr(kMarker.size());
    if (encoded.empty())
        return std::string();
    try {
        initSodium();
    } catch (const Error&) {
        return std::nullopt;
    }
    const std::optional<std::vector<unsigned char>> sealed = fromBase64(encoded);
    if (!sealed || sealed->empty())
        return std::nullopt;
    return platform::unsealForUser(std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size()));
}

#else

std::string protectText(std::string_view plain)
{
    // Nothing to hide: an empty setting stays empty and needs no key.
    if (plain.empty())
        return {};
    initSodium();
    KeyHolder holder;
    loadOrCreateKey(holder.key);

    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    unsigned char* nonce = box.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce, holder.key.data());

    return std::string(kMarker) + base64(box.data(), box.size());
}

std::optional<std::string> readProtectedText(std::string_view stored)
{
    // The other system's protected form is not plain text, and this one cannot read it.
    if (startsWith(stored, kForeignMarker))
        return std::nullopt;
    if (!startsWith(stored, kMarker))
        return std::string(stored);
    const std::string_view encoded = stored.substr(kMarker.size());

    try {
        initSodium();
        if (encoded.empty())
            return std::string();
        const std::optional<std::vector<unsigned char>> decoded = fromBase64(encoded);
        if (!decoded || decoded->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
            return std::nullopt;
        const std::vector<unsigned char>& box = *decoded;
        const size_t boxSize = box.size();

        // Reading never creates a key: without one there is nothing it could decrypt.
        KeyHolder holder;
        if (!loadKey(keyPath(), holder.key))
            return std::nullopt;

        const unsigned char* nonce = box.data();
        const unsigned char* cipher = box.data() + crypto_secretbox_NONCEBYTES;
        const size_t cipherSize = boxSize - crypto_secretbox_NONCEBYTES;
        std::string plain(cipherSize - crypto_secretbox_MACBYTES, '\0');
        if (crypto_secretbox_open_easy(
                reinterpret_cast<unsigned char*>(plain.data()), cipher, cipherSize, nonce, holder.key.data())
            != 0)
            return std::nullopt;
        return plain;
    } catch (const Error&) {
        // No readable key (no configuration folder, unreadable file): the value cannot be read.
        return std::nullopt;
    }
}

#endif

std::string unreadableReason(std::string_view stored)
{
    const std::string again = ": grave-a de novo na janela do atualizador como o usuário que executa a atualização";
    if (startsWith(stored, kSodiumMarker) && kMarker != kSodiumMarker)
        return "foi protegida no Linux (" + std::string(kSodiumMarker)
            + "), com uma chave que só existe lá e que o Windows não lê" + again;
    if (startsWith(stored, kWindowsMarker) && kMarker != kWindowsMarker)
        return "foi protegida no Windows (" + std::string(kWindowsMarker)
            + "), para um usuário do Windows, e o Linux não a lê" + again;
#if defined(_WIN32)
    return "foi gravada por outro usuário do Windows, ou em outra máquina" + again;
#else
    return "foi gravada por outro usuário, ou com uma chave que este usuário não tem "
           "($XDG_CONFIG_HOME/zul/secret.key, padrão ~/.config/zul/secret.key)"
        + again;
#endif
}

std::string unprotectText(std::string_view stored)
{
    return readProtectedText(stored).value_or(std::string());
}

} // namespace zul
