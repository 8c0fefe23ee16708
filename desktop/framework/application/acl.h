// The permission check of page-to-native calls: resolved grants by command name, each grant
// tied to where the calling page comes from and to window label patterns.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

// Where a calling page comes from: the built-in pages' origin (local) or anywhere else.
enum class CallOrigin { Local, Remote };

struct Grant {
    CallOrigin context = CallOrigin::Local;
    std::vector<std::string> windows;  // label patterns; "*" matches any run of characters
    std::vector<std::string>
        webviews;  // web-view label patterns (a web view's label is its window's)
};

struct Acl {
    std::map<std::string, std::vector<Grant>> allowed;  // command name -> grants
    std::map<std::string, std::vector<Grant>> denied;   // command name -> grants
    // The application declares permissions of its own: its commands are checked like the
    // framework's. Without it, application commands pass unchecked.
    bool app_manifest = false;
};

// True when the label matches the pattern ("*" matches any run, everything else itself).
bool label_matches(std::string_view pattern, std::string_view label);

// Checks one call. `app_command` is true for commands of the application's command table,
// false for the framework's and its plugins'. Returns the refusal message, or nothing when
// the call may go on.
std::optional<std::string> check_call(const Acl& acl, std::string_view command, CallOrigin origin,
                                      std::string_view window_label, bool app_command);

}  // namespace framework
