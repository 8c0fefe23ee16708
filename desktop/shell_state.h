// The shell's managed state: one per process, found through the application by its type.
#pragma once

#include <optional>
#include <string>

#include "framework/application/poisonable.h"

struct Shell {
    // Held for one whole exchange with the parent: request written, answer read.
    framework::Poisonable<bool> request_lock;
    // Token of the last ticket that the page bootstrap has not consumed yet.
    framework::Poisonable<std::optional<std::string>> pending_token;
};
