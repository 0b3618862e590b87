// Files/Update.ini as the updater reads it whole and as the window saves its part of it.
#include "updater/run/UpdaterSettings.h"

#include "common/Error.h"
#include "common/IniFile.h"
#include "common/UpdateIni.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace {

using zul::UpdaterSettings;
using zul::test::readFile;
using zul::test::TempDir;
using zul::test::writeFile;

// The tests share one pattern: put exact text into an Update.ini inside a temporary directory,
// load it through UpdaterSettings, and compare the settings that come back. The fixture only names
// the path and creates no file there, so a test must write it before reading, and tests that loop
// over cases rewrite it for each one.
class UpdaterSettingsTest : public ::testing::Test {
protected:
    // XDG_CONFIG_HOME is set before the test body runs, so a lookup of the user's configuration
    // through it lands in the temporary directory and not in the account that runs the tests.
    void SetUp() override { zul::test::setEnvironment("XDG_CONFIG_HOME", (dir / "config").u8string()); }
    // The variable belongs to the whole process. No value is passed here, so one it held before
    // the test is not put back.
    void TearDown() override { zul::test::setEnvironment("XDG_CONFIG_HOME", std::nullopt); }

    TempDir dir;
    // Initialized from dir, and members are initialized in declaration order, so dir must stay
    // declared above it.
    const std::filesystem::path ini = dir / "Update.ini";
};

TEST_F(UpdaterSettingsTest, EverySectionIsReadAndAMissingFileReadsAsTheDefaults)
{
    // The file is written as raw bytes: \xE3 is "ã" in a single-byte Latin encoding, and the user
    // is expected back below as ordinary source text. The escape ends there only because "o" is
    // not a hexadecimal digit. Servidor is given different values in its two sections so that the
    // check can tell which one was read.
    writeFile(ini,
        "[Servidores]\r\nServidor1=http://127.0.0.1:8181/\r\n"
        "[ZUL_UPDATE]\r\nServidor=1\r\n"
        "[ZULweb_UPDATE]\r\nServidorProxy=proxy.local\r\nProxyPorta=3128\r\nProxyUser=jo\xE3o\r\n"
        "ProxyPassword=segredo\r\nServidor=0\r\n"
        "[Limites]\r\nDownloadMB=3\r\n"
        "[Banco]\r\nUsuario=OUTRO\r\nEsperaBloqueio=5\r\n"
        "[Assinatura]\r\nChave2=nao-e-chave\r\n");
    const UpdaterSettings read = UpdaterSettings::read(ini);
    // Servidor0 is absent from the file while Servidor1 is present, so the default applies to each
    // entry separately, not to the list as a whole.
    EXPECT_EQ(read.serverRoot(0), UpdaterSettings::kServidorPadrao0);
    EXPECT_EQ(read.serverRoot(1), "http://127.0.0.1:8181/");
    EXPECT_EQ(read.servidor, "1"); // from ZUL_UPDATE, not from where the window saves it
    EXPECT_EQ(read.proxy.host, "proxy.local");
    EXPECT_EQ(read.proxy.port, "3128");
    EXPECT_EQ(read.proxy.user, "joão");
    EXPECT_EQ(read.proxy.password, "segredo");
    // The key counts units of 1,048,576 bytes, so 3 becomes 3 << 20 = 3,145,728.
    EXPECT_EQ(read.limites.download.maxBytes, 3 << 20);
    EXPECT_EQ(read.banco.user, "OUTRO");
    EXPECT_EQ(read.banco.lockTimeout, 5);
    EXPECT_TRUE(read.assinatura.required()); // a value that is no key never turns the check off

    // Nothing creates nowhere.ini; reading it must give usable settings and not an error.
    const UpdaterSettings none = UpdaterSettings::read(dir / "nowhere.ini");
    const UpdaterSettings defaults;
    EXPECT_EQ(none.serverRoot(0), UpdaterSettings::kServidorPadrao0);
    EXPECT_EQ(none.serverRoot(1), UpdaterSettings::kServidorPadrao1);
    EXPECT_EQ(none.servidorIndex(), 0);
    EXPECT_EQ(none.proxy.host, "");
    EXPECT_EQ(none.proxy.password, "");
    EXPECT_EQ(none.limites.download.maxBytes, defaults.limites.download.maxBytes);
    EXPECT_EQ(none.banco.user, defaults.banco.user);
    // Written as a relation and not a fixed value, so it holds whether or not the build carries
    // keys: the signature is required exactly when there is at least one.
    EXPECT_EQ(none.assinatura.required(), !none.assinatura.keys.empty()); // only keys built in
}

