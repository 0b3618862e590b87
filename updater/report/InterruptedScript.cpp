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

// The history read backwards, one event at a time. Per attempt, read backwards: its "script" line,
// its "comando" lines, then "script_inicio"; per run, its attempts, then its "versao" line.
class InterruptedScriptFinder {
public:
    explicit InterruptedScriptFinder(const std::string& database)
        : database_(database)
    {
    }

    // False once what was found can no longer change.
    bool take(const nlohmann::json& object)
    {
        const std::string execucao = text(object, field::kExecucao);
        const std::string evento = text(object, field::kEvento);
        if (execucao.empty() || evento.empty())
            return true;
        if (execucao != run_.execucao) {
            closeRun();
            if (done_)
                return false;
            run_.execucao = execucao;
            inAttempt_ = false;
        }
        if (evento == event::kScript)
            scriptEnd(object);
        else if (evento == event::kComando)
            statement(object);
        else if (evento == event::kScriptInicio)
            scriptStart(object, execucao);
        else if (evento == event::kVersao)
            run_.banco = text(object, field::kBanco);
        return true;
    }

    std::optional<InterruptedScript> result()
    {
        if (!done_)
            closeRun();
        if (found_ && found_->numero.empty())
            return std::nullopt;
        return found_;
    }

private:
    void scriptEnd(const nlohmann::json& object)
    {
        current_ = Attempt {};
        inAttempt_ = true;
        current_.ended = true;
        if (text(object, field::kResultado) == result::kExecutado) {
            // VERSAO moved past it: nothing of it is left to finish.
            current_.script.reached = -1;
            return;
        }
        current_.script.reached = static_cast<int>(number(object, field::kComando).value_or(0));
        current_.script.mensagem = text(object, field::kMensagem);
        const auto incerto = object.find(field::kIncerto);
        current_.script.settled = incerto == object.end() || !incerto->is_boolean() || !incerto->get<bool>();
    }

    void statement(const nlohmann::json& object)
    {
        if (!inAttempt_) {
            current_ = Attempt {};
            inAttempt_ = true;
        }
        const int index = static_cast<int>(number(object, field::kComando).value_or(0));
        if (!current_.ended && index > current_.script.reached)
            current_.script.reached = index;
        if (index == current_.script.reached && !current_.script.commitTransaction)
            current_.script.commitTransaction = number(object, field::kTransacao);
    }

    void scriptStart(const nlohmann::json& object, const std::string& execucao)
    {
        if (!inAttempt_)
            current_ = Attempt {};
        inAttempt_ = false;
        InterruptedScript& script = current_.script;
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
            run_.attempts.push_back(current_);
        else
            run_.attempts.push_back(Attempt {}); // a script that ran to its end: a marker only
    }

    // A run's lines are all read (its "versao" line names its database): its attempts join what
    // was found, newest first.
    void closeRun()
    {
        if (!run_.execucao.empty() && run_.banco == database_) {
            for (const Attempt& attempt : run_.attempts) {
                if (!joinAttempt(attempt))
                    break;
            }
        }
        run_ = RunLines {};
    }

    // False (and done) when the attempt ends the search.
    bool joinAttempt(const Attempt& attempt)
    {
        if (!found_) {
            found_ = attempt.script;
            if (found_->settled)
                found_->failedAgainAt = found_->reached;
            done_ = found_->numero.empty(); // the last script ran to its end
            return !done_;
        }
        if (attempt.script.numero != found_->numero || attempt.script.sha256 != found_->sha256
            || attempt.script.versaoAntes != found_->versaoAntes) {
            done_ = true; // another script, or another text, ran before: what it left is not ours to read
            return false;
        }
        // An earlier attempt that got further: what it committed stays committed. At the same
        // statement, one that lost its outcome counts over one that failed with the server's own
        // answer: whether that earlier commit took place is still what the next run must settle.
        if (attempt.script.reached > found_->reached
            || (attempt.script.reached == found_->reached && found_->settled && !attempt.script.settled)) {
            const int failedAgainAt = found_->failedAgainAt;
            found_ = attempt.script;
            found_->failedAgainAt = failedAgainAt;
        }
        return true;
    }

    const std::string& database_;
    std::optional<InterruptedScript> found_;
    bool done_ = false;
    RunLines run_;
    Attempt current_;
    bool inAttempt_ = false;
};

} // namespace

std::optional<InterruptedScript> findInterruptedScript(
    const std::filesystem::path& history, const std::string& database)
{
    ReverseLines lines(history);
    InterruptedScriptFinder finder(database);
    std::string line;
    while (lines.next(line)) {
        if (line.empty())
            continue;
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        if (object.is_object() && !finder.take(object))
            break;
    }
    return finder.result();
}

} // namespace zul
