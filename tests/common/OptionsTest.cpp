// The programs' one option parser: a table of options read in one pass, --help and --version
// answering wherever they stand, --pasta served in turn, and the rules of fbcheck (only the first
// argument) and zulpack (an unknown "--name" refused).
#include "common/Options.h"

#include "common/Platform.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

namespace cli = zul::cli;
using Value = cli::Option::Value;

constexpr cli::Option kTable[] = {
    cli::folderOption("a pasta"),
    { "--auto", Value::None, "sozinho" },
    { "--key", Value::Next, "a chave" },
    cli::helpOption("ajuda", "-h"),
    cli::versionOption("versão"),
};

// Each argument as read: "--name=value" for an option ("--name=<none>" without its value), the
// text for an operand.
std::string readAs(const cli::Parsed& parsed)
{
    std::string text;
    for (const cli::Argument& argument : parsed.arguments) {
        text += text.empty() ? "" : " ";
        if (!argument.option)
            text += argument.text;
        else if (argument.option->value == Value::None)
            text += std::string(argument.option->name);
        else
            text += std::string(argument.option->name) + "=" + argument.value.value_or("<none>");
    }
    return text;
}

TEST(Options, ReadsEachArgumentOnceInItsOrder)
{
    const struct {
        std::vector<std::string> args;
        cli::Rules rules;
        std::string read;
        const char* answer; // the name of the answering option, or ""
    } cases[] = {
        { {}, {}, "", "" },
        { { "--auto", "x", "--key", "k", "y" }, {}, "--auto x --key=k y", "" },
        { { "--pasta", "/p", "--pasta=/q", "--pasta=" }, {}, "--pasta=/p --pasta=/q --pasta=", "" },
        // A value is the next argument whatever it looks like; only --pasta takes "=".
        { { "--key", "--auto", "--key=k" }, {}, "--key=--auto --key=k", "" },
        { { "--auto", "--key" }, {}, "--auto --key=<none>", "" },
        { { "--auto=1", "--Auto", "-auto", "--", "-" }, {}, "--auto=1 --Auto -auto -- -", "" },
        // --help and --version answer wherever they stand, even where a value was expected; the
        // first one does.
        { { "--auto", "--pasta", "--help" }, {}, "--auto --pasta=--help", "--help" },
        { { "x", "--version", "-h" }, {}, "x --version --help", "--version" },
        { { "--pasta=--help" }, {}, "--pasta=--help", "" },
        // Only the first argument may be an option: the rest are operands, even an option's name.
        { { "--pasta", "/p", "--help", "x" }, { true, false }, "--pasta=/p --help x", "" },
        { { "--pasta", "--help" }, { true, false }, "--pasta=--help", "" },
        { { "--pasta=/p", "--auto" }, { true, false }, "--pasta=/p --auto", "" },
        { { "x", "--version" }, { true, false }, "x --version", "" },
        { { "--version", "x" }, { true, false }, "--version x", "--version" },
        { { "-h" }, { true, false }, "--help", "--help" },
        { { "--pasta" }, { true, false }, "--pasta=<none>", "" },
        // Refusing unknown options leaves "--" and single-dash words as operands.
        { { "--", "-x", "--key", "--bogus" }, { false, true }, "-- -x --key=--bogus", "" },
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        SCOPED_TRACE(line);
        const cli::Parsed parsed = cli::parse(c.args, kTable, c.rules);
        EXPECT_EQ(readAs(parsed), c.read);
        EXPECT_EQ(parsed.answer ? std::string(parsed.answer->name) : std::string(), c.answer);
    }
}

TEST(Options, ValuesOperandsAndTheirPlaces)
{
    const cli::Parsed parsed = cli::parse({ "a", "--key", "1", "--auto", "b", "--key", "2" }, kTable);
    EXPECT_EQ(parsed.values("--key"), (std::vector<std::string> { "1", "2" }));
    EXPECT_EQ(parsed.last("--key"), "2");
    EXPECT_EQ(parsed.last("--pasta"), std::nullopt);
    EXPECT_TRUE(parsed.has("--auto"));
    EXPECT_FALSE(parsed.has("--pasta"));
    EXPECT_EQ(parsed.operands(), (std::vector<std::string> { "a", "b" }));
    std::vector<std::size_t> places;
    for (const cli::Argument& argument : parsed.arguments)
        places.push_back(argument.index);
    EXPECT_EQ(places, (std::vector<std::size_t> { 0, 1, 3, 4, 5 }));
}

TEST(Options, WrongUsesSayWhatIsWrong)
{
    const auto problem = [](const std::vector<std::string>& args, cli::Rules rules) -> std::string {
        try {
            cli::parse(args, kTable, rules).requireValues();
        } catch (const cli::UsageError& error) {
            return error.what();
        }
        return "";
    };
    const cli::Rules refusing { false, true };
    EXPECT_EQ(problem({ "x", "--key" }, {}), "falta o valor de --key");
    EXPECT_EQ(problem({ "--pasta" }, {}), "--pasta pede a pasta do produto");
    EXPECT_EQ(problem({ "--bogus" }, {}), "");
    EXPECT_EQ(problem({ "--bogus", "--key" }, refusing), "opção desconhecida: --bogus");
    EXPECT_EQ(problem({ "--pasta=x" }, refusing), "");
    EXPECT_EQ(problem({ "--key=x" }, refusing), "opção desconhecida: --key=x");

    std::ostringstream err;
    EXPECT_EQ(cli::usage(err, "zulpack", "uso incorreto", "zulpack --help"), cli::kExitUsage);
    EXPECT_EQ(err.str(), "zulpack: uso incorreto (veja zulpack --help)\n");
}

TEST(Options, AnswersWithTheHelpOrTheVersion)
{
    for (const char* word : { "--help", "-h", "--version" }) {
        std::ostringstream out;
        EXPECT_EQ(cli::answer(cli::parse({ word }, kTable), "AJUDA\n", "versão 1\n", out), 0);
        EXPECT_EQ(out.str(), std::string(word) == "--version" ? "versão 1\n" : "AJUDA\n") << word;
    }
}

// Each --pasta is served in turn: the first folder that cannot be served, or a --pasta without
// one, is the problem, and a good folder becomes the program folder.
TEST(Options, ServesEachFolderInTurn)
{
    zul::test::TempDir site;
    const std::string good = site.path().string();
    const std::string missing = (site / "nao-existe").string();
    const auto problem = [](const std::vector<std::string>& args) -> std::string {
        try {
            cli::serveFolder(cli::parse(args, kTable));
        } catch (const cli::UsageError& error) {
            return error.what();
        }
        return "";
    };
    EXPECT_NE(problem({ "--pasta", missing, "--pasta" }).find("--pasta: "), std::string::npos);
    EXPECT_NE(problem({ "--pasta", missing }).find(missing), std::string::npos);
    EXPECT_EQ(problem({ "--pasta=" + good, "--pasta" }), "--pasta pede a pasta do produto");
    EXPECT_EQ(problem({ "--auto", "--pasta=" + good }), "");
    // The program folder ends with a separator, which the Windows C runtime's stat refuses on a
    // folder: the folder itself is compared.
    const std::string dir = zul::platform::programDir();
    ASSERT_TRUE(!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) << dir;
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::u8path(dir).parent_path(), site.path())) << dir;
}

} // namespace
