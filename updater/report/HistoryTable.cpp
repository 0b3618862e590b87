/*
 * Parses a history of JSON lines into runs and their scripts, answers questions about the result
 * and prints it for people. readHistory groups the lines by run id and hands each accepted one to
 * readEvent, which fills that run and passes script starts and ends to readScriptLine. Pairing
 * relies on file order: a run's last script entry counts as open while its resultado is empty, and
 * resume and statement lines apply to it. The query functions and formatHistory work on the
 * finished History and never touch the file. The only state kept between calls is an atomic count
 * of reads.
 */
#include "updater/report/HistoryTable.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/Error.h"
#include "common/Text.h"
#include "updater/report/HistoryFields.h"
#include "updater/report/RunHistory.h"
#include "updater/report/TextTable.h"

namespace zul {

namespace event = history::event;
namespace field = history::field;
namespace result = history::result;

namespace {

// Integers come back as decimal text, so a script number written as 120 or as "120" compares equal
// later. A missing field or one of another type gives an empty string, which callers treat as not
// recorded.
std::string text(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number_integer())
        return std::to_string(it->get<long long>());
    return {};
}

// A number written as a string or with a fraction counts as absent, so callers choose their own
// default with value_or.
std::optional<long long> number(const nlohmann::json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<long long>();
}

// A boolean field; `absent` when the field is missing or not a boolean.
bool flag(const nlohmann::json& object, const char* key, bool absent)
{
    const auto it = object.find(key);
    return it == object.end() || !it->is_boolean() ? absent : it->get<bool>();
}

std::atomic<std::size_t> historyReads { 0 };

// What a script's start line adds to what its end line repeats.
void readScriptStart(const nlohmann::json& object, HistoryScript& script)
{
    script.iniciado = true;
    script.versaoAntes = text(object, field::kVersaoAntes);
    // The three client settings are taken as a group, with the terminator as the sign that the
    // line carries them. Without it the defaults of HistoryScript stand: ";", autoddl on and
    // dialect 3.
    if (object.contains(field::kTerminador)) {
        script.terminador = text(object, field::kTerminador);
        script.autoddl = flag(object, field::kAutoddl, true);
        script.dialeto = static_cast<int>(number(object, field::kDialeto).value_or(3));
    }
}

// A "comando" line of the script under way: the statement it reached, and the transaction of
// its own COMMIT when the line carries one (the last line of the furthest statement that does).
void readStatement(const nlohmann::json& object, HistoryScript& script)
{
    const int index = static_cast<int>(number(object, field::kComando).value_or(0));
    script.comando = index;
    const std::optional<long long> transaction = number(object, field::kTransacao);
    // Moving further replaces the transaction even with none, so one recorded for an earlier
    // statement is never kept for a later one. Lines for 4, then 5, then 5 with transaction 812
    // leave alcancado 5 and transacao 812; a following 6 without a transaction leaves 6 and none.
    // A lower index changes comando but not alcancado.
    if (index > script.alcancado) {
        script.alcancado = index;
        script.transacao = transaction;
    } else if (index == script.alcancado && transaction) {
        script.transacao = transaction;
    }
}

// "2026-12-14T17:20:03" -> "2026-12-14 17:20:03"
std::string readable(std::string timestamp)
{
    if (timestamp.size() > 10 && timestamp[10] == 'T')
        timestamp[10] = ' ';
    return timestamp;
}

std::string seconds(std::optional<long long> milliseconds)
{
    // An unknown duration gives an empty string and so an empty table cell, unlike a measured
    // zero, which prints "0,000 s".
    if (!milliseconds)
        return "";
    std::ostringstream out;
    out << *milliseconds / 1000 << ',';
    const long long rest = *milliseconds % 1000;
    // The remainder is padded by hand to three digits after the decimal comma: 1005 ms has rest 5,
    // gets two zeros and prints "1,005 s"; 61040 ms prints "61,040 s".
    out << (rest < 100 ? "0" : "") << (rest < 10 ? "0" : "") << rest << " s";
    return out.str();
}

// A message of several lines (the server's lines joined by CR LF) with its later lines indented.
std::string indentedLines(const std::string& message, const std::string& indent)
{
    std::string out;
    // Blank lines are dropped, and the indent goes before every kept line but the first, since the
    // caller has already placed the first after its own label.
    for (const std::string& line : splitLines(message)) {
        if (line.empty())
            continue;
        if (!out.empty())
            out += "\n" + indent;
        out += line;
    }
    return out;
}

// A script's start ("script_inicio") or end ("script") line. A start opens a new entry; an end
// closes the entry its start opened, or stands alone.
void readScriptLine(bool start, const nlohmann::json& object, HistoryRun& run)
{
    const std::string numero = text(object, field::kNumero);
    // An end joins the last entry only if that entry has the same number and no result yet. Start
    // 120, end 120, end 121 gives two entries, the second without a start. A start always opens an
    // entry, so a script cut off earlier keeps its own with an empty resultado.
    if (start || run.scripts.empty() || run.scripts.back().numero != numero || !run.scripts.back().resultado.empty())
        run.scripts.emplace_back();
    HistoryScript& script = run.scripts.back();
    script.numero = numero;
    // The end repeats what the start recorded; where it leaves a field out, the start's stands.
    if (start || object.contains(field::kDescricao))
        script.descricao = text(object, field::kDescricao);
    if (start || object.contains(field::kSha256))
        script.sha256 = text(object, field::kSha256);
    if (start || object.contains(field::kInicio))
        script.inicio = text(object, field::kInicio);
    if (start) {
        readScriptStart(object, script);
    } else {
        // Setting the result is what closes the entry: later "comando" and "retomada" lines test
        // for an empty resultado and no longer reach it.
        script.resultado = text(object, field::kResultado);
        script.duracaoMs = number(object, field::kDuracaoMs);
        // The single statement index is preferred and the total is the fallback, so this one field
        // holds either a position or a count. writeScriptTable looks at the result to tell which
        // before showing it.
        script.comando
            = static_cast<int>(number(object, field::kComando).value_or(number(object, field::kComandos).value_or(0)));
        script.mensagem = text(object, field::kMensagem);
        script.incerto = flag(object, field::kIncerto, false);
    }
}

// One line of a run, by its kind, in the order a run writes them.
void readEvent(const std::string& evento, const nlohmann::json& object, HistoryRun& run)
{
    // The branches assume the order in which a run writes its lines, since several of them
    // overwrite or depend on what an earlier line stored. A kind with no branch here, such as
    // "etapa", leaves the run's fields as they were.
    if (evento == event::kInicio) {
        run.inicio = text(object, field::kInicio);
        run.servidor = text(object, field::kServidor);
    } else if (evento == event::kTrocaServidor) {
        // This replaces the server taken from the start line, so servidor names the root that took
        // over and servidorAnterior the one that was left.
        run.servidor = text(object, field::kServidor);
        run.servidorAnterior = text(object, field::kAnterior);
        run.trocaMensagem = text(object, field::kMensagem);
    } else if (evento == event::kVersao) {
        run.banco = text(object, field::kBanco);
        run.versaoAntes = text(object, field::kVersaoAntes);
    } else if (evento == event::kScriptInicio || evento == event::kScript) {
        readScriptLine(evento == event::kScriptInicio, object, run);
    } else if (evento == event::kRetomada) {
        // A resume applies only to a script that is still open, so its line has to follow that
        // script's start. With no open entry it is ignored rather than attached to a finished
        // script.
        if (!run.scripts.empty() && run.scripts.back().resultado.empty()) {
            HistoryScript& script = run.scripts.back();
            script.retomadoDe = static_cast<int>(number(object, field::kComando).value_or(0));
            script.alcancadoAntes = static_cast<int>(number(object, field::kAlcancado).value_or(0));
            script.execucaoAnterior = text(object, field::kExecucaoAnterior);
        }
    } else if (evento == event::kComando) {
        if (!run.scripts.empty() && run.scripts.back().resultado.empty())
            readStatement(object, run.scripts.back());
    } else if (evento == event::kTrabalhoDesfeito) {
        // Unlike the resume, this line refers to a script that has already ended, so it must match
        // the last entry by number and find it skipped. Otherwise the message is dropped.
        if (!run.scripts.empty() && run.scripts.back().numero == text(object, field::kNumero)
            && run.scripts.back().resultado == result::kPulado)
            run.scripts.back().trabalhoDesfeito = text(object, field::kMensagem);
    } else if (evento == event::kCatalogo) {
        run.catalogo = text(object, field::kData);
        run.catalogoSerie = number(object, field::kSerie);
        const auto assinado = object.find(field::kAssinado);
        // Only a literal true counts as signed; a missing field, or text such as "true", leaves
        // the catalog unsigned.
        run.catalogoAssinado = assinado != object.end() && assinado->is_boolean() && assinado->get<bool>();
    } else if (evento == event::kAviso) {
        run.avisos.push_back(text(object, field::kMensagem));
    } else if (evento == event::kFim) {
        run.fim = text(object, field::kFim);
        run.duracaoMs = number(object, field::kDuracaoMs);
        run.termino = text(object, field::kTermino);
        run.versaoDepois = text(object, field::kVersaoDepois);
        // The version recorded by the "versao" line wins. The copy in the end line serves runs for
        // which none was stored before.
        if (run.versaoAntes.empty())
            run.versaoAntes = text(object, field::kVersaoAntes);
        run.mensagem = text(object, field::kMensagem);
    } else if (evento == event::kCopia) {
        // The values are given by position and must follow the member order of HistoryRun::Copy:
        // six strings, then bytes and duration. The fourth, versao, comes from the line's
        // "versao_antes".
        run.copia = HistoryRun::Copy { text(object, field::kResultado), text(object, field::kModo),
            text(object, field::kArquivo), text(object, field::kVersaoAntes), text(object, field::kMensagem),
            text(object, field::kRemovidas), number(object, field::kBytes), number(object, field::kDuracaoMs) };
    } else if (evento == event::kRelatorio) {
        const auto enviado = object.find(field::kEnviado);
        // Assigning even false fills the optional, which is how writeRunLines tells a report that
        // was not sent from a run that recorded no report at all.
        run.relatorioEnviado = enviado != object.end() && enviado->is_boolean() && enviado->get<bool>();
        run.relatorioMensagem = text(object, field::kMensagem);
        run.instalacao = text(object, field::kInstalacao);
    }
}

} // namespace

