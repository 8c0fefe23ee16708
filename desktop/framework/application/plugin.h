// Plugins: services added to the application at build time. A plugin can publish a page
// script and answer its own commands ("plugin:<name>|<operation>"), which pass the
// permission check as framework commands.
#pragma once

#include <string>

namespace framework {

class AppHandle;
struct Invocation;

class Plugin {
  public:
    virtual ~Plugin() = default;
    virtual std::string name() const = 0;
    // Called once on the main thread when the application is built, before the setup hook.
    virtual void initialize(const AppHandle& app) { (void)app; }
    // Takes a call of one of its commands; false when it does not know the operation.
    virtual bool invoke(const std::string& operation, Invocation& call) {
        (void)operation;
        (void)call;
        return false;
    }
};

}  // namespace framework
