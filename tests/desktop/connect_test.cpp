#include "connect.h"

#include <gtest/gtest.h>

TEST(PageScripts, BootstrapAndFailure) {
    EXPECT_EQ(bootstrap_script("0a.f9"),
              "window.__mirelBootstrap && window.__mirelBootstrap(\"0a.f9\")");
    EXPECT_EQ(bootstrap_failed_script("Mirel sent an unreadable answer."),
              "window.__mirelBootstrapFailed && "
              "window.__mirelBootstrapFailed(\"Mirel sent an unreadable answer.\")");
    EXPECT_EQ(bootstrap_failed_script("a \"quoted\" <b>\nline"),
              "window.__mirelBootstrapFailed && "
              "window.__mirelBootstrapFailed(\"a \\\"quoted\\\" \\u003cb>\\u000aline\")");
}