TEST_F(UpdaterSettingsTest, ServerChoiceIsAWholeNumberOrAConversionError)
{
    struct Case {
        const char* stored;
        int index; // meaningless when error
        bool error;
    };
    // A sign is accepted, but the whole text has to be a number: "1x" fails on its tail, "+" has
    // no digits, and 99999999999 does not fit a 32-bit int, whose largest value is 2,147,483,647.
    // "7" and "-1" come back as they are, because servidorIndex does not check them against the
    // list.
    const Case cases[] = {
        { "0", 0, false },
        { "+1", 1, false },
        { "-1", -1, false },
        { "7", 7, false },
        { "abc", 0, true },
        { "1x", 0, true },
        { "+", 0, true },
        { "99999999999", 0, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        writeFile(ini, std::string("[ZUL_UPDATE]\r\nServidor=") + c.stored + "\r\n");
        // Stands outside the try block on purpose of the contract: a bad number must not stop the
        // file from loading, and the error comes only when servidorIndex converts the stored text.
        const UpdaterSettings read = UpdaterSettings::read(ini);
        if (!c.error) {
            EXPECT_EQ(read.servidorIndex(), c.index);
            continue;
        }
        try {
            read.servidorIndex();
            // Reached only when the call above returned normally; without it a missing error would
            // pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const zul::Error& error) {
            // The message quotes the stored text unchanged, for example: '1x' is not a valid
            // integer value.
            EXPECT_EQ(std::string(error.what()), std::string("'") + c.stored + "' is not a valid integer value");
        }
    }
}

// The entry the window selects at start and the server --plan plans against come from this one
// reading: "01" is entry 1 for both, a number outside the list selects none.
TEST_F(UpdaterSettingsTest, SelectedEntryIsTheWholeNumberWhenTheListHasIt)
{
    struct Case {
        const char* stored;
        std::optional<std::size_t> entry;
    };
    // The list has entries 0 and 1, so "2" is the first number past its end and "-1" the first
    // before its start.
    const Case cases[] = {
        { "0", 0 },
        { "1", 1 },
        { "01", 1 },
        { "+1", 1 },
        { "00", 0 },
        { "2", std::nullopt },
        { "-1", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        writeFile(ini,
            std::string("[Servidores]\r\nServidor1=http://segundo/\r\n[ZUL_UPDATE]\r\nServidor=") + c.stored + "\r\n");
        const UpdaterSettings read = UpdaterSettings::read(ini);
        // Optionals are compared, so "no entry" and entry 0 stay distinct: an empty result would
        // not satisfy the rows that expect 0.
        EXPECT_EQ(read.selectedEntry(), c.entry);
    }
    // Text that is no number is an error here too, unlike a number outside the list, which quietly
    // selects nothing.
    writeFile(ini, "[ZUL_UPDATE]\r\nServidor=abc\r\n");
    EXPECT_THROW(UpdaterSettings::read(ini).selectedEntry(), zul::Error);
}

TEST_F(UpdaterSettingsTest, WindowSaveReplacesItsKeysAndLeavesEverythingElse)
{
    // Holds a comment, the other Servidor and another section, all of which must survive the save
    // byte for byte.
    const std::string others = "; comentario\r\n[ZUL_UPDATE]\r\nServidor=1\r\n[Banco]\r\nSenha=x\r\n";
    writeFile(ini, others + "[ZULweb_UPDATE]\r\nProxyPassword=antiga\r\nServidor=1\r\n");

    // Without a protected password the stored one stays.
    UpdaterSettings::saveWindow(ini, { "proxy.local", "3128", "usuário", "ignored" }, std::nullopt, 0);
    // Keys already in the section keep their place, so ProxyPassword and Servidor come first and
    // the three new keys follow them. The password inside the proxy argument is not written; only
    // the separate optional one could replace "antiga". The user name goes back to the single-byte
    // encoding, "á" as \xE1.
    EXPECT_EQ(readFile(ini),
        others
            + "[ZULweb_UPDATE]\r\nProxyPassword=antiga\r\nServidor=0\r\nServidorProxy=proxy.local\r\n"
              "ProxyPorta=3128\r\nProxyUser=usu\xE1rio\r\n");

    // Now a password is given separately and wins over the empty one in the proxy argument, while
    // the empty host must overwrite the host saved before.
    UpdaterSettings::saveWindow(ini, { "", "", "", "" }, std::string("nova"), -1);
    const UpdaterSettings read = UpdaterSettings::read(ini);
    EXPECT_EQ(read.proxy.password, "nova");
    EXPECT_EQ(read.proxy.host, "");
    EXPECT_EQ(read.servidor, "1");
    // The saved choice has to be fetched through IniFile, because read() takes servidor from
    // ZUL_UPDATE, which still says 1.
    EXPECT_EQ(zul::IniFile(ini).readString("ZULweb_UPDATE", "Servidor", ""), "-1");
}

// Every key declared in common/UpdateIni.h reaches its setting, and a missing one reads as the
// default its declaration (and so the admin's guide) gives. A declared key without a row fails.
TEST_F(UpdaterSettingsTest, EveryDeclaredKeyReachesItsSettingAndDefaultsAsDeclared)
{
    namespace keys = zul::updateini;
    using Field = std::function<std::string(const UpdaterSettings&)>;
    const auto number = [](auto value) { return std::to_string(value); };
    const auto unreadable = [](const UpdaterSettings& s) {
        return s.assinatura.unreadable.empty() ? std::string() : s.assinatura.unreadable.front();
    };
    struct Case {
        // A reference and not a copy, because coverage is tracked by the address of the declared
        // key.
        const keys::Key& key;
        std::string line; // the key and a value other than its default
        std::string expected; // the setting read back, as text
        Field field;
    };
    const Case cases[] = {
        { keys::kServidorProxy, "ServidorProxy=proxy.local", "proxy.local",
            [](const auto& s) { return s.proxy.host; } },
        { keys::kProxyPorta, "ProxyPorta=3128", "3128", [](const auto& s) { return s.proxy.port; } },
        { keys::kProxyUser, "ProxyUser=ana", "ana", [](const auto& s) { return s.proxy.user; } },
        { keys::kProxyPassword, "ProxyPassword=segredo", "segredo", [](const auto& s) { return s.proxy.password; } },
        { keys::kServidor, "Servidor=1", "1", [](const auto& s) { return s.servidor; } },
        { keys::kServidor0, "Servidor0=http://a/", "http://a/", [](const auto& s) { return s.serverRoot(0); } },
        { keys::kServidor1, "Servidor1=http://b/", "http://b/", [](const auto& s) { return s.serverRoot(1); } },
        { keys::kCertificadoCA, "CertificadoCA=/etc/ca.pem", "/etc/ca.pem",
            [](const auto& s) { return s.certificadoCA; } },
        { keys::kDownloadCondicional, "DownloadCondicional=1", "1",
            [](const auto& s) { return std::string(s.condicional.on ? "1" : "0"); } },
        { keys::kDownloadCompletoDias, "DownloadCompletoDias=3650", "3650",
            [&](const auto& s) { return number(s.condicional.fullEveryDays); } },
        // The last of the family: the reader reads as many as declared.
        { keys::kChave, "Chave9=nao-e-chave", "Chave9=nao-e-chave", unreadable },
        { keys::kVerificar, "Verificar=0", "0",
            [](const auto& s) { return std::string(s.assinatura.offOnPurpose ? "0" : ""); } },
        { keys::kUsuario, "Usuario=OUTRO", "OUTRO", [](const auto& s) { return s.banco.user; } },
        { keys::kSenha, "Senha=outra", "outra", [](const auto& s) { return s.banco.password; } },
        { keys::kBibliotecaCliente, "BibliotecaCliente=libfb.so", "libfb.so",
            [](const auto& s) { return s.banco.clientLibrary; } },
        { keys::kEsperaBloqueio, "EsperaBloqueio=604800", "604800",
            [&](const auto& s) { return number(s.banco.lockTimeout); } },
        { keys::kEnviar, "Enviar=0", "0", [](const auto& s) { return std::string(s.relatorio.enviar ? "1" : "0"); } },
        { keys::kIdentificacao, "Identificacao= Loja 12 ", "Loja 12",
            [](const auto& s) { return s.relatorio.identificacao; } },
        // A decimal comma, as a Brazilian admin writes it.
        { keys::kCautela, "Cautela=0,25", "0.25",
            [](const auto& s) {
                // A stream prints 0.25 as "0.25", where std::to_string would give "0.250000" and
                // miss the expected text.
                std::ostringstream text;
                text << s.etapas.caution;
                return text.str();
            } },
        { keys::kGrupo, "Grupo=Primeiro", "primeiro",
            [](const auto& s) {
                using Group = zul::RolloutSettings::Group;
                // A group that is neither First nor Last reads as empty text, so the unset state
                // can be compared with the declared default as well.
                return std::string(s.etapas.group == Group::First ? "primeiro"
                        : s.etapas.group == Group::Last           ? "ultimo"
                                                                  : "");
            } },
        { keys::kCopiaModo, "Modo= GBAK ", "gbak",
            [](const auto& s) {
                // modo is optional and is tested before it is dereferenced; unset gives empty
                // text, which is distinct from "nenhum", an explicit choice of no copy mode.
                return !s.copia.modo                          ? std::string()
                    : *s.copia.modo == zul::CopyMode::Gbak    ? std::string("gbak")
                    : *s.copia.modo == zul::CopyMode::Nbackup ? std::string("nbackup")
                                                              : std::string("nenhum");
            } },
        { keys::kCopiaPasta, "Pasta=/srv/copias", "/srv/copias", [](const auto& s) { return s.copia.pasta; } },
        { keys::kCopiaManter, "Manter=0", "0", [&](const auto& s) { return number(s.copia.manter); } },
        { keys::kCopiaObrigatoria, "Obrigatoria=1", "1",
            [](const auto& s) { return std::string(s.copia.obrigatoria ? "1" : "0"); } },
        { keys::kCopiaUsuario, "Usuario=SYSDBA", "SYSDBA", [](const auto& s) { return s.copia.usuario; } },
        { keys::kCopiaSenha, "Senha=outra", "outra", [](const auto& s) { return s.copia.senha; } },
    };
    std::set<const keys::Key*> covered;
    const UpdaterSettings none = UpdaterSettings::read(dir / "nowhere.ini");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        covered.insert(&c.key);
        // The section comes from the declaration, while the key name is spelled out in the row.
        // Usuario, Senha and Servidor each occur in more than one section, so the section decides
        // which setting is reached.
        writeFile(ini, std::string("[") + c.key.section + "]\r\n" + c.line + "\r\n");
        EXPECT_EQ(c.field(UpdaterSettings::read(ini)), c.expected);
        // The same accessor runs on the settings read without a file, so a default that differs
        // between declaration and reader fails on this row.
        EXPECT_EQ(c.field(none), c.key.defaultValue);
    }
    for (const keys::Key* key : keys::kAll) {
        // [ZULweb_UPDATE] Servidor is only written (WindowSaveReplacesItsKeysAndLeavesEverythingElse).
        if (key != &keys::kServidorSalvo) {
            // The set holds addresses, so the count is 1 or 0, and a key with the same name in
            // another section does not count as covered.
            EXPECT_EQ(covered.count(key), 1u) << key->section << " " << key->name << " has no row here";
        }
    }
}

// CertificadoCA names the file relative to the program folder unless it is a whole path.
TEST_F(UpdaterSettingsTest, CaFileIsTakenFromTheProgramFolder)
{
#if defined(_WIN32)
    const std::string whole = "C:\\zul\\ca.pem"; // a whole path names its drive there
#else
    const std::string whole = "/etc/zul/ca.pem";
#endif
    // An empty value stays empty and does not turn into the folder itself. The padded row shows
    // that blanks are removed before the path is judged whole; otherwise the folder would be put
    // in front of it.
    const struct {
        std::string value;
        std::string file;
    } cases[] = {
        { "", "" },
        { "Files/ca.pem", "/opt/zul/Files/ca.pem" },
        { " " + whole + " ", whole },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        writeFile(ini, "[Servidores]\r\nCertificadoCA=" + c.value + "\r\n");
        EXPECT_EQ(UpdaterSettings::read(ini).caFile("/opt/zul/"), c.file);
    }
}

// The conditional download is on only for 1; DownloadCompletoDias is a positive whole number of days.
TEST_F(UpdaterSettingsTest, ConditionalDownloadIsOffUnlessSetToOne)
{
    // The two keys are read independently: in the last row the switch is on although -2 is
    // refused. Both 0 and -2 fall back to 7 days, and blanks around the 1 do not matter.
    const struct {
        std::string lines;
        bool on;
        int days;
    } cases[] = {
        { "", false, 7 },
        { "DownloadCondicional=1\r\nDownloadCompletoDias=30\r\n", true, 30 },
        { "DownloadCondicional=sim\r\nDownloadCompletoDias=0\r\n", false, 7 },
        { "DownloadCondicional= 1 \r\nDownloadCompletoDias=-2\r\n", true, 7 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        writeFile(ini, "[Servidores]\r\n" + c.lines);
        const UpdaterSettings read = UpdaterSettings::read(ini);
        EXPECT_EQ(read.condicional.on, c.on);
        EXPECT_EQ(read.condicional.fullEveryDays, c.days);
    }
}

// The run's second root is the list's other entry only where the site configured it: a site that
// named a root of its own alone is never sent to a built-in one, and one root named twice is one.
TEST_F(UpdaterSettingsTest, OtherRootIsTheOtherEntryTheSiteConfigured)
{
    const std::string builtIn0 = UpdaterSettings::kServidorPadrao0;
    const std::string builtIn1 = UpdaterSettings::kServidorPadrao1;
    const struct {
        const char* servidores;
        std::string other0, other1; // otherRoot(0), otherRoot(1)
    } cases[] = {
        { "", builtIn1, builtIn0 },
        { "Servidor0=http://a/\r\nServidor1=https://b/\r\n", "https://b/", "http://a/" },
        { "Servidor0=http://a/\r\n", "", "http://a/" },
        { "Servidor1=https://b/\r\n", "https://b/", "" },
        { "Servidor0=http://a/\r\nServidor1=http://a/\r\n", "", "" },
        { "Servidor0=\r\nServidor1=\r\n", builtIn1, builtIn0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.servidores);
        writeFile(ini, std::string("[Servidores]\r\n") + c.servidores);
        const UpdaterSettings read = UpdaterSettings::read(ini);
        EXPECT_EQ(read.otherRoot(0), c.other0);
        EXPECT_EQ(read.otherRoot(1), c.other1);
    }
}

} // namespace