std::size_t historyReadCount()
{
    return historyReads.load();
}

History readHistory(const std::filesystem::path& file)
{
    // Counted before the file is opened, so a call that finds no file or throws is included too.
    ++historyReads;
    History history;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::error_code ec;
        // A stream that will not open can mean two things: a missing file is a normal first run
        // and gives an empty history, while a file that exists but cannot be opened is an error.
        if (!std::filesystem::exists(file, ec))
            return history;
        throw Error("Não foi possível ler " + file.string());
    }
    // Maps a run id to its position in history.runs. Positions stay valid when emplace_back
    // reallocates the vector, which pointers or references to runs would not. The map also lets
    // lines of different runs interleave.
    std::map<std::string, std::size_t> byId;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        // A last line without its line end is one the writer never finished (a full disk, a
        // power failure): whatever it holds, it is no line of the history.
        const bool finished = !in.eof();
        // getline sets eof when the input ends before a line end, so a file that ends in "\n" has
        // no unfinished line. With exceptions switched off, parse returns a discarded value for
        // bad JSON; is_object is false for it, and the line is counted below instead of ending the
        // read.
        const nlohmann::json object = finished ? nlohmann::json::parse(line, nullptr, false)
                                               : nlohmann::json(nlohmann::json::value_t::discarded);
        const std::string id = object.is_object() ? text(object, field::kExecucao) : "";
        const std::string evento = object.is_object() ? text(object, field::kEvento) : "";
        // A line needs both a run id and an event to be placed. This check comes before the
        // lookup, so an unreadable line never creates an empty run.
        if (id.empty() || evento.empty()) {
            ++history.unreadableLines;
            continue;
        }
        auto found = byId.find(id);
        if (found == byId.end()) {
            found = byId.emplace(id, history.runs.size()).first;
            history.runs.emplace_back();
            history.runs.back().execucao = id;
        }
        readEvent(evento, object, history.runs[found->second]);
    }
    return history;
}

