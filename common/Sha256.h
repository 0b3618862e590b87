#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zul {

// SHA-256 of the bytes, as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

// SHA-256 of a file's bytes, read in blocks, as sha256Hex gives it; empty when it cannot be read.
std::string sha256FileHex(const std::filesystem::path& path);

} // namespace zul
