// Which stored cookies go back with a request.
#include "updater/download/CookieJar.h"

#include <gtest/gtest.h>

namespace zul {
namespace {

// A fixed clock keeps the results repeatable. It lies after the 2020 and before the 2100 expiry
// dates used below.
const std::time_t kNow = 1700000000;

TEST(CookieJarTest, CookiesMatchByHostPathAndExpiry)
{
    // The set fields describe the response that brings the cookie, host and path the later
    // request. The expected header text is empty when nothing is to be sent.
    struct Case {
        const char* name;
        std::string setCookie;
        std::string setHost;
        std::string setPath;
        std::string host;
        std::string path;
        std::string expected;
    };
    // Without a Path attribute the cookie takes the directory of setPath: /web/ZUL/ZUL.xml gives
    // /web/ZUL, which covers FB_ZUL.ZIP there but not /other. An empty result does not tell a
    // refused cookie from a stored one that did not match.
    const Case cases[] = {
        { "same host", "a=1", "dl.example.com", "/web/x", "dl.example.com", "/web/y", "a=1" },
        { "host only: not to a sub-domain", "a=1", "example.com", "/", "dl.example.com", "/", "" },
        { "host in another case", "a=1", "DL.example.com", "/", "dl.EXAMPLE.com", "/", "a=1" },
        { "domain covers sub-domains", "a=1; Domain=.example.com", "dl.example.com", "/", "www.example.com", "/",
            "a=1" },
        { "domain of another site refused", "a=1; Domain=other.com", "dl.example.com", "/", "other.com", "/", "" },
        { "no partial label match", "a=1; Domain=example.com", "example.com", "/", "badexample.com", "/", "" },
        { "default path is the directory", "a=1", "h", "/web/ZUL/ZUL.xml", "h", "/other", "" },
        { "default path covers its files", "a=1", "h", "/web/ZUL/ZUL.xml", "h", "/web/ZUL/FB_ZUL.ZIP", "a=1" },
        { "path is a prefix at a slash only", "a=1; Path=/web", "h", "/", "h", "/website", "" },
        { "path below", "a=1; Path=/web", "h", "/", "h", "/web/ZUL", "a=1" },
        { "expired", "a=1; Expires=Wed, 01 Jan 2020 00:00:00 GMT", "h", "/", "h", "/", "" },
        { "expires later", "a=1; Expires=Fri, 01 Jan 2100 00:00:00 GMT", "h", "/", "h", "/", "a=1" },
        { "max-age wins over expires", "a=1; Max-Age=60; Expires=Wed, 01 Jan 2020 00:00:00 GMT", "h", "/", "h", "/",
            "a=1" },
        { "max-age zero", "a=1; Max-Age=0", "h", "/", "h", "/", "" },
        { "secure not over http", "a=1; Secure", "h", "/", "h", "/", "" },
        { "attributes in any case, value kept", "a=x=y; PATH=/; httponly", "h", "/q", "h", "/", "a=x=y" },
        { "no name", "=1", "h", "/", "h", "/", "" },
        { "no equals sign", "junk", "h", "/", "h", "/", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CookieJar jar;
        jar.store(c.setCookie, c.setHost, c.setPath, kNow);
        // The false marks a request that is not secure, which is why the Secure cookie is held
        // back.
        EXPECT_EQ(jar.header(c.host, c.path, false, kNow), c.expected);
    }
}

TEST(CookieJarTest, ReplacingDeletingAndOrder)
{
    CookieJar jar;
    jar.store("a=1; Path=/", "h", "/", kNow);
    jar.store("b=2; Path=/web/ZUL", "h", "/", kNow);
    jar.store("c=3; Path=/web", "h", "/", kNow);
    // Longer paths come first whatever the order of storing: /web/ZUL, then /web, then /.
    EXPECT_EQ(jar.header("h", "/web/ZUL/x", false, kNow), "b=2; c=3; a=1");

    jar.store("a=9; Path=/", "h", "/", kNow); // same name, domain and path: replaced in place
    EXPECT_EQ(jar.header("h", "/", false, kNow), "a=9");

    // Max-Age=0 removes the stored cookie, and the new value is not sent. b and c do not show up
    // below because their paths do not cover /.
    jar.store("a=gone; Path=/; Max-Age=0", "h", "/", kNow);
    EXPECT_EQ(jar.header("h", "/", false, kNow), "");

    jar.store("t=1; Max-Age=10", "h", "/", kNow);
    // Max-Age counts from the time given to store, so the cookie is sent 5 seconds into its 10 and
    // no longer after 11.
    EXPECT_EQ(jar.header("h", "/", false, kNow + 5), "t=1");
    EXPECT_EQ(jar.header("h", "/", false, kNow + 11), "");
}

} // namespace
} // namespace zul