std::map<std::string, AppliedScript> appliedScripts(const History& history, const std::string& database)
{
    std::map<std::string, AppliedScript> applied;
    for (const HistoryRun& run : history.runs) {
        if (run.banco != database)
            continue;
        for (const HistoryScript& script : run.scripts) {
            // Runs are visited in file order, and assignment through operator[] overwrites, so the
            // latest execution of a number remains. If 120 ran in two runs with different digests,
            // the second digest is kept. A later failed or skipped attempt does not remove it, and
            // an entry without a digest is passed over because there would be nothing to compare.
            if (script.resultado == result::kExecutado && !script.sha256.empty())
                applied[script.numero] = { script.sha256, script.inicio };
        }
    }
    return applied;
}

std::optional<ReleaseOrder> newestAccepted(const History& history)
{
    std::optional<ReleaseOrder> newest;
    for (const HistoryRun& run : history.runs) {
        // A catalog without a manifest (accepted before any with one) has no place in the order.
        if (run.catalogo.empty() && !run.catalogoSerie)
            continue;
        const ReleaseOrder release { run.catalogoSerie, run.catalogo };
        // Every run is compared through comesBefore instead of taking the last one, because a
        // later run may have accepted an older release. On a tie the release found first stays.
        if (!newest || comesBefore(*newest, release))
            newest = release;
    }
    return newest;
}

