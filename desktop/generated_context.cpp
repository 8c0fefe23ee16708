/*
 * Fills a framework::Context from fixed values: configuration, the embedded assets and window
 * icon, package data, permission manifests, the one capability and the access list, and the
 * scripts every page starts with. The shell's own manifest is appended after the framework's, and
 * the access list is what resolve_acl computes from those manifests and the "splash" capability.
 * When that fails it throws instead of returning a context.
 */
#include "generated_context.h"

#include <stdexcept>

#include "framework/application/permissions.h"
#include "framework/desktop_services/global_shortcut.h"
#include "framework/web_view/page_api.h"

namespace {

// A function, not a constexpr object: Clang 14 cannot evaluate libstdc++ 12's std::string in a
// constant expression.
framework::Version shell_version() {
    return {0, 1, 1, "", ""};
}

framework::PermissionManifest shell_manifest() {
    framework::PermissionManifest manifest;
    manifest.name = "mirel-desktop";
    manifest.permissions = {{"allow-connect", {"connect"}, {}}, {"deny-connect", {}, {"connect"}}};
    return manifest;
}

framework::Capability splash_capability() {
    framework::Capability capability;
    capability.identifier = "splash";
    // The capability is limited to the window labelled "main" and grants only "allow-connect".
    capability.windows = {"main"};
    capability.permissions = {"allow-connect"};
    capability.local = true;
    return capability;
}

}  // namespace

framework::Context build_generated_context(const framework::EmbeddedAssets& assets,
                                           const framework::RgbaImage& default_window_icon) {
    framework::Context context;
    framework::Config& config = context.config;
    config.identifier = "com.mirel.desktop";
    config.product_name = "Mirel";
    config.version = shell_version();
    config.page_api = true;
    config.content_security_policy = std::string(shell_content_security_policy);
    config.freeze_prototype = false;
    config.allow_policy_additions = true;
    // The same identifier that splash_capability() sets.
    config.capabilities = {"splash"};
    config.frontend_dist = "../dist";
    config.icons = {"icons/icon.png", "icons/icon.ico"};

    // Only the address is kept, so the caller's assets must outlive the returned context.
    context.assets = &assets;
    context.default_window_icon = default_window_icon;
    context.package = {"Mirel", shell_version(), "",
                       "Mirel Desktop, the desktop shell that shows Mirel Core's own page.",
                       "mirel-desktop"};

    context.manifests = framework::framework_manifests();
    context.manifests.push_back(shell_manifest());
    context.capabilities = {splash_capability()};
    auto acl = framework::resolve_acl(context.manifests, context.capabilities, "mirel-desktop");
    // Throws with the resolver's message rather than return a context with no access list.
    if (!acl) throw std::runtime_error(acl.error().message);
    context.acl = std::move(acl.value());

    // The framework's page API first; then the shortcut service's, which attaches to it.
    context.page_start_scripts = {framework::page_api_script(),
                                  std::string(framework::kGlobalShortcutPageScript)};
    return context;
}
