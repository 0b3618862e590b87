#include "tests/script/isql/ScriptGenerator.h"

#include <array>
#include <iterator>
#include <set>
#include <vector>

namespace zul::test {

struct ScriptGenerator::State {
    std::string terminator = ";";
    bool autoDdl = true;
    int dialect = 3;
    std::set<int> tables; // T1..T4 that should exist
    std::set<int> procedures; // P1..P3
    std::set<int> generators; // G1..G2
    std::set<int> savepoints; // S1..S2 in the current transaction
    std::vector<int> parameterized; // exceptions E<n> made with parameters (@1, @2)
    int nextKey = 1;
    int nextColumn = 1;
    int nextObject = 1;
    bool crlf = false;
};

ScriptGenerator::ScriptGenerator(std::uint64_t seed)
    : seed_(seed)
    , random_(seed)
{
}

// Gives 0 to n - 1. The distribution includes both its bounds and needs them in order, so n must
// be at least 1: callers check that a set isn't empty before passing its size.
int ScriptGenerator::pick(int n)
{
    return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(random_));
}

// pick(100) gives 0 to 99, so chance(1) is true for 0 alone, 0 would never be true and 100 always.
bool ScriptGenerator::chance(int percent)
{
    return pick(100) < percent;
}

// Literals holding what a splitter must not act on inside quotes: terminators, comment openers, a
// doubled quote, and the q'{...}' form, where a lone quote doesn't end the text. One spans two
// lines, so counting lines matters too.
std::string ScriptGenerator::text()
{
    static const std::array<const char*, 16> texts = { {
        "'texto simples'",
        "'a;b'",
        "'it''s; ok'",
        "'ação é ü ç Ã'",
        "'x -- y'",
        "'/* z */'",
        "'^ e !! e #'",
        "'END;'",
        "q'{it's; here}'",
        "Q'(a;b)'",
        "q'[x;']'",
        "q'<;>'",
        "q'!a';b!'",
        "'linha\num; dois'",
        "'SET TERM ^ ;'",
        "'/*'",
    } };
    return texts[static_cast<std::size_t>(pick(static_cast<int>(texts.size())))];
}

// Must give at least one blank or a comment between blanks: it stands between words, and an empty
// text would turn "INTO" and "T1" into "INTOT1". The default covers 4 and 5, so a single space
// comes up twice as often as each other form.
std::string ScriptGenerator::blanks()
{
    switch (pick(6)) {
    case 0:
        return "\n";
    case 1:
        return "  ";
    case 2:
        return "\n\n   ";
    case 3:
        return " /* meio; */ ";
    default:
        return " ";
    }
}

// Goes before a statement, so the "--" form must end its line or it would swallow the statement.
// The terminators inside these comments must not end anything.
std::string ScriptGenerator::comment()
{
    switch (pick(5)) {
    case 0:
        return "/* comentário; com terminador ^ */\n";
    case 1:
        return "-- linha de comentário; aqui\n";
    case 2:
        return "/* várias\nlinhas; */ ";
    case 3:
        return "\n";
    default:
        return "";
    }
}

// The terminators people set for bodies; those made of name characters end statements glued to
// the word before them ("END$$", "COMMITGO").
std::string ScriptGenerator::bodyTerminator()
{
    static const std::array<const char*, 6> terms = { { "^", "!!", "#", "$$", "GO", "FIM" } };
    return terms[static_cast<std::size_t>(pick(static_cast<int>(terms.size())))];
}

