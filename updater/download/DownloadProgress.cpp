/*
 * Shows a download on the progress strip: the begin call stores the total as the strip's maximum,
 * and each later call reads it back from there for its text, so begin must come first.
 */
#include "updater/download/DownloadProgress.h"

namespace zul {

std::int64_t kilobytes(std::int64_t bytes)
{
    // Worked on the magnitude so that the lowest 64-bit value does not overflow.
    const bool negative = bytes < 0;
    const std::uint64_t magnitude
        = negative ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
    std::uint64_t quotient = magnitude / 1024;
    const std::uint64_t remainder = magnitude % 1024;
    // 1536 gives quotient 1, remainder 512: odd, so 2. 2560 gives 2 and 512: even, so it stays 2.
    if (remainder > 512 || (remainder == 512 && quotient % 2 == 1))
        ++quotient;
    // At most 2^53 after the division, so neither the cast nor the negation can overflow.
    const auto result = static_cast<std::int64_t>(quotient);
    return negative ? -result : result;
}

void DownloadProgressHandlers::HTTPWorkBegin(std::int64_t total)
{
    strip_.setAndamentoPosition(0);
    strip_.setAndamentoMaximum(total);
    strip_.setAndamentoText("0 de " + std::to_string(kilobytes(total)) + " KB");
}

void DownloadProgressHandlers::HTTPWork(std::int64_t soFar)
{
    strip_.setAndamentoPosition(soFar);
    strip_.setAndamentoText(
        std::to_string(kilobytes(soFar)) + " de " + std::to_string(kilobytes(strip_.andamentoMaximum())) + " KB");
    strip_.pump();
}

void DownloadProgressHandlers::HTTPWorkEnd()
{
    strip_.setAndamentoText("0 de 0 KB");
    strip_.setAndamentoPosition(0);
    strip_.pump();
}

} // namespace zul
