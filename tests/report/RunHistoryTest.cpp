// The history of runs: what the run appends, what --history makes of it, and the plan's report.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "common/ProgramFiles.h"
#include "common/Sha256.h"
#include "testkit/TempDir.h"
#include "tests/support/SmallFileSystem.h"
#include "updater/report/HistoryTable.h"
#include "updater/report/InterruptedScript.h"
#include "updater/report/PlanReport.h"
#include "updater/report/RunHistory.h"

using zul::RunEnd;
using zul::RunHistory;
using zul::ScriptOutcome;
using zul::test::TempDir;

namespace {

class FixedClock : public zul::Clock {
public:
    zul::LocalDateTime now() const override { return value; }
    zul::LocalDateTime value { 2026, 12, 14, 23, 5, 9 };
};

std::vector<nlohmann::json> jsonLines(const std::filesystem::path& path)
{
    std::vector<nlohmann::json> lines;
    std::istringstream in(zul::test::readFile(path));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(nlohmann::json::parse(line)); // every line is one JSON object
    return lines;
}

// A run that applies 6, skips 7 at its second statement and stops on 8 at its third.
void appliesSkipsAndFails(RunHistory& history)
{
    history.runStarted("http://ana:segredo@downloads.example/");
    history.versionRead("localhost/3050:/ZUL/DADOS/WEQ.FDB", "5");
    history.scriptStarted("6", "Cria preços", "CREATE TABLE P (A INTEGER);");
    history.statementStarted(1);
    history.scriptEnded(ScriptOutcome::Executado);
    history.scriptStarted("7", "Índice # opcional", "CREATE INDEX I ON P (A);\nCREATE INDEX I ON P (A);");
    history.statementStarted(1);
    history.statementStarted(2);
    history.scriptEnded(ScriptOutcome::Pulado, "unsuccessful metadata update\r\nIndex I already exists");
    history.scriptStarted(
        "8", "Oito", "INSERT INTO P VALUES (1);\nINSERT INTO P VALUES (2);\nINSERT INTO X VALUES (3);");
    for (int i = 1; i <= 3; ++i)
        history.statementStarted(i);
    history.scriptEnded(ScriptOutcome::Falhou, "Table unknown\r\nX");
    history.runEnded(RunEnd::Parada, "7", "Script 8 falhou");
}

TEST(RunHistory, RecordsEachScriptWithItsOutcomeStatementAndDigest)
{
    TempDir dir;
    FixedClock clock;
    const auto path = dir / zul::files::kHistory;
    {
        RunHistory history(path, clock);
        appliesSkipsAndFails(history);
        EXPECT_EQ(history.error(), "");
    }
    const std::string raw = zul::test::readFile(path);
    EXPECT_EQ(raw.find("segredo"), std::string::npos) << "no password in the history";

    const auto lines = jsonLines(path);
    ASSERT_FALSE(lines.empty());
    const std::string id = lines.front()["execucao"];
    std::vector<nlohmann::json> scripts;
    for (const auto& line : lines) {
        EXPECT_EQ(line["execucao"], id);
        if (line["evento"] == "script")
            scripts.push_back(line);
    }
    EXPECT_EQ(lines.front()["evento"], "inicio");
    EXPECT_EQ(lines.front()["inicio"], "2026-12-14T23:05:09");
    EXPECT_EQ(lines.front()["servidor"], "http://ana@downloads.example/");

    ASSERT_EQ(scripts.size(), 3u);
    struct Expected {
        const char* numero;
        const char* resultado;
        int comando;
        const char* mensagem;
    };
    const Expected expected[] = { { "6", "executado", 0, nullptr },
        { "7", "pulado", 2, "unsuccessful metadata update\r\nIndex I already exists" },
        { "8", "falhou", 3, "Table unknown\r\nX" } };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].numero);
        EXPECT_EQ(scripts[i]["numero"], expected[i].numero);
        EXPECT_EQ(scripts[i]["resultado"], expected[i].resultado);
        EXPECT_GE(scripts[i]["duracao_ms"].get<long long>(), 0);
        EXPECT_EQ(scripts[i]["inicio"], "2026-12-14T23:05:09");
        if (expected[i].mensagem) {
            EXPECT_EQ(scripts[i]["comando"], expected[i].comando);
            EXPECT_EQ(scripts[i]["mensagem"], expected[i].mensagem);
        } else {
            EXPECT_FALSE(scripts[i].contains("mensagem"));
        }
    }
    EXPECT_EQ(scripts[0]["sha256"], zul::sha256Hex("CREATE TABLE P (A INTEGER);"));
    EXPECT_EQ(scripts[0]["descricao"], "Cria preços");

    const auto& fim = lines.back();
    EXPECT_EQ(fim["evento"], "fim");
    EXPECT_EQ(fim["termino"], "parada");
    EXPECT_EQ(fim["versao_antes"], "5");
    EXPECT_EQ(fim["versao_depois"], "7");
}