// The end of the usual tolerant script, "create it; it may already exist": its own terminator,
// AUTODDL OFF or dialect 1 around statements that now and then fail, and the settings the script
// began with (`start`) set back at its end, which a failure never reaches.
std::string ScriptGenerator::tolerantPassage(State& s, const State& start)
{
    std::string out;
    // Reads the terminator when called, not when defined, so a statement written after a SET TERM
    // gets the new one.
    const auto end = [&s](const std::string& sql) { return sql + s.terminator + "\n"; };
    const auto table = [&] { return "T" + std::to_string(s.tables.empty() ? 1 + pick(4) : *s.tables.begin()); };
    switch (pick(3)) {
    case 0: {
        const std::string term = bodyTerminator();
        // The draw may give the terminator already in force, and then no SET TERM is needed.
        // Otherwise the line still ends with the old one: from ";" to "^" it is "SET TERM ^ ;".
        if (term != s.terminator)
            out += "SET TERM " + term + " " + s.terminator + "\n";
        s.terminator = term;
        // CREATE, not CREATE OR ALTER: it fails when an earlier script made it.
        const int p = 1 + pick(3);
        s.procedures.insert(p);
        out += end("CREATE PROCEDURE P" + std::to_string(p) + " (X INTEGER) AS\nBEGIN\n  INSERT INTO " + table()
            + " (A, B) VALUES (:X, 'tolerante');\nEND");
        break;
    }
    case 1:
        if (s.autoDdl)
            out += end("SET AUTODDL OFF");
        s.autoDdl = false;
        out += end("ALTER TABLE " + table() + " ADD C" + std::to_string(s.nextColumn++) + " INTEGER");
        break;
    default:
        if (s.dialect != 1)
            out += end("SET SQL DIALECT 1");
        s.dialect = 1;
        break;
    }
    // These may change the terminator, AUTODDL or the dialect themselves, so all three are
    // compared with start below, whichever case ran above. Passing false keeps EXIT and QUIT out,
    // which would skip the restoring lines.
    for (int i = pick(3); i > 0; --i)
        out += statement(s, false);
    // Comes after the record's other work, so that a failure here has something to roll back.
    if (chance(60))
        out += end(chance(50) ? "INSERT INTO NAO_EXISTE (A) VALUES (1)" : "UPDATE " + table() + " SET NAO_EXISTE = 1");
    if (s.dialect != start.dialect)
        out += end("SET SQL DIALECT " + std::to_string(start.dialect));
    if (s.autoDdl != start.autoDdl)
        out += end(std::string("SET AUTODDL ") + (start.autoDdl ? "ON" : "OFF"));
    // Comes last because the two lines above still end with the current terminator.
    if (s.terminator != start.terminator)
        out += "SET TERM " + start.terminator + " " + s.terminator + "\n";
    // Right whether the record fails or not: a success has run the lines above, and after a
    // failure the next record starts with these settings anyway. Tables and procedures noted
    // meanwhile stay in s.
    s.dialect = start.dialect;
    s.autoDdl = start.autoDdl;
    s.terminator = start.terminator;
    return out;
}

