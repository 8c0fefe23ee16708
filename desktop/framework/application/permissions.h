// Permission manifests and capabilities, and their resolution into the grants the
// framework checks at run time.
#pragma once

#include <string>
#include <vector>

#include "application/acl.h"
#include "application/context.h"
#include "application/result.h"

namespace framework {

// The framework's own manifests: the core manifest whose default set names the default sets
// of its areas, one manifest per area, and the global shortcut service's manifest. No page
// is granted any of them unless a capability names them.
std::vector<PermissionManifest> framework_manifests();

// Resolves the capabilities' permissions against the manifests. A permission is named
// "<manifest>:<permission>", or by its bare name for the application's own manifest
// (`app_manifest`, empty when the application has none). Unknown names are errors.
Result<Acl> resolve_acl(const std::vector<PermissionManifest>& manifests,
                        const std::vector<Capability>& capabilities,
                        const std::string& app_manifest);

}  // namespace framework
