// The global shortcut service as a plugin of the application: the service is made with the
// application and its events reach one handler, with the application handle, on the main thread.
#pragma once

#include <cstdint>
#include <functional>

#include "application/app.h"
#include "application/plugin.h"
#include "desktop_services/global_shortcut.h"

namespace framework {

class GlobalShortcutPlugin : public Plugin {
  public:
    using Handler = std::function<void(const AppHandle& app, const Shortcut& shortcut,
                                       std::uint32_t id, ShortcutState state)>;

    // No shortcut is registered; `handler` gets every event of every registered shortcut.
    explicit GlobalShortcutPlugin(Handler handler) : handler_(std::move(handler)) {}

    std::string name() const override { return "global-shortcut"; }
    void initialize(const AppHandle& app) override;

    // The service, for registrations (main thread).
    GlobalShortcuts& service() { return service_; }

  private:
    Handler handler_;
    GlobalShortcuts service_;
};

}  // namespace framework