TEST(RunHistory, AppendsAfterEarlierRunsAndClosesALineCutShort)
{
    // A last line without its line end was never finished, whatever it holds; the next run's
    // lines start on a line of their own, which closes it.
    struct Case {
        const char* name;
        const char* cut;
        std::size_t runsAfter;
        int unreadableAfter;
    };
    const Case cases[] = {
        { "cut inside the object", "{\"evento\":\"inicio\",\"exec", 2, 1 },
        { "whole object, line end missing",
            "{\"evento\":\"inicio\",\"execucao\":\"2026-12-14T23:05:30-1\",\"inicio\":\"2026-12-14T23:05:30\"}", 3, 0 },
    };
    const auto checkRow = [&](const Case& c) {
        const auto& [name, cut, runsAfter, unreadableAfter] = c;
        TempDir dir;
        FixedClock clock;
        const auto path = dir / zul::files::kHistory;
        {
            RunHistory history(path, clock);
            history.runStarted("http://a/");
            history.runEnded(RunEnd::Concluida, "5");
        }
        const std::string before = zul::test::readFile(path);
        zul::test::writeFile(path, before + cut);
        EXPECT_EQ(zul::readHistory(path).runs.size(), 1u);
        EXPECT_EQ(zul::readHistory(path).unreadableLines, 1);
        {
            clock.value.minute = 6;
            RunHistory history(path, clock);
            history.runStarted("http://b/");
            history.runEnded(RunEnd::Concluida, "5");
        }
        const std::string after = zul::test::readFile(path);
        EXPECT_EQ(after.rfind(before, 0), 0u) << "earlier lines are never rewritten";
        const zul::History read = zul::readHistory(path);
        ASSERT_EQ(read.runs.size(), runsAfter);
        EXPECT_EQ(read.runs.back().servidor, "http://b/");
        EXPECT_EQ(read.runs.back().termino, "concluída");
        EXPECT_EQ(read.unreadableLines, unreadableAfter);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        checkRow(c);
    }
}

// A disk that fills up in the middle of a line: the line goes whole or not at all, the run goes
// on, and once there is room again the next run's lines are read as they should be.
TEST(RunHistory, FullDiskLeavesOnlyWholeLines)
{
    std::string reason;
    const auto disk = zul::test::SmallFileSystem::mount(64 * 1024, reason);
    if (!disk)
        GTEST_SKIP() << "no file system of our own: " << reason;
    FixedClock clock;
    const auto path = *disk / zul::files::kHistory;
    RunHistory history(path, clock);
    history.runStarted("http://a/");
    history.versionRead("localhost/3050:/ZUL/DADOS/WEQ.FDB", "5");
    const std::string before = zul::test::readFile(path);

    disk->fill();
    // Longer than what is left of the file's last page, so the system writes part of it.
    history.scriptStarted("6", std::string(9000, 'd'), "CREATE TABLE P (A INTEGER);");
    EXPECT_NE(history.error().find("No space left on device"), std::string::npos) << history.error();
    history.runEnded(RunEnd::Concluida, "6");
    EXPECT_TRUE(zul::test::readFile(path) == before) << "a line that did not fit is in the file, whole or in part";

    disk->release();
    {
        clock.value.minute = 6;
        RunHistory next(path, clock);
        next.runStarted("http://b/");
        next.runEnded(RunEnd::Concluida, "5");
        EXPECT_EQ(next.error(), "");
    }
    for (const auto& line : jsonLines(path))
        EXPECT_TRUE(line.is_object());
    const zul::History read = zul::readHistory(path);
    EXPECT_EQ(read.unreadableLines, 0);
    ASSERT_EQ(read.runs.size(), 2u);
    EXPECT_EQ(read.runs[0].termino, "") << "the end that found no room is missing, not half there";
    EXPECT_EQ(read.runs[1].termino, "concluída");
}

