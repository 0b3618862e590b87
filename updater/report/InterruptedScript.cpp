#include "updater/report/InterruptedScript.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "updater/report/HistoryFields.h"

namespace zul {

namespace event = history::event;
namespace field = history::field;
namespace result = history::result;

namespace {

std::string text(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<long long> number(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<long long>();
}

// The lines of a file from its last to its first, read in blocks from the end, so that finding
// the last runs costs the same however long the history has grown. A last line without its
// line end (cut by a full disk or a power failure) is left out.
class ReverseLines {
public:
    explicit ReverseLines(const std::filesystem::path& path)
        : in_(path, std::ios::binary)
    {
        if (!in_)
            return;
        in_.seekg(0, std::ios::end);
        position_ = static_cast<long long>(in_.tellg());
        if (position_ < 0)
            position_ = 0;
        // A half-written last line is no line.
        fill();
        const auto lastEnd = buffer_.rfind('\n');
        buffer_.erase(lastEnd == std::string::npos ? 0 : lastEnd);
        complete_ = lastEnd != std::string::npos;
    }

    bool next(std::string& line)
    {
        for (;;) {
            const auto end = buffer_.rfind('\n');
            if (end != std::string::npos) {
                line = buffer_.substr(end + 1);
                buffer_.erase(end);
                return true;
            }
            if (position_ == 0) {
                if (!complete_ || buffer_.empty())
                    return false;
                line.swap(buffer_);
                buffer_.clear();
                complete_ = false;
                return true;
            }
            fill();
        }
    }

private:
    void fill()
    {
        constexpr long long kBlock = 64LL * 1024;
        const long long start = position_ > kBlock ? position_ - kBlock : 0;
        std::string block(static_cast<std::size_t>(position_ - start), '\0');
        in_.clear();
        in_.seekg(start);
        in_.read(block.data(), static_cast<std::streamsize>(block.size()));
        if (!in_) {
            position_ = 0; // an unreadable file ends here
            return;
        }
        buffer_.insert(0, block);
        position_ = start;
    }

    std::ifstream in_;
    long long position_ = 0;
    std::string buffer_;
    bool complete_ = true;
};

// One attempt at a script, as the lines of one run tell it.
struct Attempt {
    InterruptedScript script;
    bool ended = false; // a "script" line closes it
};

// The lines of one run, gathered while the history is read backwards.
struct RunLines {
    std::string execucao;
    std::string banco;
    std::vector<Attempt> attempts; // the last one first
};

} // namespace

std::optional<InterruptedScript> findInterruptedScript(const std::filesystem::path& history, const std::string& database)
{
    ReverseLines lines(history);
    std::optional<InterruptedScript> found;
    bool done = false;
    RunLines run;

    // A run's lines are all read (its "versao" line names its database): its attempts join what
    // was found, newest first.
    const auto closeRun = [&]() {
        if (run.execucao.empty() || run.banco != database) {
            run = RunLines {};
            return;
        }
        for (const Attempt& attempt : run.attempts) {
            if (!found) {
                found = attempt.script;
                if (found->numero.empty()) {
                    done = true; // the last script ran to its end
                    break;
                }
                continue;
            }
            if (attempt.script.numero != found->numero || attempt.script.sha256 != found->sha256
                || attempt.script.versaoAntes != found->versaoAntes) {
                done = true; // another script, or another text, ran before: what it left is not ours to read
                break;
            }
            // An earlier attempt that got further: what it committed stays committed.
            if (attempt.script.reached > found->reached)
                found = attempt.script;
        }
        run = RunLines {};
    };

    std::string line;
    // Per attempt, read backwards: its "script" line, its "comando" lines, then "script_inicio".
    Attempt current;
    bool inAttempt = false;
    while (!done && lines.next(line)) {
        if (line.empty())
            continue;
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        if (!object.is_object())
            continue;
        const std::string execucao = text(object, field::kExecucao);
        const std::string evento = text(object, field::kEvento);
        if (execucao.empty() || evento.empty())
            continue;
        if (execucao != run.execucao) {
            closeRun();
            if (done)
                break;
            run.execucao = execucao;
            inAttempt = false;
        }
        if (evento == event::kScript) {
            current = Attempt {};
            inAttempt = true;
            current.ended = true;
            const std::string resultado = text(object, field::kResultado);
            if (resultado == result::kExecutado) {
                // VERSAO moved past it: nothing of it is left to finish.
                current.script.reached = -1;
            } else {
                current.script.reached = static_cast<int>(number(object, field::kComando).value_or(0));
                const auto incerto = object.find(field::kIncerto);
                current.script.settled = incerto == object.end() || !incerto->is_boolean() || !incerto->get<bool>();
            }
        } else if (evento == event::kComando) {
            if (!inAttempt) {
                current = Attempt {};
                inAttempt = true;
            }
            const int index = static_cast<int>(number(object, field::kComando).value_or(0));
            if (!current.ended && index > current.script.reached)
                current.script.reached = index;
            if (index == current.script.reached && !current.script.commitTransaction)
                current.script.commitTransaction = number(object, field::kTransacao);
        } else if (evento == event::kScriptInicio) {
            if (!inAttempt)
                current = Attempt {};
            inAttempt = false;
            InterruptedScript& script = current.script;
            script.execucao = execucao;
            script.numero = text(object, field::kNumero);
            script.sha256 = text(object, field::kSha256);
            script.inicio = text(object, field::kInicio);
            script.versaoAntes = text(object, field::kVersaoAntes);
            if (object.contains(field::kTerminador)) {
                script.terminador = text(object, field::kTerminador);
                const auto autoddl = object.find(field::kAutoddl);
                script.autoddl = autoddl == object.end() || !autoddl->is_boolean() || autoddl->get<bool>();
                script.dialeto = static_cast<int>(number(object, field::kDialeto).value_or(3));
            }
            if (script.reached >= 0)
                run.attempts.push_back(current);
            else
                run.attempts.push_back(Attempt {}); // a script that ran to its end: a marker only
        } else if (evento == event::kVersao) {
            run.banco = text(object, field::kBanco);
        }
    }
    if (!done)
        closeRun();
    if (found && found->numero.empty())
        return std::nullopt;
    return found;
}

} // namespace zul