std::string newestAcceptedRelease(const History& history)
{
    const std::optional<ReleaseOrder> newest = newestAccepted(history);
    // A release known by its serial alone also yields an empty string here, so callers that must
    // tell it from no release need newestAccepted.
    return newest ? newest->released : std::string();
}

bool acceptedSignedCatalog(const History& history)
{
    // One signed run anywhere in the history is enough; later unsigned runs do not cancel it.
    return std::any_of(
        history.runs.begin(), history.runs.end(), [](const HistoryRun& run) { return run.catalogoAssinado; });
}

std::string driftWarning(const std::string& numero, const AppliedScript& applied)
{
    // Builds the text only; comparing the digests is left to the caller. The date shown is when
    // the applied script started.
    return "Aviso: o script " + numero + " mudou desde que foi aplicado aqui em " + readable(applied.inicio);
}

namespace {

// "enviado (instalação 3f...)", "não enviado: <cause>", "desligado ([Relatorio] Enviar=0)".
std::string reportText(const HistoryRun& run)
{
    // Dereferences relatorioEnviado, so it must hold a value; writeRunLines checks that before
    // calling. The switched-off case is recognised by comparing with the RunHistory::kReportOff
    // text, so that constant has to keep matching what the history lines hold.
    if (!*run.relatorioEnviado && run.relatorioMensagem == RunHistory::kReportOff)
        return "desligado ([Relatorio] Enviar=0)";
    std::string text = *run.relatorioEnviado ? "enviado" : "não enviado";
    if (!run.instalacao.empty())
        text += " (instalação " + run.instalacao + ")";
    if (!*run.relatorioEnviado && !run.relatorioMensagem.empty())
        text += ": " + run.relatorioMensagem;
    return text;
}

} // namespace

