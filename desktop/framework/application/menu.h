// The application menu bar as data: submenus, items with ids and accelerators, separators
// and the framework's predefined items. Install it with AppHandle::set_menu.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "application/result.h"

namespace framework {

enum class Predefined { None, Separator, Hide, Quit, Cut, Copy, Paste, SelectAll };

struct MenuEntry {
    enum class Kind { Item, Predefined, Submenu };
    Kind kind = Kind::Item;
    std::string id;  // items: the id that menu events carry
    std::string text;
    bool enabled = true;
    std::string accelerator;  // GTK form ("<Control><Shift>b"), empty when none
    Predefined predefined = Predefined::None;
    std::vector<MenuEntry> items;  // submenus

    bool is_submenu() const { return kind == Kind::Submenu; }
};

struct Menu {
    std::vector<MenuEntry> entries;  // top level: normally submenus
};

struct MenuEvent {
    std::string id;
};

// Reads accelerator text such as "CmdOrCtrl+Shift+B" or "Alt+F4" into the GTK form;
// empty when it cannot be read.
std::string parse_accelerator(const std::string& text);

// A new item. An accelerator that cannot be read leaves the item without one.
MenuEntry menu_item(std::string id, std::string text, bool enabled, const std::string& accelerator);
MenuEntry separator();
MenuEntry predefined(Predefined which, std::string text = "");
MenuEntry submenu(std::string text, std::vector<MenuEntry> items);

// Inserts `entry` at `index` of a submenu (later entries move down).
Status insert_into_submenu(MenuEntry& menu, MenuEntry entry, std::size_t index);

// The framework's standard menu bar: the application submenu (named for the product) first.
Menu default_menu(const std::string& product_name);

}  // namespace framework
