/*
 * Checks that `parse_origin` accepts an https origin or a loopback http origin, with an optional
 * port and an optional trailing slash that is dropped. It refuses paths, queries, user info, empty
 * or out-of-range ports, other schemes, bare hosts and non-loopback http with
 * `kInvalidOriginText`. Empty text is reported separately as `kNotConfiguredText`. A second test
 * shows the catalogue and update origins read from their environment variables and the endpoint
 * URLs built from them.
 */
#include "online/endpoints.h"

#include "tests/core/network/network_test_env.h"

#include <gtest/gtest.h>

namespace plexo::online {
namespace {

TEST(EndpointsTest, OriginsAreHttpsOrLoopbackHttpWithoutAPath) {
    struct Case {
        const char* text;
        // A null origin marks a text that must be refused; for those only the error text is
        // compared.
        const char* origin;  // nullptr: refused
    };
    const Case cases[] = {
        {"https://mods.example.org", "https://mods.example.org"},
        {"https://mods.example.org/", "https://mods.example.org"},
        {"https://mods.example.org:8443", "https://mods.example.org:8443"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://localhost:1", "http://localhost:1"},
        {"http://[::1]:8080", "http://[::1]:8080"},
        {"http://127.1.2.3", "http://127.1.2.3"},
        {"http://mods.example.org", nullptr},  // plain http leaves the machine
        {"http://127.0.0.1.example.org", nullptr},
        {"http://128.0.0.1", nullptr},
        {"https://mods.example.org/mods", nullptr},
        {"https://mods.example.org?x=1", nullptr},
        {"https://user@mods.example.org", nullptr},
        {"https://mods.example.org:", nullptr},
        {"https://mods.example.org:99999", nullptr},
        {"https://", nullptr},
        {"ftp://mods.example.org", nullptr},
        {"mods.example.org", nullptr},
        {"https://[2001:db8::1]", nullptr},
    };
    for (const Case& c : cases) {
        const ServiceOrigin origin = parse_origin(c.text);
        if (c.origin != nullptr) {
            EXPECT_TRUE(origin.ok()) << c.text;
            EXPECT_EQ(origin.origin, c.origin) << c.text;
        } else {
            EXPECT_EQ(origin.error, kInvalidOriginText) << c.text;
        }
    }
    // Empty text is "not configured", not "invalid".
    EXPECT_EQ(parse_origin("").error, kNotConfiguredText);
}

// Each case sits in its own braces, so its `ScopedEnv` ends before the next one begins.
TEST(EndpointsTest, TheEnvironmentOverridesTheBuiltInOrigin) {
    {
        plexo::testing::ScopedEnv env(std::string(kCatalogueOriginVariable), "http://127.0.0.1:9");
        const ServiceOrigin origin = catalogue_origin();
        // The catalogue API is `/mods/api.php` under the origin, and the base for relative links
        // is `/mods/`.
        EXPECT_EQ(catalogue_endpoint(origin), "http://127.0.0.1:9/mods/api.php");
        EXPECT_EQ(catalogue_base(origin), "http://127.0.0.1:9/mods/");
    }
    {
        plexo::testing::ScopedEnv env(std::string(kUpdateOriginVariable), "https://up.example.org/");
        // The trailing slash of the variable is dropped before `/api/submit.php` is appended.
        EXPECT_EQ(update_endpoint(update_origin()), "https://up.example.org/api/submit.php");
    }
    {
        plexo::testing::ScopedEnv env(std::string(kUpdateOriginVariable), "http://up.example.org");
        EXPECT_EQ(update_origin().error, kInvalidOriginText);
    }
    {
        plexo::testing::ScopedEnv env(std::string(kUpdateOriginVariable), "");
        // An empty variable yields the not-configured error rather than a usable origin.
        EXPECT_EQ(update_origin().error, kNotConfiguredText);
    }
}

}  // namespace
}  // namespace plexo::online