std::string ScriptGenerator::statement(State& s, bool lastOfCase)
{
    const std::string& term = s.terminator;
    const auto end = [&](const std::string& sql) {
        std::string tail = term;
        if (chance(15))
            tail += " -- depois; do fim";
        return comment() + sql + tail + "\n";
    };
    // Mostly a table that exists, now and then any.
    const auto table = [&] {
        if (!s.tables.empty() && chance(95)) {
            auto it = s.tables.begin();
            std::advance(it, pick(static_cast<int>(s.tables.size())));
            return *it;
        }
        return 1 + pick(4);
    };
    const auto tableName = [](int t) { return "T" + std::to_string(t); };
    // A body needs its own terminator: SET TERM first when the current one is ";".
    const auto withBody = [&](const std::string& body) {
        std::string out;
        std::string bodyTerm = term;
        if (term == ";") {
            bodyTerm = bodyTerminator();
            out += "SET TERM " + bodyTerm + " ;\n";
        }
        out += comment() + body + (chance(20) ? " -- fim; do corpo\n" : "") + bodyTerm + "\n";
        if (term == ";") {
            if (chance(70))
                out += "SET TERM ;" + std::string(" ") + bodyTerm + "\n";
            else
                s.terminator = bodyTerm;
        }
        return out;
    };

    if (lastOfCase && chance(10))
        return end(chance(50) ? "EXIT" : "QUIT");

    const int kind = pick(100);
    if (kind < 28) { // insert
        const int t = table();
        const int key = chance(1) ? 1 : s.nextKey++;
        return end("INSERT INTO" + blanks() + tableName(t) + " (A, B)" + blanks() + "VALUES (" + std::to_string(key)
            + ", " + text() + ")");
    }
    if (kind < 36)
        return end("UPDATE " + tableName(table()) + " SET B = " + text()
            + " WHERE A = " + std::to_string(1 + pick(s.nextKey)));
    if (kind < 40)
        return end("DELETE FROM " + tableName(table()) + " WHERE A = " + std::to_string(1 + pick(s.nextKey)));
    if (kind < 43)
        return end(chance(5) ? "SELECT 1 / 0 FROM RDB$DATABASE" : "SELECT COUNT(*) FROM " + tableName(table()));
    if (kind < 50 && s.autoDdl) { // create or recreate a table (with AUTODDL off it could take no rows yet)
        const int t = 1 + pick(4);
        const bool key = t % 2 == 1;
        if (s.tables.count(t) && chance(70))
            return end("ALTER TABLE " + tableName(t) + " ADD C" + std::to_string(s.nextColumn++) + " INTEGER");
        const std::string verb = s.tables.count(t) ? "RECREATE" : (chance(30) ? "RECREATE" : "CREATE");
        s.tables.insert(t);
        return end(verb + " TABLE " + tableName(t) + " (A INTEGER" + (key ? " NOT NULL PRIMARY KEY" : "")
            + ", B VARCHAR(60))");
    }
    if (kind < 53)
        return end(
            "ALTER TABLE " + tableName(table()) + " ADD C" + std::to_string(s.nextColumn++) + " INTEGER DEFAULT 7");
    if (kind < 55)
        return end("CREATE INDEX IX" + std::to_string(s.nextObject++) + " ON " + tableName(table()) + " (B)");
    if (kind < 57) {
        const int g = 1 + pick(2);
        s.generators.insert(g);
        return end(chance(50) ? "CREATE GENERATOR G" + std::to_string(g) : "CREATE SEQUENCE G" + std::to_string(g));
    }
    if (kind < 60) {
        const std::string g = "G" + std::to_string(1 + pick(2));
        switch (pick(3)) {
        case 0:
            return end("SET GENERATOR " + g + " TO " + std::to_string(pick(100)));
        case 1:
            return end("ALTER SEQUENCE " + g + " RESTART WITH " + std::to_string(pick(100)));
        default:
            return end("INSERT INTO " + tableName(table()) + " (A, B) VALUES (1000 + NEXT VALUE FOR " + g + ", 'gen')");
        }
    }
    if (kind < 62) {
        if (chance(60)) { // Firebird 3's exception with parameters, raised below
            s.parameterized.push_back(s.nextObject);
            return end("CREATE EXCEPTION E" + std::to_string(s.nextObject++) + " 'Limite @1 excedido no cliente @2'");
        }
        return end(chance(50) ? "CREATE DOMAIN D" + std::to_string(s.nextObject++) + " AS INTEGER"
                              : "CREATE EXCEPTION E" + std::to_string(s.nextObject++) + " 'falhou; aqui'");
    }
    if (kind < 65)
        return end("COMMENT ON TABLE " + tableName(table()) + " IS " + text());
    if (kind < 69) { // procedure
        const int p = 1 + pick(3);
        s.procedures.insert(p);
        const std::string verb = chance(50) ? "CREATE OR ALTER" : (chance(50) ? "RECREATE" : "CREATE");
        return withBody(verb + " PROCEDURE P" + std::to_string(p) + " (X INTEGER) AS\nBEGIN\n  INSERT INTO "
            + tableName(table()) + " (A, B) VALUES (:X, 'proc; ' || :X);\n  /* END; aqui não */\nEND");
    }
    if (kind < 73 && !s.procedures.empty()) {
        auto it = s.procedures.begin();
        std::advance(it, pick(static_cast<int>(s.procedures.size())));
        return end("EXECUTE PROCEDURE P" + std::to_string(*it) + " (" + std::to_string(s.nextKey++) + ")");
    }
    if (kind < 75)
        return withBody("CREATE OR ALTER TRIGGER TR" + std::to_string(table()) + " FOR " + tableName(table())
            + " BEFORE INSERT AS\nBEGIN\n  IF (NEW.B IS NULL) THEN NEW.B = 'trg;';\nEND");
    if (kind < 77 && !s.parameterized.empty() && chance(40)) {
        const int e = s.parameterized[static_cast<std::size_t>(pick(static_cast<int>(s.parameterized.size())))];
        return withBody("EXECUTE BLOCK AS\nDECLARE N INTEGER = 100;\nBEGIN\n  EXCEPTION E" + std::to_string(e)
            + " USING (N, " + std::to_string(s.nextKey++) + ");\nEND");
    }
    if (kind < 77)
        return withBody("EXECUTE BLOCK AS\nDECLARE X INTEGER = " + std::to_string(s.nextKey++)
            + ";\nBEGIN\n  INSERT INTO " + tableName(table()) + " (A, B) VALUES (:X, 'bloco');\nEND");
    if (kind < 82) {
        s.savepoints.clear();
        static const std::array<const char*, 7> ends = { { "COMMIT", "COMMIT WORK", "commit retain", "ROLLBACK",
            "ROLLBACK WORK", "ROLLBACK RETAIN", "COMMIT WORK RETAIN SNAPSHOT" } };
        return end(ends[static_cast<std::size_t>(pick(7))]);
    }
    if (kind < 85) {
        const int sp = 1 + pick(2);
        if (!s.savepoints.count(sp) || chance(40)) {
            s.savepoints.insert(sp);
            return end("SAVEPOINT S" + std::to_string(sp));
        }
        if (chance(60))
            return end("ROLLBACK TO SAVEPOINT S" + std::to_string(sp));
        s.savepoints.erase(sp);
        return end("RELEASE SAVEPOINT S" + std::to_string(sp));
    }
    if (kind < 88) {
        s.autoDdl = !s.autoDdl;
        return end(std::string("SET AUTODDL ") + (s.autoDdl ? "ON" : "OFF"));
    }
    if (kind < 90) {
        s.dialect = s.dialect == 3 ? 1 : 3;
        return end("SET SQL DIALECT " + std::to_string(s.dialect));
    }
    if (kind < 93) { // change the terminator
        const std::string next = chance(30) ? std::string(";") : bodyTerminator();
        std::string out = "SET TERM " + next + " " + term + "\n";
        s.terminator = next;
        return out;
    }
    if (kind < 96 && chance(25)) // a table that may be missing, or not yet committed: isql -bail stops there
        return end(std::string(chance(85) ? "SHOW TABLE " : "SHOW VIEW ") + tableName(table()));
    if (kind < 96) {
        static const std::array<const char*, 10> settings
            = { { "SET ECHO OFF", "SET LIST ON", "SET COUNT ON", "SET HEADING OFF", "SET PLAN OFF", "SET STATS OFF",
                "SET WARNINGS OFF", "SET BAIL ON", "SET BLOB ALL", "SET NAMES WIN1252" } };
        return end(settings[static_cast<std::size_t>(pick(10))]);
    }
    if (kind < 97)
        return end("GRANT SELECT ON " + tableName(table()) + " TO PUBLIC");
    if (kind < 98) {
        const int t = table();
        s.tables.erase(t);
        return end("DROP TABLE " + tableName(t));
    }
    // Now and then a statement that fails.
    if (chance(50))
        return end(chance(50) ? "INSERT INTO NAO_EXISTE (A) VALUES (1)" : "UPDATE T1 SET NAO_EXISTE = 1");
    return end(
        "INSERT INTO " + tableName(table()) + " (A, B) VALUES (" + std::to_string(s.nextKey++) + ", " + text() + ")");
}

