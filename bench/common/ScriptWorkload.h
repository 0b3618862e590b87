#pragma once

// The update-script workload shared by the script runner's benchmark and the update run's:
// 2,000 scripts of 20 statements each (40,000 statements: inserts, updates by key, some DDL,
// a few procedures), all against the table T made by kTable.

#include <string>
#include <vector>

namespace zul::bench {

constexpr int kScripts = 2000;
constexpr int kStatementsPerScript = 20;

// The table every script writes to; a fresh database gets it before the scripts run.
inline const char* const kTable = "CREATE TABLE T (A INTEGER NOT NULL PRIMARY KEY, B VARCHAR(200), C INTEGER)";

struct Workload {
    std::vector<std::string> scripts; // UTF-8 text, as the catalog gives it to the runner
    int statements = 0;
    int rows = 0; // rows of T at the end
};

// Every script holds exactly 20 statements: one in fifty opens with DDL, one in four hundred
// creates and runs a procedure between SET TERM lines, the rest are inserts and updates by key.
// commitBeforeUse puts a COMMIT between creating a procedure and running it (one statement more
// in those scripts), so the procedure is run in a transaction started after it was created.
inline Workload makeWorkload(bool commitBeforeUse = false)
{
    Workload w;
    int key = 0;
    for (int i = 0; i < kScripts; ++i) {
        std::string s;
        int n = 0;
        if (i % 50 == 0) {
            s += "CREATE TABLE X_" + std::to_string(i) + " (A INTEGER, B VARCHAR(40));\n";
            ++n;
        } else if (i % 50 == 25) {
            s += "CREATE INDEX IX_" + std::to_string(i) + " ON X_" + std::to_string(i - 25) + " (A);\n";
            ++n;
        } else if (i % 400 == 7) {
            const std::string p = "P_" + std::to_string(i);
            s += "SET TERM ^ ;\n"
                 "CREATE PROCEDURE "
                + p
                + " (X INTEGER) AS\n"
                  "BEGIN\n"
                  "  INSERT INTO T (A, B) VALUES (:X, 'procedimento; versão');\n"
                  "END^\n"
                  "SET TERM ; ^\n"
                + std::string(commitBeforeUse ? "COMMIT;\n" : "") + "EXECUTE PROCEDURE " + p + "("
                + std::to_string(++key) + ");\n";
            n += 4;
            w.statements += commitBeforeUse ? 1 : 0;
            ++w.rows;
        }
        int firstKey = key + 1;
        while (n < kStatementsPerScript) {
            if ((kStatementsPerScript - n) % 5 == 0 && key >= firstKey) {
                s += "UPDATE T SET B = 'alteração ' || B, C = C + 1 WHERE A = " + std::to_string(firstKey++) + ";\n";
            } else {
                ++key;
                s += "INSERT INTO T (A, B, C) VALUES (" + std::to_string(key) + ", 'Descrição nº " + std::to_string(i)
                    + "; item', " + std::to_string(i) + ");\n";
                ++w.rows;
            }
            ++n;
        }
        w.statements += n;
        w.scripts.push_back(std::move(s));
    }
    return w;
}

} // namespace zul::bench
