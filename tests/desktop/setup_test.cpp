/*
 * Tests the shell setup code. It checks where the browser entries go in the application menu, and
 * checks the generated context: its configuration, its start scripts and the single ACL grant it
 * builds.
 */
#include "setup.h"

#include <gtest/gtest.h>

#include "framework/application/acl.h"
#include "generated_context.h"

// The separator goes at index 1 and the item at index 2, and every earlier entry from index 1 on
// moves down by two places.
TEST(BrowserMenuItems, GoRightAfterTheFirstEntry) {
    auto menu = framework::default_menu("Mirel");
    auto& app_menu = menu.entries.front();
    auto before = app_menu.items;
    auto item = framework::menu_item("browser", "Open in Browser\u2026", true, "CmdOrCtrl+Shift+B");
    ASSERT_TRUE(insert_browser_menu_items(app_menu, framework::separator(), item));
    ASSERT_EQ(app_menu.items.size(), before.size() + 2);
    EXPECT_EQ(app_menu.items[0].text, before[0].text);
    EXPECT_EQ(app_menu.items[1].predefined, framework::Predefined::Separator);
    EXPECT_EQ(app_menu.items[2].id, "browser");
    EXPECT_EQ(app_menu.items[2].text, "Open in Browser\u2026");
    // The text is 18 bytes: the 15 ASCII characters of "Open in Browser" plus 3 UTF-8 bytes for
    // the ellipsis.
    EXPECT_EQ(app_menu.items[2].text.size(), 18u);
    // The "CmdOrCtrl+Shift+B" accelerator is stored in the "<Control><Shift>b" form.
    EXPECT_EQ(app_menu.items[2].accelerator, "<Control><Shift>b");
    for (std::size_t i = 1; i < before.size(); ++i)
        EXPECT_EQ(app_menu.items[i + 2].text, before[i].text);
}

// Insertion stops at the first index that does not exist. With no items, index 1 fails, so no lone
// separator is left behind.
TEST(BrowserMenuItems, StopAtTheFirstFailedInsertion) {
    auto empty = framework::submenu("Empty", {});
    auto item = framework::menu_item("browser", "Open in Browser\u2026", true, "");
    EXPECT_FALSE(insert_browser_menu_items(empty, framework::separator(), item));
    EXPECT_TRUE(empty.items.empty());

    auto one = framework::submenu("One", {framework::menu_item("a", "A", true, "")});
    // Index 1 fits, index 2 does too after it: both land.
    EXPECT_TRUE(insert_browser_menu_items(one, framework::separator(), item));
    // One original item, plus the separator and the browser item.
    EXPECT_EQ(one.items.size(), 3u);
}

TEST(GeneratedContext, GrantsConnectToBuiltInPagesInMainOnly) {
    framework::EmbeddedAssets assets{};
    framework::RgbaImage icon{};
    auto context = build_generated_context(assets, icon);
    EXPECT_EQ(context.config.identifier, "com.mirel.desktop");
    EXPECT_EQ(context.config.product_name, "Mirel");
    // Pins the length of the policy text, so any edit to it fails this test.
    EXPECT_EQ(context.config.content_security_policy.size(), 110u);
    EXPECT_EQ(context.config.capabilities, std::vector<std::string>{"splash"});
    ASSERT_EQ(context.page_start_scripts.size(), 2u);
    EXPECT_NE(context.page_start_scripts[0].find("__SHELL__"), std::string::npos);
    EXPECT_NE(context.page_start_scripts[1].find("plugin:global-shortcut|"), std::string::npos);
    // Only one command has an allowed entry; the checks below show that it is "connect", for local
    // calls from "main".
    ASSERT_EQ(context.acl.allowed.size(), 1u);
    EXPECT_TRUE(context.acl.denied.empty());
    EXPECT_TRUE(context.acl.app_manifest);
    using framework::CallOrigin;
    // check_call returns a refusal, so false here means the call is allowed.
    EXPECT_FALSE(framework::check_call(context.acl, "connect", CallOrigin::Local, "main", true));
    EXPECT_TRUE(framework::check_call(context.acl, "connect", CallOrigin::Remote, "main", true));
    EXPECT_TRUE(framework::check_call(context.acl, "connect", CallOrigin::Local, "quick", true));
    EXPECT_TRUE(framework::check_call(context.acl, "connect", CallOrigin::Local, "main2", true));
    // Plugin calls from "main" are refused, because only "connect" is granted.
    EXPECT_TRUE(framework::check_call(context.acl, "plugin:global-shortcut|register",
                                      CallOrigin::Local, "main", false));
    EXPECT_TRUE(
        framework::check_call(context.acl, "plugin:window|show", CallOrigin::Local, "main", false));
}
