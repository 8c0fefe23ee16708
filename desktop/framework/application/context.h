// The application's built-in context: everything fixed when the program is built that the
// framework needs to build the application.
#pragma once

#include <string>
#include <vector>

#include "application/acl.h"
#include "web_view/embedded_assets.h"

namespace framework {

struct Version {
    unsigned major = 0, minor = 0, patch = 0;
    std::string pre;    // pre-release part, empty when none
    std::string build;  // build metadata, empty when none
};

struct Config {
    std::string identifier;    // reverse-domain application id, e.g. "org.example.app"
    std::string product_name;  // the application's name, shown in menus
    Version version;
    bool page_api = true;                   // publish the page API to pages
    std::string content_security_policy;    // sent with every built-in HTML page
    bool freeze_prototype = false;          // not supported: must stay off
    bool allow_policy_additions = true;     // hash sources may be added to the policy
    std::vector<std::string> capabilities;  // enabled capabilities, by name
    std::string frontend_dist;              // folder of the built-in pages at build time
    std::vector<std::string> icons;         // packaging icons
};

struct PackageInfo {
    std::string name;
    Version version;
    std::string authors;
    std::string description;
    std::string crate_name;  // the program's package name
};

// A permission of a manifest: the commands it allows or denies.
struct Permission {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct PermissionSet {
    std::string identifier;
    std::vector<std::string> permissions;
};

struct PermissionManifest {
    std::string name;
    std::vector<Permission> permissions;
    std::vector<std::string> default_permissions;  // empty when the manifest has no default set
    std::vector<PermissionSet> sets;
};

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::vector<std::string> permissions;
    bool local = true;  // granted to the built-in pages' origin only
};

struct Context {
    Config config;
    const EmbeddedAssets* assets = nullptr;
    RgbaImage default_window_icon{};
    PackageInfo package;
    std::vector<PermissionManifest> manifests;
    std::vector<Capability> capabilities;
    Acl acl;  // the resolved grants the framework checks at run time
    // Scripts run at the start of every page of every window, in order, before the pages' own.
    // The placeholder kInvokeKeyPlaceholder in them is replaced by the per-run channel key.
    std::vector<std::string> page_start_scripts;
};

}  // namespace framework
