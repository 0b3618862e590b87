#include "updater/run/ServerRoots.h"

#include "common/Text.h"

namespace zul {
namespace {

// A failure's text inside the switch's line: a sentence's capital goes small ("Assinatura do
// arquivo FB_ZUL.zip inválida"), while a name or a status line keeps its own ("HTTP/1.1 500").
std::string insideLine(std::string reason)
{
    if (reason.size() > 1 && reason[0] >= 'A' && reason[0] <= 'Z' && reason[1] >= 'a' && reason[1] <= 'z')
        reason[0] = toLowerAscii(reason[0]);
    return reason;
}

} // namespace

void ServerRoots::start(const std::string& chosen, const std::string& other)
{
    current_ = chosen;
    other_ = other == chosen ? std::string() : other;
    left_.clear();
    reason_.clear();
    startAgain_ = false;
}

std::optional<std::string> ServerRoots::leave(const std::string& reason)
{
    if (other_.empty())
        return std::nullopt;
    left_ = current_;
    reason_ = insideLine(reason);
    current_ = other_;
    other_.clear();
    startAgain_ = true;
    return "Servidor " + withoutPassword(left_) + " não respondeu: " + reason_ + "; tentando "
        + withoutPassword(current_);
}

bool ServerRoots::startAgain()
{
    const bool again = startAgain_;
    startAgain_ = false;
    return again;
}

} // namespace zul