// A disk that fills up line by line: the room kept past the end runs short before any line is
// lost, error() says so, the progress lines stop, and the ends of the script and the run still go
// in, so the history tells where the run stopped and how it ended.
TEST(RunHistory, FullDiskStillTakesTheEndsOfTheScriptAndTheRun)
{
    std::string reason;
    const auto disk = zul::test::SmallFileSystem::mount(64 * 1024, reason);
    if (!disk)
        GTEST_SKIP() << "no file system of our own: " << reason;
    FixedClock clock;
    const auto path = *disk / zul::files::kHistory;
    RunHistory history(path, clock);
    history.runStarted("http://a/");
    history.versionRead("localhost/3050:/ZUL/DADOS/WEQ.FDB", "5");
    history.scriptStarted("6", "Seis", "INSERT INTO T VALUES (6);");
    disk->fill();
    int statement = 0;
    while (history.error().empty() && statement < 1000)
        history.statementStarted(++statement);
    EXPECT_NE(history.error().find("No space left on device"), std::string::npos) << history.error();
    EXPECT_FALSE(history.linesLost());
    EXPECT_EQ(zul::findInterruptedScript(path, "localhost/3050:/ZUL/DADOS/WEQ.FDB")->reached, statement)
        << "every line up to the one that found the room short is in";

    history.statementStarted(statement + 1);
    EXPECT_TRUE(history.linesLost());
    history.scriptEnded(ScriptOutcome::Falhou, "parado");
    history.runEnded(RunEnd::Parada, "5", "Histórico cheio");
    const zul::History read = zul::readHistory(path);
    EXPECT_EQ(read.unreadableLines, 0);
    ASSERT_EQ(read.runs.size(), 1u);
    EXPECT_EQ(read.runs[0].termino, "parada");
    EXPECT_EQ(read.runs[0].mensagem, "Histórico cheio");
    ASSERT_EQ(read.runs[0].scripts.size(), 1u);
    EXPECT_EQ(read.runs[0].scripts[0].resultado, "falhou");
    EXPECT_EQ(read.runs[0].scripts[0].comando, statement + 1);
}

