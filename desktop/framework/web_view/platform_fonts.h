// The platform's own names for its interface font, as pages write them at the head of a font
// stack ("-apple-system", "BlinkMacSystemFont").
#pragma once

#include <string>

namespace framework {

// The fontconfig configuration that includes `included` (the configuration that would be in
// force without it) and answers each of the platform's interface font names with the font that
// fontconfig picks for a family it does not have, the system's sans-serif, under the name asked
// for: the engine then takes that name's first lookup, as the platform's own engine does,
// instead of refusing it for every size and weight a page uses and trying the rest of the stack.
std::string platform_fonts_config(const std::string& included);

// Writes that configuration into `directory` (made, private, when missing) under a name drawn
// from its content, and points FONTCONFIG_FILE at it, so that this process and the engine
// processes it starts read it. A file already there is kept only when it holds exactly that
// configuration; anything else there is replaced whole. The configuration included is the one
// FONTCONFIG_FILE named, or fontconfig's own. Call before the toolkit starts, while no other
// thread reads the environment. Returns false, leaving the environment as it was, when the
// file cannot be had, the configuration in force cannot be named in it, or another account
// could change it: `directory` must be this account's and writable by no other, in a folder
// where no other account can put another folder in its place.
bool answer_platform_font_names(const std::string& directory);

}  // namespace framework
