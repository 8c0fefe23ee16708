/*
 * Decides whether a page's command call may run: check_call answers nullopt to allow or a refusal
 * message, and allows only when one of the command's grants has the call's origin and a window or
 * webview pattern that label_matches accepts.
 */
#include "application/acl.h"

namespace framework {

// Only '*' is special and matches any run of characters; on a mismatch the last star absorbs one
// more label character and matching resumes after it. For pattern "a*c" and label "abc", 'a'
// matches, the star marks l = 1, 'c' fails against 'b', so l becomes 2 and 'c' matches.
bool label_matches(std::string_view pattern, std::string_view label) {
    // Iterative glob match with backtracking over the last star.
    std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            l = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

namespace {

bool grant_matches(const Grant& grant, CallOrigin origin, std::string_view label) {
    if (grant.context != origin) return false;
    for (const auto& pattern : grant.windows)
        if (label_matches(pattern, label)) return true;
    for (const auto& pattern : grant.webviews)
        if (label_matches(pattern, label)) return true;
    return false;
}

}  // namespace

// App commands need no grant when the ACL has no app manifest; for every other call a denial wins
// over any grant, and an unlisted command is refused.
std::optional<std::string> check_call(const Acl& acl, std::string_view command, CallOrigin origin,
                                      std::string_view window_label, bool app_command) {
    if (app_command && !acl.app_manifest) return std::nullopt;
    std::string refusal = "Command " + std::string(command) + " not allowed by ACL";
    std::string name(command);
    if (acl.denied.count(name)) return refusal;
    auto allowed = acl.allowed.find(name);
    if (allowed == acl.allowed.end()) return refusal;
    for (const auto& grant : allowed->second)
        if (grant_matches(grant, origin, window_label)) return std::nullopt;
    return refusal;
}

}  // namespace framework
