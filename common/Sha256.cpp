/*
 * Hashes bytes in memory or a file's content with libsodium's SHA-256; both ways end in hexOf, so
 * their results can be compared as plain strings.
 */
#include "common/Sha256.h"

#include <sodium.h>

#include <fstream>
#include <vector>

namespace zul {

namespace {

std::string hexOf(const unsigned char (&digest)[crypto_hash_sha256_BYTES])
{
    // Two digits a byte plus the NUL that sodium_bin2hex adds.
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

} // namespace

std::string sha256Hex(std::string_view bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return hexOf(digest);
}

std::string sha256FileHex(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<char> block(std::size_t(1) << 20);
    // The last read may fall short and end the loop, yet its gcount() bytes are still hashed: 1.5
    // MiB goes in as 1048576, then 524288.
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        crypto_hash_sha256_update(
            &state, reinterpret_cast<const unsigned char*>(block.data()), static_cast<unsigned long long>(in.gcount()));
    }
    if (in.bad())
        return {};
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return hexOf(digest);
}

} // namespace zul