// The watcher's last word for a run stuck after a signal, from its own thread: the script that
// was running fails at the statement it had reached, the run ends interrupted at the VERSAO of
// the last script committed, and whatever the stuck thread does afterwards adds nothing.
TEST(RunHistory, RunEndedByTheWatcherRecordsTheScriptAndTheEnd)
{
    TempDir dir;
    FixedClock clock;
    const auto path = dir / zul::files::kHistory;
    RunHistory history(path, clock);
    history.runStarted("http://a/");
    history.versionRead("localhost/3050:/ZUL/DADOS/WEQ.FDB", "5");
    history.scriptStarted("6", "Seis", "INSERT INTO T VALUES (6);");
    history.statementStarted(1);
    history.scriptEnded(ScriptOutcome::Executado);
    history.versionAdvanced("6");
    history.scriptStarted("7", "Sete", "INSERT INTO T VALUES (7);\nINSERT INTO T VALUES (8);");
    history.statementStarted(1);
    history.statementStarted(2);

    std::thread([&history] { history.runInterrupted("Atualização interrompida pelo sinal SIGTERM"); }).join();
    history.statementStarted(3);
    history.runEnded(RunEnd::Parada, "7", "late");

    const auto lines = jsonLines(path);
    ASSERT_GE(lines.size(), 2u);
    const auto& script = lines[lines.size() - 2];
    EXPECT_EQ(script["evento"], "script");
    EXPECT_EQ(script["numero"], "7");
    EXPECT_EQ(script["resultado"], "falhou");
    EXPECT_EQ(script["comando"], 2);
    EXPECT_EQ(script["mensagem"], "Atualização interrompida pelo sinal SIGTERM");
    const auto& fim = lines.back();
    EXPECT_EQ(fim["evento"], "fim");
    EXPECT_EQ(fim["termino"], "interrompida");
    EXPECT_EQ(fim["versao_antes"], "5");
    EXPECT_EQ(fim["versao_depois"], "6");
    EXPECT_EQ(fim["mensagem"], "Atualização interrompida pelo sinal SIGTERM");

    // A run that has ended, or never started, gets nothing more.
    RunHistory idle(dir / "idle.jsonl", clock);
    idle.runInterrupted("x");
    EXPECT_FALSE(std::filesystem::exists(dir / "idle.jsonl"));
}

TEST(RunHistory, UnwritableFileNeverStopsTheRun)
{
    TempDir dir;
    RunHistory history(dir / "missing" / zul::files::kHistory);
    history.runStarted("http://a/");
    history.runEnded(RunEnd::Concluida, "5");
    EXPECT_NE(history.error().find(zul::files::kHistory), std::string::npos) << history.error();
}

// The report's line after the run's end, and --history's words for it: sent, not sent with its
// cause, off.
TEST(RunHistory, RecordsTheReportAfterTheRunsEnd)
{
    TempDir dir;
    const auto file = dir / "h.jsonl";
    const std::string id = "0123456789abcdef0123456789abcdef";
    struct Case {
        bool sent;
        const char* message;
        const char* shown;
    };
    const Case cases[] = {
        { true, "", "  Relatório: enviado (instalação 0123456789abcdef0123456789abcdef)\n" },
        { false, "http://h/web/ZUL/relatorio: sem resposta",
            "  Relatório: não enviado (instalação 0123456789abcdef0123456789abcdef): http://h/web/ZUL/relatorio: sem "
            "resposta\n" },
        { false, RunHistory::kReportOff, "  Relatório: desligado ([Relatorio] Enviar=0)\n" },
    };
    for (const Case& c : cases) {
        FixedClock clock;
        RunHistory history(file, clock);
        history.runStarted("http://h/");
        history.runEnded(RunEnd::Concluida, "5");
        history.reportSent(c.sent, c.message == std::string(RunHistory::kReportOff) ? "" : id, c.message);
    }
    const auto lines = jsonLines(file);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[2]["evento"], "relatorio");
    EXPECT_EQ(lines[2]["enviado"], true);
    EXPECT_EQ(lines[2]["instalacao"], id);
    EXPECT_FALSE(lines[2].contains("mensagem"));
    EXPECT_EQ(lines[5]["enviado"], false);
    EXPECT_EQ(lines[8]["mensagem"], "desligado");
    const zul::History read = zul::readHistory(file);
    ASSERT_EQ(read.runs.size(), 1u); // the three runs share their id: one process, one second
    EXPECT_EQ(read.runs[0].termino, "concluída");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const auto one = dir / "one.jsonl";
        std::filesystem::remove(one);
        FixedClock clock;
        {
            RunHistory history(one, clock);
            history.runStarted("http://h/");
            history.runEnded(RunEnd::Concluida, "5");
            history.reportSent(c.sent, c.message == std::string(RunHistory::kReportOff) ? "" : id, c.message);
        }
        const std::string table = zul::formatHistory(zul::readHistory(one), 1);
        EXPECT_NE(table.find(c.shown), std::string::npos) << table;
    }
}

