/*
 * Turns menu descriptions into MenuEntry data and turns accelerator text into GTK accelerator
 * strings. parse_accelerator splits the text on '+', maps modifier words to GTK modifier tags,
 * takes one key part that key_name maps to a GTK key name, and then checks the result with
 * gtk_accelerator_parse. The builder functions each set an entry's kind and its fields. menu_item
 * passes its accelerator through parse_accelerator, so text that cannot be read leaves the item
 * without a shortcut. insert_into_submenu edits a submenu after it is built, and default_menu puts
 * the standard bar together from the builders.
 */
#include "application/menu.h"

#include <gtk/gtk.h>

#include <sstream>

namespace framework {

namespace {

std::string lower(std::string text) {
    // g_ascii_tolower changes only ASCII letters and ignores the locale, so other bytes pass
    // through unchanged.
    for (char& c : text) c = static_cast<char>(g_ascii_tolower(c));
    return text;
}

// The GTK name of the key part of an accelerator, or empty.
std::string key_name(const std::string& key) {
    // A single letter or digit is its own GTK name once lower-cased, so "B" becomes "b". Single
    // punctuation characters go on to the table below.
    if (key.size() == 1 && g_ascii_isalnum(key[0])) return lower(key);
    // The table is keyed by lower-cased text and matched exactly. Several spellings can map to one
    // GTK name, as "esc" and "escape" do.
    static const std::pair<const char*, const char*> kNamed[] = {
        {"space", "space"},
        {"enter", "Return"},
        {"return", "Return"},
        {"tab", "Tab"},
        {"escape", "Escape"},
        {"esc", "Escape"},
        {"backspace", "BackSpace"},
        {"delete", "Delete"},
        {"home", "Home"},
        {"end", "End"},
        {"pageup", "Page_Up"},
        {"pagedown", "Page_Down"},
        {"up", "Up"},
        {"down", "Down"},
        {"left", "Left"},
        {"right", "Right"},
        {",", "comma"},
        {".", "period"},
        {"/", "slash"},
        {"-", "minus"},
        {"=", "equal"},
        {";", "semicolon"},
    };
    std::string name = lower(key);
    for (const auto& [text, gtk] : kNamed)
        if (name == text) return gtk;
    // These are function keys "f1" to "f24". atoi reads the digits after the 'f', so "f25" gives
    // 25, which is out of range, and "fx" gives 0; both end up empty.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
        int number = std::atoi(name.c_str() + 1);
        if (number >= 1 && number <= 24) return "F" + std::to_string(number);
    }
    // An empty name tells parse_accelerator that the key is unknown.
    return "";
}

}  // namespace

std::string parse_accelerator(const std::string& text) {
    std::string modifiers, key;
    std::stringstream parts(text);
    std::string part;
    // Modifier words are matched without regard to case, and a repeated modifier is appended
    // again. A '+' key cannot be written because '+' is the separator.
    while (std::getline(parts, part, '+')) {
        std::string word = lower(part);
        if (word == "cmdorctrl" || word == "commandorcontrol" || word == "ctrl" ||
            word == "control")
            modifiers += "<Control>";
        else if (word == "shift")
            modifiers += "<Shift>";
        else if (word == "alt" || word == "option")
            modifiers += "<Alt>";
        else if (word == "super" || word == "cmd" || word == "command" || word == "meta")
            modifiers += "<Super>";
        else if (key.empty() && !part.empty())
            key = part;
        else
            return "";
    }
    std::string name = key_name(key);
    // This covers text with no key part, such as "Ctrl" alone, and keys that key_name does not
    // know.
    if (name.empty()) return "";
    std::string accelerator = modifiers + name;
    guint keyval = 0;
    GdkModifierType mods{};
    // GTK has the last word: a keyval of 0 means it rejected the string. For example,
    // "CmdOrCtrl+Shift+B" gives "<Control><Shift>b".
    gtk_accelerator_parse(accelerator.c_str(), &keyval, &mods);
    return keyval == 0 ? "" : accelerator;
}

MenuEntry menu_item(std::string id, std::string text, bool enabled,
                    const std::string& accelerator) {
    MenuEntry entry;
    entry.kind = MenuEntry::Kind::Item;
    entry.id = std::move(id);
    entry.text = std::move(text);
    entry.enabled = enabled;
    // An unreadable accelerator is stored as empty, and the item is still created.
    entry.accelerator = parse_accelerator(accelerator);
    return entry;
}

// A separator is a Predefined entry of kind Separator. The menu bar code starts a new section at
// each one.
MenuEntry separator() {
    return predefined(Predefined::Separator);
}

// The text may be left empty, for example for a separator.
MenuEntry predefined(Predefined which, std::string text) {
    MenuEntry entry;
    entry.kind = MenuEntry::Kind::Predefined;
    entry.predefined = which;
    entry.text = std::move(text);
    return entry;
}

MenuEntry submenu(std::string text, std::vector<MenuEntry> items) {
    MenuEntry entry;
    entry.kind = MenuEntry::Kind::Submenu;
    entry.text = std::move(text);
    entry.items = std::move(items);
    return entry;
}

Status insert_into_submenu(MenuEntry& menu, MenuEntry entry, std::size_t index) {
    if (!menu.is_submenu()) return Error{"not a submenu"};
    // An index equal to the size appends the entry. An index past the end leaves the submenu
    // unchanged and returns an error.
    if (index > menu.items.size())
        return Error{"index " + std::to_string(index) + " is past the end of the submenu"};
    menu.items.insert(menu.items.begin() + static_cast<std::ptrdiff_t>(index), std::move(entry));
    return Status();
}

// The product submenu holds Hide, a separator and Quit. It is followed by an Edit submenu with
// Cut, Copy, Paste, a separator and Select All.
Menu default_menu(const std::string& product_name) {
    Menu menu;
    menu.entries.push_back(
        submenu(product_name, {
                                  predefined(Predefined::Hide, "Hide " + product_name),
                                  separator(),
                                  predefined(Predefined::Quit, "Quit " + product_name),
                              }));
    menu.entries.push_back(submenu("Edit", {
                                               predefined(Predefined::Cut, "Cut"),
                                               predefined(Predefined::Copy, "Copy"),
                                               predefined(Predefined::Paste, "Paste"),
                                               separator(),
                                               predefined(Predefined::SelectAll, "Select All"),
                                           }));
    return menu;
}

}  // namespace framework
