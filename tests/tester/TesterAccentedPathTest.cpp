// fbcheck opens a database whose folder has an accented name: its connection goes through the
// shared Firebird layer, which hands file names to the client in UTF-8.
#include "tester/ConnectionCheck.h"
#include "testkit/FirebirdTestEnv.h"
#include "testkit/TempDir.h"
#include "tests/tester/RecordingTesterView.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(TesterAccentedPath, OpensADatabaseUnderAnAccentedFolder)
{
    // A path no rule names: the administrator login, here the database's owner.
    zul::test::TestDatabase db("ÁREA DE TRABALHO/ZUL/DADOS/NADA.FDB");
    zul::test::TempDir dir;
    zul::test::writeFile(dir / "fbcheck.ini", "[Administrador]\r\nUsuario=DGJXSDT9\r\nSenha=wudo\r\n");

    zul::tester::ConnectionCheck test(dir / "fbcheck.ini", "pt_BR");
    RecordingTesterView view;
    test.run(db.locator(), dir / "testacon.ini", view);
    EXPECT_NE(std::find(view.events.begin(), view.events.end(), "OK"), view.events.end())
        << zul::test::readFile(dir / "testacon.ini");
}

} // namespace
