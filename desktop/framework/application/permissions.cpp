/*
 * Builds the framework's permission manifests and resolves capabilities into an Acl.
 * framework_manifests makes one "core:<area>" manifest per area, with an allow and a deny
 * permission for each command and a default set that allows them all. It also makes a "core"
 * manifest whose default set names each area's default, and a global-shortcut manifest with no
 * defaults. resolve_acl follows each permission name of each capability through default sets and
 * named sets. It records the capability's grant under each allowed or denied command.
 */
#include "application/permissions.h"

#include <functional>

#include "application/result.h"

namespace framework {

namespace {

struct Area {
    const char* name;
    std::vector<const char*> commands;
};

// Allow and deny permissions for each command of a plugin area; the commands are named as
// the channel names them, "plugin:<area>|<operation>".
PermissionManifest allow_deny_manifest(const std::string& name, const std::string& area,
                                       const std::vector<const char*>& commands,
                                       bool default_allows_all) {
    PermissionManifest manifest;
    manifest.name = name;
    for (const char* command : commands) {
        // Identifiers use dashes but the command keeps its underscores. For "set_focus" in
        // "window", this gives "allow-set-focus", which allows "plugin:window|set_focus".
        std::string dashed = command;
        for (char& c : dashed)
            if (c == '_') c = '-';
        std::string full = "plugin:" + area + "|" + command;
        manifest.permissions.push_back({"allow-" + dashed, {full}, {}});
        manifest.permissions.push_back({"deny-" + dashed, {}, {full}});
        if (default_allows_all) manifest.default_permissions.push_back("allow-" + dashed);
    }
    return manifest;
}

// Returns the first manifest with that name, or null when there is none.
const PermissionManifest* manifest_named(const std::vector<PermissionManifest>& manifests,
                                         const std::string& name) {
    for (const auto& manifest : manifests)
        if (manifest.name == name) return &manifest;
    return nullptr;
}

}  // namespace

std::vector<PermissionManifest> framework_manifests() {
    static const Area kAreas[] = {
        {"path", {"resolve_directory", "join", "basename"}},
        {"event", {"listen", "unlisten", "emit"}},
        {"window",
         {"show", "hide", "set_focus", "set_title", "set_size", "set_position", "center"}},
        {"webview", {"navigate", "print"}},
        {"app", {"version", "name", "show", "hide"}},
        {"image", {"new", "size"}},
        {"resources", {"close"}},
        {"menu", {"new", "append", "insert", "set_as_app_menu"}},
        {"tray", {"new", "set_icon"}},
    };
    std::vector<PermissionManifest> manifests;
    PermissionManifest core;
    core.name = "core";
    for (const auto& area : kAreas) {
        // Core's default members, such as "core:path:default", already carry their manifest name,
        // so apply uses them as written.
        core.default_permissions.push_back(std::string("core:") + area.name + ":default");
        manifests.push_back(
            allow_deny_manifest(std::string("core:") + area.name, area.name, area.commands, true));
    }
    // core goes first; manifest_named picks the first manifest with a matching name.
    manifests.insert(manifests.begin(), core);
    manifests.push_back(allow_deny_manifest(
        "global-shortcut", "global-shortcut",
        {"is_registered", "register", "register_all", "unregister", "unregister_all"}, false));
    return manifests;
}

Result<Acl> resolve_acl(const std::vector<PermissionManifest>& manifests,
                        const std::vector<Capability>& capabilities,
                        const std::string& app_manifest) {
    Acl acl;
    acl.app_manifest = !app_manifest.empty();
    for (const auto& capability : capabilities) {
        // One grant per capability, copied into the entry of every command the capability reaches.
        Grant grant{capability.local ? CallOrigin::Local : CallOrigin::Remote, capability.windows,
                    capability.webviews};
        std::function<Status(const std::string&, int)> apply = [&](const std::string& name,
                                                                   int depth) -> Status {
            // The depth limit ends recursion through deeply nested sets, including sets that name
            // each other in a loop.
            if (depth > 8) return Error{"permission sets nest too deeply at " + name};
            // The split is at the last colon, so "core:window:allow-show" gives manifest
            // "core:window" and permission "allow-show". A bare name looks in app_manifest, and
            // with no application manifest it fails as unknown.
            std::size_t colon = name.rfind(':');
            std::string manifest_name =
                colon == std::string::npos ? app_manifest : name.substr(0, colon);
            std::string permission = colon == std::string::npos ? name : name.substr(colon + 1);
            const PermissionManifest* manifest = manifest_named(manifests, manifest_name);
            if (!manifest) return Error{"unknown permission " + name};
            if (permission == "default") {
                for (const auto& member : manifest->default_permissions) {
                    // A member without a colon takes the prefix of a prefixed default. So
                    // "core:window:default" turns "allow-show" into "core:window:allow-show",
                    // while under a bare "default" it stays bare.
                    std::string full =
                        member.find(':') == std::string::npos && colon != std::string::npos
                            ? manifest_name + ":" + member
                            : member;
                    if (Status status = apply(full, depth + 1); !status) return status;
                }
                return Status();
            }
            // Permissions are searched before sets, and the first identifier that matches is used.
            for (const auto& entry : manifest->permissions) {
                if (entry.identifier != permission) continue;
                for (const auto& command : entry.allow) acl.allowed[command].push_back(grant);
                for (const auto& command : entry.deny) acl.denied[command].push_back(grant);
                return Status();
            }
            for (const auto& set : manifest->sets) {
                if (set.identifier != permission) continue;
                // Set members are resolved exactly as written, without the set's prefix, so a bare
                // member refers to the application manifest.
                for (const auto& member : set.permissions)
                    if (Status status = apply(member, depth + 1); !status) return status;
                return Status();
            }
            return Error{"unknown permission " + name};
        };
        for (const auto& permission : capability.permissions)
            if (Status status = apply(permission, 0); !status) return status.error();
    }
    return acl;
}

}  // namespace framework