namespace {

// "Cópia de segurança (VERSAO 5): /d/ZUL-antes-5-....nbk, 12,0 MB em 1,2 s", or why it failed.
std::string copyText(const HistoryRun::Copy& copy)
{
    std::string line = "Cópia de segurança (VERSAO " + (copy.versao.empty() ? "?" : copy.versao) + "): ";
    // Any result other than "feita" is shown as a failure, an empty one included, and returns
    // before the file name and size are added.
    if (copy.resultado != result::kFeita)
        return line + "falhou: " + indentedLines(copy.mensagem, "    ");
    line += copy.arquivo;
    // The size is signed in the history, and a negative value cast to unsigned would show as an
    // enormous one, so it is left out.
    if (copy.bytes && *copy.bytes >= 0)
        line += ", " + sizeText(static_cast<std::uint64_t>(*copy.bytes));
    line += " em " + seconds(copy.duracaoMs);
    if (!copy.removidas.empty())
        line += "\n    removidas: " + copy.removidas;
    return line;
}

// The run's own lines, below its "Execução" line: when, how it ended, where, what it changed.
void writeRunLines(std::ostream& out, const HistoryRun& run)
{
    out << "  Início: " << readable(run.inicio);
    if (!run.fim.empty())
        out << "   Fim: " << readable(run.fim) << " (" << seconds(run.duracaoMs) << ")";
    // An empty termino means no ending was recorded, so the run is shown as interrupted with an
    // explanation. An "interrompida" that the run did record is printed as it stands.
    out << "\n  Término: "
        << (run.termino.empty() ? "interrompida (o programa terminou sem registrar o fim)" : run.termino);
    if (!run.mensagem.empty())
        out << ": " << indentedLines(run.mensagem, "    ");
    out << "\n";
    // A history another program wrote, or one edited by hand, may hold a password all the same.
    if (!run.servidor.empty()) {
        out << "  Servidor: " << withoutPassword(run.servidor);
        if (!run.servidorAnterior.empty())
            out << " (" << withoutPassword(run.servidorAnterior) << " não respondeu: " << run.trocaMensagem << ")";
        out << "\n";
    }
    if (!run.banco.empty())
        out << "  Banco: " << run.banco << "\n";
    // One known version is enough to print the line, with "?" for the other: a run that recorded
    // only 5 as its starting version shows "5 -> ?".
    if (!run.versaoAntes.empty() || !run.versaoDepois.empty())
        out << "  Versão: " << (run.versaoAntes.empty() ? "?" : run.versaoAntes) << " -> "
            << (run.versaoDepois.empty() ? "?" : run.versaoDepois) << "\n";
    for (const std::string& aviso : run.avisos)
        out << "  " << indentedLines(aviso, "    ") << "\n";
    if (run.copia)
        out << "  " << copyText(*run.copia) << "\n";
    if (run.relatorioEnviado)
        out << "  Relatório: " << reportText(run) << "\n";
}

// The run's scripts as a table, with a note under each that was resumed, failed or undone.
void writeScriptTable(std::ostream& out, const HistoryRun& run)
{
    TextTable table({ "Script", "Resultado", "Início", "Duração", "Comando", "SHA-256", "Descrição" });
    // Column indexes follow the header list above: 0 is the script number, 3 the duration and 4
    // the statement. Inserting or moving a column means changing these and the order of the cells
    // in addRow.
    table.alignRight(0);
    table.alignRight(3);
    table.alignRight(4);
    for (const HistoryScript& script : run.scripts) {
        const bool died = script.resultado.empty();
        const bool failed = script.resultado == result::kFalhou || script.resultado == result::kPulado;
        // The statement is shown only for a script that died, failed or was skipped, where it is a
        // position; for an executed one the field holds a count and the cell stays empty. The
        // digest is cut to its first 12 characters to keep the table narrow, and substr accepts
        // shorter or empty text.
        table.addRow({ script.numero, died ? "interrompido" : script.resultado, readable(script.inicio),
            seconds(script.duracaoMs), (died || failed) && script.comando ? std::to_string(script.comando) : "",
            script.sha256.substr(0, 12), script.descricao });
        // Zero is the default and means the script was not resumed. Notes go in after addRow
        // because they belong under the row just added.
        if (script.retomadoDe > 0)
            table.addNote("retomado a partir do comando " + std::to_string(script.retomadoDe) + ": a execução "
                + script.execucaoAnterior + " parou no comando " + std::to_string(script.alcancadoAntes));
        if (!script.mensagem.empty())
            table.addNote(script.mensagem);
        if (!script.trabalhoDesfeito.empty())
            table.addNote("trabalho anterior à falha desfeito, o commit foi recusado: " + script.trabalhoDesfeito);
    }
    out << table.render("  ");
}

} // namespace

std::string formatHistory(const History& history, std::size_t count)
{
    std::ostringstream out;
    const std::size_t total = history.runs.size();
    if (total == 0) {
        out << "Nenhuma execução registrada.\n";
        return out.str();
    }
    // Comparing before subtracting keeps the unsigned difference from wrapping: 10 runs with count
    // 3 start at index 7, and count 20 starts at 0. Starting there and moving forward prints the
    // oldest of the chosen runs first.
    const std::size_t first = count < total ? total - count : 0;
    for (std::size_t i = first; i < total; ++i) {
        const HistoryRun& run = history.runs[i];
        // The separating newline goes before every block but the first, so the output neither
        // starts nor ends with a blank line because of it.
        out << (i == first ? "" : "\n") << "Execução " << run.execucao << "\n";
        writeRunLines(out, run);
        if (!run.scripts.empty())
            writeScriptTable(out, run);
    }
    if (history.unreadableLines > 0)
        out << "\n(" << history.unreadableLines << " linha(s) ilegível(is) do histórico ignorada(s))\n";
    return out.str();
}

} // namespace zul
