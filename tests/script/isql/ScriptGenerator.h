#pragma once

// Update scripts made up from a seed, the way people write them for isql: tables, inserts and
// updates, procedures and triggers between SET TERM lines, generators, domains, comments on
// objects, savepoints, COMMIT and ROLLBACK, SET AUTODDL and SET SQL DIALECT switches, isql's
// display settings, comments and quoted text in every form, terminators of name characters glued
// to the word before them, several records per case, now and then a statement that fails, and
// tolerant records that change a client setting, now and then fail there, and set it back at their
// end. The same seed gives the same scripts.
//
// It leaves out what the runner does differently from isql on purpose (see docs/scripts.md): bodies under
// the ";" terminator, parameter markers, SET TRANSACTION, a query whose rows after the first
// would change data, and EXIT or QUIT anywhere but at the very end.

#include <cstdint>
#include <random>
#include <string>

#include "tests/script/isql/IsqlOracle.h"

namespace zul::test {

class ScriptGenerator {
public:
    explicit ScriptGenerator(std::uint64_t seed);
    ScriptCase next();

private:
    struct State;
    int pick(int n); // 0 .. n-1
    bool chance(int percent);
    std::string statement(State& state, bool lastOfCase);
    std::string bodyTerminator();
    std::string tolerantPassage(State& state, const State& start);
    std::string text();
    std::string blanks();
    std::string comment();

    std::uint64_t seed_;
    int count_ = 0;
    std::mt19937_64 random_;
};

} // namespace zul::test
