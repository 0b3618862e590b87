// The script runner against isql, the tool the product's scripts are written and tried with: each
// script of the corpus (tests/script/isql/corpus), Firebird's own example database script and a
// short run of the seeded generator must leave the same database behind and fail, if at all, at
// the same statement. Where the runner differs from isql on purpose, docs/scripts.md lists it and
// no case here relies on it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "tests/script/isql/IsqlOracle.h"
#include "tests/script/isql/ScriptGenerator.h"

namespace zul::test {
namespace {

void expectSameAsIsql(const ScriptCase& scriptCase)
{
    SCOPED_TRACE(scriptCase.name);
    const Comparison comparison = compareWithIsql(scriptCase);
    EXPECT_TRUE(comparison.same) << comparison.differences << "--- text given to isql ---\n" << comparison.isqlText;
}

TEST(IsqlDifferential, Corpus)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(ZUL_ISQL_CORPUS_DIR)) {
        if (entry.path().extension() == ".sql")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const auto& file : files)
        expectSameAsIsql(loadCorpusFile(file));
}

TEST(IsqlDifferential, FirebirdExampleDatabase)
{
    const ScriptCase example = employeeExample();
    ASSERT_GT(example.records.size(), 10u);
    expectSameAsIsql(example);
}

TEST(IsqlDifferential, GeneratedScripts)
{
    ScriptGenerator generator(20261214);
    for (int i = 0; i < 12; ++i)
        expectSameAsIsql(generator.next());
}

} // namespace
} // namespace zul::test
