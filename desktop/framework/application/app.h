// The application: its builder, its handle (managed state, windows, menus, the main thread)
// and its event loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "application/context.h"
#include "application/invocation.h"
#include "application/menu.h"
#include "application/plugin.h"
#include "application/result.h"
#include "desktop_services/monitor.h"
#include "web_view/website_data.h"
#include "web_view/window.h"

namespace framework {

struct AppState;

enum class RunEventKind {
    Ready,        // the loop runs and the setup hook has returned
    WindowFocus,  // a window gained or lost the focus
    WindowDestroyed,
    Reopen,  // the application was started again while running
    Exit,    // the loop has ended
};

struct RunEvent {
    RunEventKind kind = RunEventKind::Ready;
    std::string label;     // window events: the window's label
    bool focused = false;  // WindowFocus: gained (true) or lost (false)
};

// A copyable handle to the running application, usable from any thread (window and menu
// operations are carried out on the main thread).
class AppHandle {
  public:
    AppHandle() = default;
    explicit AppHandle(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

    // Managed state, found by its type. manage() is false when that type was there already
    // (the old value stays).
    template <typename T>
    bool manage(std::shared_ptr<T> value) const {
        return manage_any(typeid(T), std::static_pointer_cast<void>(std::move(value)));
    }
    template <typename T>
    std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(find_any(typeid(T)));
    }
    // The added plugin of this type, or null.
    template <typename T>
    std::shared_ptr<T> plugin() const {
        for (const auto& plugin : plugins())
            if (auto typed = std::dynamic_pointer_cast<T>(plugin)) return typed;
        return nullptr;
    }

    const Context& context() const;
    std::optional<Window> get_window(const std::string& label) const;
    std::vector<Window> windows() const;
    // Builds a window; fails when the label is taken or the window cannot be made.
    Result<Window> build_window(WindowBuilder builder) const;

    // The application's show (unhide: every window it hid comes back) and hide.
    Status show() const;
    Status hide() const;

    Result<Menu> default_menu() const;
    // Installs the menu bar of every window with a menu (present and future).
    Status set_menu(Menu menu) const;

    Result<PhysicalPoint> cursor_position() const;
    std::optional<Monitor> monitor_from_point(PhysicalPoint point) const;
    std::optional<Monitor> primary_monitor() const;

    // Queues a closure for the main thread; false when the loop has ended.
    bool run_on_main_thread(std::function<void()> task) const;
    // Ends the event loop; the process exits with `code`.
    void exit(int code) const;

    AppState* raw() const { return state_.get(); }

  private:
    bool manage_any(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<void> find_any(std::type_index type) const;
    const std::vector<std::shared_ptr<Plugin>>& plugins() const;

    std::shared_ptr<AppState> state_;
};

// Takes a page call of an application command on the main thread after the permission check;
// false when it does not know the command (the framework then fails the call).
using CommandHandler = std::function<bool(Invocation& call)>;
using MenuListener = std::function<void(const AppHandle& app, const MenuEvent& event)>;
using SetupHook = std::function<Status(const AppHandle& app)>;
using RunCallback = std::function<void(const AppHandle& app, const RunEvent& event)>;

class App {
  public:
    explicit App(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
    AppHandle handle() const { return AppHandle(state_); }
    // Runs the event loop. When it is ready the setup hook runs once (an error from it ends the
    // process with status 101 and a report on standard error), then the Ready event arrives.
    // Never returns: the process exits when the loop ends.
    [[noreturn]] void run(RunCallback callback);

  private:
    std::shared_ptr<AppState> state_;
};

class Builder {
  public:
    // The framework's defaults: a random per-run key for the channel, no command (every call
    // "not found"), no plugin, no listener, no setup hook.
    Builder();

    template <typename T>
    Builder& manage(std::shared_ptr<T> value) {
        managed_.emplace_back(typeid(T), std::static_pointer_cast<void>(std::move(value)));
        return *this;
    }
    Builder& invoke_handler(CommandHandler handler);
    Builder& plugin(std::shared_ptr<Plugin> plugin);
    Builder& on_menu_event(MenuListener listener);
    Builder& setup(SetupHook hook);
    // Data of these kinds never outlives a run: what earlier runs left of it, a crashed run's
    // included, is removed while the application starts. Only the built-in pages load before it
    // is gone; a navigation to any other page waits for it. When it cannot be removed, the
    // application ends as when its setup hook fails.
    Builder& discard_at_start(std::vector<WebsiteData> kinds);

    // Builds the application on the calling thread, which becomes the main thread. Fails when
    // the display cannot be opened or the context is unusable.
    Result<App> build(Context context);

  private:
    std::string key_;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> managed_;
    CommandHandler commands_;
    std::vector<std::shared_ptr<Plugin>> plugins_;
    std::vector<MenuListener> menu_listeners_;
    SetupHook setup_;
    std::vector<WebsiteData> discarded_at_start_;
};

}  // namespace framework
