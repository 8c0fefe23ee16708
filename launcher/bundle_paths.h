// Where the running launcher's bundle keeps the runtime and the role's script.
#pragma once

struct bundle_paths {
    char executable[4096];  // the launcher's own path, symbolic links resolved
    char contents[1024];    // the bundle's Contents folder: two levels above the executable
    char runtime[1024];     // Contents/Resources/runtime/bin/python3.14
    char script[1024];      // Contents/Resources/app/<script>
};

// Fills `paths` for the role's script (relative to Resources/app); -1 when the executable's
// path is unavailable or unresolvable, or a path does not fit its buffer.
int find_bundle_paths(const char* script, bundle_paths* paths);

// The executable's path relative to the Contents folder (e.g. "MacOS/Mirel").
const char* executable_in_contents(const bundle_paths* paths);

// Whether the launcher lies where a bundle keeps its main executable: Contents/MacOS/<name>.
bool launcher_in_bundle(const bundle_paths* paths);