// The engine runs on from one case to the next, so getting case 3 of a seed again means generating
// cases 1 and 2 first.
ScriptCase ScriptGenerator::next()
{
    ScriptCase scriptCase;
    scriptCase.name = "generated seed " + std::to_string(seed_) + " case " + std::to_string(++count_);
    State s;
    // Most cases start from tables that exist.
    std::string setup;
    for (int t = 1; t <= 4; ++t) {
        if (chance(75)) {
            s.tables.insert(t);
            setup += "CREATE TABLE T" + std::to_string(t) + " (A INTEGER" + (t % 2 == 1 ? " NOT NULL PRIMARY KEY" : "")
                + ", B VARCHAR(60));\n";
        }
    }
    // Drawn once, so all records of a case have the same line ends.
    s.crlf = chance(20);
    const int records = 1 + pick(3);
    // s goes on from record to record: when an ordinary record leaves "^" as the terminator, the
    // next one is written with it from its first statement.
    for (int r = 0; r < records; ++r) {
        std::string text = r == 0 ? setup : "";
        const bool tolerant = chance(30);
        // Taken before the record's first statement, so that tolerantPassage() also sets back what
        // the ordinary statements changed.
        const State start = s;
        // An ordinary record gets 2 to 11 statements, a tolerant one 0 to 3, as its passage adds
        // more.
        const int statements = (tolerant ? 0 : 2) + pick(tolerant ? 4 : 10);
        for (int i = 0; i < statements; ++i)
            text += statement(s, !tolerant && r == records - 1 && i == statements - 1);
        if (tolerant)
            text += tolerantPassage(s, start);
        // Converts line breaks inside literals as well, so the two-line text is then stored with a
        // carriage return in it.
        if (s.crlf) {
            std::string converted;
            for (char c : text) {
                if (c == '\n')
                    converted += '\r';
                converted += c;
            }
            text = converted;
        }
        scriptCase.records.push_back(text);
        scriptCase.tolerant.push_back(tolerant);
        s.savepoints.clear(); // the run commits at each record's end
    }
    return scriptCase;
}

} // namespace zul::test
