#include "updater/signature/Signature.h"

#include <sodium.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/Error.h"

namespace zul::signature {
namespace {

constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
constexpr std::string_view kSecretKeyHeader = "ZULPACK-SECRET-KEY";

void initSodium()
{
    if (sodium_init() < 0)
        throw Error("libsodium não pôde ser iniciada");
}

bool isSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isSeparator(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSeparator(text.back()))
        text.remove_suffix(1);
    return text;
}

// The bytes of a file, mapped read-only for the life of the object.
class MappedFile {
public:
    explicit MappedFile(const std::filesystem::path& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw Error(path.string() + ": " + std::strerror(errno));
        struct stat st { };
        if (::fstat(fd, &st) != 0) {
            const int e = errno;
            ::close(fd);
            throw Error(path.string() + ": " + std::strerror(e));
        }
        size_ = static_cast<std::size_t>(st.st_size);
        if (size_ > 0) {
            void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (data == MAP_FAILED) {
                const int e = errno;
                ::close(fd);
                throw Error(path.string() + ": " + std::strerror(e));
            }
            ::madvise(data, size_, MADV_SEQUENTIAL);
            data_ = static_cast<const char*>(data);
        }
        ::close(fd);
    }
    ~MappedFile()
    {
        if (data_)
            ::munmap(const_cast<char*>(data_), size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view bytes() const { return data_ ? std::string_view(data_, size_) : std::string_view(); }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace

std::string toBase64(std::string_view bytes)
{
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
    sodium_bin2base64(
        text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), kVariant);
    text.resize(std::strlen(text.c_str()));
    return text;
}

bool fromBase64(std::string_view text, std::size_t size, std::string& bytes)
{
    text = trimmed(text);
    if (text.empty())
        return false;
    std::string decoded(size + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), text.data(), text.size(),
            nullptr, &length, &end, kVariant)
        != 0)
        return false;
    if (end != text.data() + text.size() || length != size)
        return false;
    decoded.resize(length);
    bytes = std::move(decoded);
    return true;
}

PublicKey parsePublicKey(std::string_view base64)
{
    PublicKey key;
    if (!fromBase64(base64, kPublicKeyBytes, key.bytes))
        throw Error("Chave pública inválida: \"" + std::string(trimmed(base64))
            + "\" (esperada a Base64 de 32 bytes de uma chave Ed25519)");
    return key;
}

std::vector<PublicKey> parsePublicKeys(std::string_view text)
{
    std::vector<PublicKey> keys;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && isSeparator(text[pos]))
            ++pos;
        std::size_t end = pos;
        while (end < text.size() && !isSeparator(text[end]))
            ++end;
        if (end > pos)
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
    sodium_memzero(seed.data(), seed.size());
    sodium_memzero(derivedSecret.data(), derivedSecret.size());
    if (!consistent)
        throw Error("arquivo de chave secreta danificado");
    return pair;
}

std::string sign(std::string_view message, const KeyPair& pair)
{
    initSodium();
    std::string signature(kSignatureBytes, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
        reinterpret_cast<const unsigned char*>(message.data()), message.size(),
        reinterpret_cast<const unsigned char*>(pair.secretKey.data()));
    return toBase64(signature) + "\n";
}

Verdict verify(std::string_view message, std::string_view signatureText, const std::vector<PublicKey>& keys)
{
    initSodium();
    std::string signature;
    if (!fromBase64(signatureText, kSignatureBytes, signature))
        return Verdict::Malformed;
    for (const PublicKey& key : keys) {
        if (key.bytes.size() != kPublicKeyBytes)
            continue;
        if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                reinterpret_cast<const unsigned char*>(key.bytes.data()))
            == 0)
            return Verdict::Valid;
    }
    return Verdict::NoMatchingKey;
}

Verdict verifyFile(
    const std::filesystem::path& path, std::string_view signatureText, const std::vector<PublicKey>& keys)
{
    const MappedFile file(path);
    return verify(file.bytes(), signatureText, keys);
}

} // namespace zul::signature