TEST(RunHistory, PasswordIsTakenOutOfServerRoots)
{
    const std::pair<const char*, const char*> cases[] = {
        { "http://ana:segredo@host/", "http://ana@host/" },
        { "http://ana:s%40g:r@host:8080/web/", "http://ana@host:8080/web/" },
        { "http://ana@host/", "http://ana@host/" },
        { "http://host:8080/a@b/", "http://host:8080/a@b/" },
        { "http://host/", "http://host/" },
        { "sem esquema", "sem esquema" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(zul::withoutPassword(in), out) << in;
}

TEST(HistoryTable, ShowsTheLastRunsWithScriptsAndWhereAKilledRunStopped)
{
    TempDir dir;
    FixedClock clock;
    const auto path = dir / zul::files::kHistory;
    {
        RunHistory history(path, clock);
        history.runStarted("http://primeira/");
        history.runEnded(RunEnd::Concluida, "5");
    }
    {
        clock.value.hour = 1;
        RunHistory history(path, clock);
        appliesSkipsAndFails(history);
    }
    {
        // Killed with SIGKILL at the second statement of script 8: no end was written.
        clock.value.hour = 2;
        RunHistory history(path, clock);
        history.runStarted("http://terceira/");
        history.versionRead("localhost/3050:/ZUL/DADOS/WEQ.FDB", "7");
        history.scriptStarted("8", "Oito", "CREATE TABLE X (A INTEGER);\nCREATE TABLE Y (B INTEGER);");
        history.statementStarted(1);
        history.statementStarted(2);
    }

    const zul::History read = zul::readHistory(path);
    ASSERT_EQ(read.runs.size(), 3u);
    const zul::HistoryRun& killed = read.runs[2];
    EXPECT_EQ(killed.termino, "");
    ASSERT_EQ(killed.scripts.size(), 1u);
    EXPECT_EQ(killed.scripts[0].resultado, "");
    EXPECT_EQ(killed.scripts[0].comando, 2);

    const std::string table = zul::formatHistory(read, 2);
    EXPECT_EQ(table.find("http://primeira/"), std::string::npos) << table;
    EXPECT_NE(table.find("http://ana@downloads.example/"), std::string::npos) << table;
    EXPECT_NE(table.find("Versão: 5 -> 7"), std::string::npos) << table;
    EXPECT_NE(table.find("Término: parada: Script 8 falhou"), std::string::npos) << table;
    EXPECT_NE(table.find("Término: interrompida"), std::string::npos) << table;
    // One row per script, the statement reached where it did not end well, the message under it.
    const auto row = [&table](const std::string& start) {
        std::istringstream in(table);
        std::string line;
        while (std::getline(in, line))
            if (line.find(start) != std::string::npos)
                return line;
        return std::string();
    };
    const std::string skipped = row("pulado");
    EXPECT_NE(skipped.find("  7  pulado"), std::string::npos) << table;
    EXPECT_NE(skipped.find("Índice # opcional"), std::string::npos) << table;
    EXPECT_NE(row("interrompido").find("  2  "), std::string::npos) << table;
    EXPECT_NE(table.find("    Index I already exists\n"), std::string::npos) << table;

    EXPECT_EQ(zul::formatHistory(zul::readHistory(dir / "none.jsonl"), 5), "Nenhuma execução registrada.\n");
}

// What a run looks back on: the texts applied to this database (a skipped or failed script was
// not applied; another database's history does not count; a later application replaces an
// earlier one), and the newest release accepted by any run of the folder.
TEST(HistoryTable, AppliedScriptsAndTheNewestAcceptedRelease)
{
    TempDir dir;
    FixedClock clock;
    const auto path = dir / zul::files::kHistory;
    const std::string db = "localhost/3050:/ZUL/DADOS/WEQ.FDB";
    {
        RunHistory history(path, clock);
        appliesSkipsAndFails(history); // 6 executado, 7 pulado, 8 falhou on `db`
    }
    {
        clock.value.hour = 1; // runs are told apart by their start
        RunHistory history(path, clock);
        history.runStarted("http://s/");
        history.catalogAccepted("2026-12-10T08:00:00Z");
        history.runEnded(RunEnd::Concluida, "7");
    }
    {
        clock.value.hour = 3;
        RunHistory history(path, clock);
        history.runStarted("http://s/");
        history.catalogAccepted("2026-12-12T08:00:00Z");
        history.versionRead(db, "7");
        history.warning("6", "Aviso: o script 6 mudou desde que foi aplicado aqui em 2026-12-14 01:05:09");
        history.scriptStarted("8", "Oito", "SELECT 8 FROM RDB$DATABASE;");
        history.scriptEnded(ScriptOutcome::Executado);
        history.runEnded(RunEnd::Concluida, "8");
    }
    {
        clock.value.hour = 4;
        RunHistory history(path, clock);
        history.runStarted("http://s/");
        history.catalogAccepted("2026-12-11T08:00:00Z");
        history.versionRead("outro:/OUTRO.FDB", "0");
        history.scriptStarted("7", "Sete", "SELECT 7 FROM RDB$DATABASE;");
        history.scriptEnded(ScriptOutcome::Executado);
        history.runEnded(RunEnd::Concluida, "7");
    }
    const zul::History read = zul::readHistory(path);
    const auto applied = zul::appliedScripts(read, db);
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied.at("6").sha256, zul::sha256Hex("CREATE TABLE P (A INTEGER);"));
    EXPECT_EQ(applied.at("8").sha256, zul::sha256Hex("SELECT 8 FROM RDB$DATABASE;"));
    EXPECT_EQ(applied.at("8").inicio, "2026-12-14T03:05:09");
    EXPECT_EQ(zul::driftWarning("8", applied.at("8")),
        "Aviso: o script 8 mudou desde que foi aplicado aqui em 2026-12-14 03:05:09");
    EXPECT_EQ(zul::newestAcceptedRelease(read), "2026-12-12T08:00:00Z");
    EXPECT_NE(zul::formatHistory(read, 2).find("  Aviso: o script 6 mudou"), std::string::npos);
    EXPECT_EQ(zul::newestAcceptedRelease(zul::readHistory(dir / "none.jsonl")), "");
}

TEST(PlanReport, ListsNumberBytesDigestAndDescription)
{
    const std::string text = "UPDATE T SET D = 'ação';";
    const std::string report = zul::formatPlan("srv/3050:/ZUL/DADOS/WEQ.FDB", "5", "02/01/2020",
        { { "6", "Seis", text }, { "12", "Doze #", "SELECT 1 FROM RDB$DATABASE;" } });
    EXPECT_NE(report.find("Script atual: 5 (02/01/2020)"), std::string::npos) << report;
    EXPECT_NE(report.find("2 scripts pendentes:"), std::string::npos) << report;
    // Bytes of the UTF-8 text, not characters; the full digest, so it can be compared.
    EXPECT_NE(report.find("     6     26  " + zul::sha256Hex(text) + "  Seis\n"), std::string::npos) << report;
    EXPECT_NE(report.find("    12     27  "), std::string::npos) << report;

    EXPECT_NE(zul::formatPlan("db", "7", "", {}).find("Nenhum script pendente"), std::string::npos);
}

// Where the history says the last script of a database was cut off, as the runs that wrote it
// left it: each case is a list of runs, each run a database and what happened to its scripts.
TEST(InterruptedScript, FoundFromTheHistorysEnd)
{
    const std::string ours = "127.0.0.1/3050:/ZUL/DADOS/WEQ.FDB";
    const std::string other = "127.0.0.1/3050:/OUTRO/WEQ.FDB";
    // A script attempt: number, statements reached, how it ended (falhou, falhou_incerto, executado,
    // or "" when the run died), and a transaction on the last statement (its own COMMIT).
    struct Attempt {
        const char* numero;
        int reached;
        const char* end;
        long long commit = 0;
        const char* text = "CREATE TABLE A (N INTEGER);";
    };
    struct Run {
        std::string database;
        const char* versao;
        std::vector<Attempt> attempts;
    };
    struct Case {
        const char* name;
        std::vector<Run> runs;
        bool found;
        const char* numero;
        int reached;
        bool settled;
        long long commit;
    };
    const Case cases[] = {
        { "killed", { { ours, "5", { { "6", 1, "executado" }, { "7", 3, "" } } } }, true, "7", 3, false, 0 },
        { "failed_on_its_own", { { ours, "5", { { "6", 2, "falhou" } } } }, true, "6", 2, true, 0 },
        { "signalled", { { ours, "5", { { "6", 2, "falhou_incerto" } } } }, true, "6", 2, false, 0 },
        // The next attempt failed at the same statement with the server's own answer: whether the
        // first one's commit took place is still open.
        { "lost_then_failed_on_its_own",
            { { ours, "5", { { "6", 2, "falhou_incerto" } } }, { ours, "5", { { "6", 2, "falhou" } } } }, true, "6", 2,
            false, 0 },
        { "ran_to_its_end", { { ours, "5", { { "6", 2, "executado" } } } }, false, "", 0, false, 0 },
        { "commit_under_way", { { ours, "5", { { "6", 2, "", 77 } } } }, true, "6", 2, false, 77 },
        // A resumed attempt that died earlier than the first one: what the first committed stands.
        { "furthest_attempt", { { ours, "5", { { "6", 5, "" } } }, { ours, "5", { { "6", 2, "" } } } }, true, "6", 5,
            false, 0 },
        // Another text of the same script: the attempts are not merged.
        { "other_text",
            { { ours, "5", { { "6", 5, "" } } }, { ours, "5", { { "6", 2, "", 0, "CREATE TABLE B (N INTEGER);" } } } },
            true, "6", 2, false, 0 },
        // Runs on another database in between are passed over.
        { "other_database", { { ours, "5", { { "6", 4, "" } } }, { other, "9", { { "10", 1, "" } } } }, true, "6", 4,
            false, 0 },
        { "only_another_database", { { other, "9", { { "10", 1, "" } } } }, false, "", 0, false, 0 },
    };
    const auto checkRow = [&](const Case& c) {
        TempDir dir;
        const auto path = dir / zul::files::kHistory;
        FixedClock clock;
        for (const Run& run : c.runs) {
            RunHistory history(path, clock);
            history.runStarted("http://a/");
            history.versionRead(run.database, run.versao);
            std::string versao = run.versao;
            for (const Attempt& attempt : run.attempts) {
                history.scriptStarted(attempt.numero, "d", attempt.text, versao);
                for (int i = 1; i <= attempt.reached; ++i)
                    history.statementStarted(i);
                if (attempt.commit)
                    history.statementStarted(attempt.reached, attempt.commit);
                const std::string end = attempt.end;
                if (end == "executado") {
                    history.scriptEnded(ScriptOutcome::Executado);
                    versao = attempt.numero;
                } else if (!end.empty()) {
                    history.scriptEnded(ScriptOutcome::Falhou, "m", end == "falhou_incerto");
                }
            }
            ++clock.value.second; // runs follow each other
        }
        // A line cut short by a full disk at the end is no line.
        std::ofstream(path, std::ios::binary | std::ios::app) << "{\"evento\":\"comando\",\"exec";

        const auto found = zul::findInterruptedScript(path, ours);
        ASSERT_EQ(found.has_value(), c.found);
        if (!found)
            return;
        EXPECT_EQ(found->numero, c.numero);
        EXPECT_EQ(found->reached, c.reached);
        EXPECT_EQ(found->settled, c.settled);
        EXPECT_EQ(found->commitTransaction.value_or(0), c.commit);
        EXPECT_EQ(found->versaoAntes, c.numero == std::string("7") ? "6" : "5");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        checkRow(c);
    }
}

} // namespace
