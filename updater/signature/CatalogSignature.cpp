/*
 * Turns the verdict on the downloaded archive into nothing or a refusal line, and tries to delete
 * the archive on each refusal.
 */
#include "updater/signature/CatalogSignature.h"

#include <system_error>

#include "common/Platform.h"

namespace zul {

namespace {
// A signature file is under a kilobyte; anything much larger is not one and is not read.
constexpr std::uintmax_t kMaxSignatureFile = std::uintmax_t { 64 } * 1024;
} // namespace

std::optional<std::string> CatalogSignature::VerificarAssinatura(
    const std::string& zipPath, const std::string& sigPath) const
{
    // The error_code form keeps a failed delete from throwing, so the line is returned either way.
    const auto refuse = [&zipPath](const char* line) {
        std::error_code e;
        std::filesystem::remove(zipPath, e);
        return std::optional<std::string>(line);
    };
    try {
        if (std::filesystem::file_size(sigPath) > kMaxSignatureFile)
            return refuse(kInvalid);
        const std::optional<std::string> text = platform::readFileIfExists(sigPath);
        if (!text)
            return refuse(kMissing);
        // An empty key list is refused here too, since verifyFile then finds no key.
        if (signature::verifyFile(zipPath, *text, trusted_.keys) != signature::Verdict::Valid)
            return refuse(kInvalid);
    } catch (const std::exception&) {
        return refuse(kInvalid);
    }
    return std::nullopt;
}

} // namespace zul
