/*
 * Tests the menu helpers: accelerator strings are turned into GTK's notation, and items are
 * inserted into a submenu by index.
 */
#include "framework/application/menu.h"

#include <gtest/gtest.h>

TEST(Menu, ReadsAccelerators) {
    // The words CmdOrCtrl, Ctrl and Control all map to <Control>, and a single-letter key is
    // lower-cased. Text with no key, with two keys, with an unknown modifier or that is empty
    // gives an empty result.
    EXPECT_EQ(framework::parse_accelerator("CmdOrCtrl+Shift+B"), "<Control><Shift>b");
    EXPECT_EQ(framework::parse_accelerator("Alt+F4"), "<Alt>F4");
    EXPECT_EQ(framework::parse_accelerator("Super+Space"), "<Super>space");
    EXPECT_EQ(framework::parse_accelerator("Ctrl+Shift"), "");
    EXPECT_EQ(framework::parse_accelerator("Ctrl+B+C"), "");
    EXPECT_EQ(framework::parse_accelerator("Hyper+B"), "");
    EXPECT_EQ(framework::parse_accelerator(""), "");
    auto item = framework::menu_item("x", "X", true, "Nonsense+Q");
    // menu_item keeps an accelerator it cannot parse as an empty one rather than failing.
    EXPECT_EQ(item.accelerator, "");
}

TEST(Menu, InsertsIntoSubmenus) {
    auto menu = framework::default_menu("Probe");
    ASSERT_FALSE(menu.entries.empty());
    auto& first = menu.entries.front();
    ASSERT_TRUE(first.is_submenu());
    std::size_t before = first.items.size();
    EXPECT_TRUE(framework::insert_into_submenu(first, framework::menu_item("a", "A", true, ""), 1));
    EXPECT_EQ(first.items.size(), before + 1);
    EXPECT_EQ(first.items[1].id, "a");
    // The index may be at most the current item count; before+2 is past the end once one item has
    // been added, so the insert is refused.
    EXPECT_FALSE(framework::insert_into_submenu(first, framework::separator(), before + 2));
    auto item = framework::menu_item("b", "B", true, "");
    // Inserting into an item that is not a submenu is refused.
    EXPECT_FALSE(framework::insert_into_submenu(item, framework::separator(), 0));
}
