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

constexpr std::string_view kMarker = "ENC1:";
constexpr int kBase64Variant = sodium_base64_VARIANT_ORIGINAL;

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

} // namespace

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

    std::string encoded(sodium_base64_ENCODED_LEN(box.size(), kBase64Variant), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), box.data(), box.size(), kBase64Variant);
    encoded.resize(encoded.size() - 1); // the terminating NUL
    return std::string(kMarker) + encoded;
}

std::optional<std::string> readProtectedText(std::string_view stored)
{
    if (stored.substr(0, kMarker.size()) != kMarker)
        return std::string(stored);
    const std::string_view encoded = stored.substr(kMarker.size());

    try {
        initSodium();
        if (encoded.empty())
            return std::string();
        std::vector<unsigned char> box(encoded.size());
        size_t boxSize = 0;
        const char* end = nullptr;
        if (sodium_base642bin(
                box.data(), box.size(), encoded.data(), encoded.size(), nullptr, &boxSize, &end, kBase64Variant)
                != 0
            || end != encoded.data() + encoded.size()
            || boxSize < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
            return std::nullopt;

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

std::string unprotectText(std::string_view stored)
{
    return readProtectedText(stored).value_or(std::string());
}

} // namespace zul
