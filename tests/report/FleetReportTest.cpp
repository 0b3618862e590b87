// The report's query string: what the updater writes is what zulpack frota reads back.

#include <gtest/gtest.h>

#include "updater/report/FleetReport.h"

namespace fleet = zul::fleet;

namespace {

TEST(FleetReportQuery, EncodedFieldsDecodeToThemselves)
{
    const fleet::Fields fields { { "formato", "1" }, { "termino", "concluída" },
        { "identificacao", "Loja 7 & filial=2" }, { "raiz", "https://atualiza.example:8443/zul/" }, { "script", "" },
        { "cliente", "LI-V3.0.11 Firebird 3.0" } };
    const std::string query = fleet::encodeQuery(fields);
    EXPECT_EQ(query.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%=&"),
        std::string::npos)
        << query;
    EXPECT_NE(query.find("termino=conclu%C3%ADda"), std::string::npos) << query;
    const auto decoded = fleet::decodeQuery(query);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, fields);
}

TEST(FleetReportQuery, MalformedQueriesAreRefused)
{
    struct Case {
        const char* query;
        const char* why;
    };
    const Case cases[] = {
        { "formato=1&instalacao", "a field without =" },
        { "formato=1&formato=2", "a name given twice" },
        { "formato=%4", "an escape cut short" },
        { "formato=%G1", "an escape that is no hex" },
        { "=1", "an empty name" },
    };
    for (const Case& c : cases)
        EXPECT_FALSE(fleet::decodeQuery(c.query)) << c.why << ": " << c.query;
    const auto plus = fleet::decodeQuery("identificacao=Loja+7");
    ASSERT_TRUE(plus);
    EXPECT_EQ(plus->front().second, "Loja 7");
}

} // namespace
