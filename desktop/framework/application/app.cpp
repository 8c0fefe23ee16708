/*
 * Builds the application, runs its GTK event loop and carries out the handle's operations. The
 * Builder gathers commands, plugins, listeners, managed values and a setup hook. build() checks
 * the config, makes the calling thread the main thread, opens GTK, moves everything into one
 * shared AppState, wires the asset, channel, focus and download handling, then initializes the
 * plugins. In App::run, the first activation runs the setup hook, starts clearing website data and
 * reports Ready; each later activation reports Reopen. Handle operations that touch GTK or the
 * window map are posted to the main thread with a fallback result, and after the loop the Exit
 * event is reported before the process exits.
 */
#include "application/app.h"

#include <sys/random.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "application/app_state.h"
#include "application/main_thread.h"
#include "desktop_services/focus_events.h"
#include "desktop_services/lost_display.h"
#include "web_view/page_api.h"
#include "web_view/platform_fonts.h"

namespace framework {

namespace {

constexpr int kStartFailureStatus = 101;

// Loops because getrandom may fill fewer bytes than asked. Each of the 16 bytes becomes two
// lowercase hex digits, high nibble first (byte 0xA3 gives "a3"), so the key is always 32
// characters.
std::string random_key() {
    unsigned char bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) std::abort();  // no randomness: the channel cannot be keyed
        filled += static_cast<std::size_t>(got);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string key;
    for (unsigned char byte : bytes) {
        key += kHex[byte >> 4];
        key += kHex[byte & 0xF];
    }
    return key;
}

// The image must hold at least width*height*4 bytes of 8-bit RGBA. A 32x32 icon needs 4096 bytes;
// an empty or shorter buffer leaves the default icon unset.
void set_default_icon(const RgbaImage& icon) {
    if (icon.width == 0 || icon.height == 0 ||
        icon.pixels.size() < std::size_t{icon.width} * icon.height * 4)
        return;
    // The row stride is width*4 with no padding. No destroy function is given, so the pixbuf reads
    // icon.pixels in place instead of copying it.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    // gtk_window_set_default_icon keeps its own reference, so ours can go.
    g_object_unref(pixbuf);
}

// Without a hook, nothing runs and activation goes straight on. A failed Status ends the start
// through fail_start with status 101.
void run_setup(AppState& app) {
    if (!app.setup) return;
    // Keeps the application alive while the hook has not made its windows yet.
    g_application_hold(G_APPLICATION(app.gtk_app));
    Status status = app.setup(app.handle());
    g_application_release(G_APPLICATION(app.gtk_app));
    if (status) return;
    fail_start(
        app, "Failed to setup app: error encountered during setup hook: " + status.error().message);
}

// A repeated activate signal (the application launched again while running) only reports Reopen,
// so the setup hook and the data clearing happen once per run.
void on_activate(GApplication*, gpointer data) {
    auto& app = *static_cast<AppState*>(data);
    if (app.activated) {
        emit_run_event(app, RunEvent{RunEventKind::Reopen, "", false});
        return;
    }
    app.activated = true;
    run_setup(app);
    // fail_start has set a nonzero exit code and asked the loop to quit. Neither the clearing nor
    // Ready may follow a failed setup.
    if (app.exit_code != 0) return;
    start_clearing_website_data(app);
    emit_run_event(app, RunEvent{RunEventKind::Ready, "", false});
}

}  // namespace

void fail_start(AppState& app, const std::string& report) {
    std::fprintf(stderr, "%s\n", report.c_str());
    // The flush matters because the process ends through _Exit, which does not flush standard
    // streams.
    std::fflush(stderr);
    app.exit_code = kStartFailureStatus;
    g_application_quit(G_APPLICATION(app.gtk_app));
}

void emit_run_event(AppState& app, RunEvent event) {
    // Events that arrive before run() has stored a callback are dropped.
    if (app.run_callback) app.run_callback(app.handle(), event);
}

// ---- AppHandle ----

bool AppHandle::manage_any(std::type_index type, std::shared_ptr<void> value) const {
    auto managed = state_->managed.lock();
    // emplace leaves an existing entry untouched, so a second value of the same type returns false
    // and the first stays.
    return managed->emplace(type, std::move(value)).second;
}

std::shared_ptr<void> AppHandle::find_any(std::type_index type) const {
    auto managed = state_->managed.lock();
    auto found = managed->find(type);
    return found == managed->end() ? nullptr : found->second;
}

const std::vector<std::shared_ptr<Plugin>>& AppHandle::plugins() const {
    return state_->plugins;
}

const Context& AppHandle::context() const {
    return state_->context;
}

std::optional<Window> AppHandle::get_window(const std::string& label) const {
    // A copy of the shared state is captured so it outlives this handle while the task waits for
    // the main thread, where the window map may be read.
    auto state = state_;
    return run_on_main<std::optional<Window>>(
        [state, label]() -> std::optional<Window> {
            auto found = state->windows.find(label);
            if (found == state->windows.end()) return std::nullopt;
            return Window(found->second);
        },
        std::nullopt);
}

std::vector<Window> AppHandle::windows() const {
    auto state = state_;
    return run_on_main<std::vector<Window>>(
        [state] {
            std::vector<Window> all;
            for (const auto& [label, impl] : state->windows) all.emplace_back(impl);
            return all;
        },
        {});
}

Status AppHandle::show() const {
    auto state = state_;
    return run_on_main<Status>(
        [state] {
            // Moving the list out leaves hidden_by_app empty, so a second show() finds nothing to
            // reveal. Windows destroyed since hide() fail the lock or the destroyed check and are
            // skipped.
            auto hidden = std::move(state->hidden_by_app);
            state->hidden_by_app.clear();
            for (const auto& weak : hidden)
                if (auto impl = weak.lock(); impl && !impl->destroyed)
                    gtk_widget_show(impl->window);
            return Status();
        },
        Status(Error{"the event loop has ended"}));
}

Status AppHandle::hide() const {
    auto state = state_;
    return run_on_main<Status>(
        [state] {
            for (const auto& [label, impl] : state->windows) {
                // Only windows visible right now are recorded, so show() never reveals a window
                // that was already hidden before hide().
                if (!gtk_widget_get_visible(impl->window)) continue;
                gtk_widget_hide(impl->window);
                state->hidden_by_app.push_back(impl);
            }
            return Status();
        },
        Status(Error{"the event loop has ended"}));
}

Result<Menu> AppHandle::default_menu() const {
    // Needs no main-thread hop: it reads only the product name from the context.
    return framework::default_menu(state_->context.config.product_name);
}

Status AppHandle::set_menu(Menu menu) const {
    auto state = state_;
    return run_on_main<Status>(
        [state, menu = std::move(menu)] { return install_menu(*state, menu); },
        Status(Error{"the event loop has ended"}));
}

Result<PhysicalPoint> AppHandle::cursor_position() const {
    return run_on_main<Result<PhysicalPoint>>([] { return framework::cursor_position(); },
                                              Error{"the event loop has ended"});
}

std::optional<Monitor> AppHandle::monitor_from_point(PhysicalPoint point) const {
    return run_on_main<std::optional<Monitor>>(
        [point] { return framework::monitor_from_point(point); }, std::nullopt);
}

std::optional<Monitor> AppHandle::primary_monitor() const {
    return run_on_main<std::optional<Monitor>>([] { return framework::primary_monitor(); },
                                               std::nullopt);
}

bool AppHandle::run_on_main_thread(std::function<void()> task) const {
    // post_to_main returns false once the loop has ended, and the task is then dropped.
    return post_to_main(std::move(task));
}

void AppHandle::exit(int code) const {
    auto state = state_;
    post_to_main([state, code] {
        // The stored code takes precedence over g_application_run's own status in run(); a code of
        // 0 lets that status through.
        state->exit_code = code;
        g_application_quit(G_APPLICATION(state->gtk_app));
    });
}

// ---- App ----

void App::run(RunCallback callback) {
    state_->run_callback = std::move(callback);
    // The callback is stored before the loop starts, so activation events already reach it.
    g_signal_connect(state_->gtk_app, "activate", G_CALLBACK(on_activate), state_.get());
    int status = g_application_run(G_APPLICATION(state_->gtk_app), 0, nullptr);
    // From here on post_to_main refuses tasks, so handles used from other threads get false or
    // their fallbacks.
    detail::end_main_loop();
    emit_run_event(*state_, RunEvent{RunEventKind::Exit, "", false});
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit runs no atexit handlers or static destructors, hence the flushes above. A nonzero exit
    // code wins: after a failed setup the process ends with 101 whatever the loop returned.
    std::_Exit(state_->exit_code != 0 ? state_->exit_code : status);
}

// ---- Builder ----

Builder::Builder() : key_(random_key()) {}

Builder& Builder::invoke_handler(CommandHandler handler) {
    commands_ = std::move(handler);
    return *this;
}

Builder& Builder::plugin(std::shared_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::on_menu_event(MenuListener listener) {
    menu_listeners_.push_back(std::move(listener));
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::discard_at_start(std::vector<WebsiteData> kinds) {
    discarded_at_start_ = std::move(kinds);
    return *this;
}

Result<App> Builder::build(Context context) {
    if (context.config.freeze_prototype)
        return Error{"freezing the page prototypes is not supported"};
    // Must pass GLib's application id rules (a dotted name such as "org.example.app") before GTK
    // is touched.
    if (!g_application_id_is_valid(context.config.identifier.c_str()))
        return Error{"invalid application identifier \"" + context.config.identifier + "\""};
    // Recorded before anything else, so is_main_thread() holds on this thread for the rest of the
    // build and the loop.
    detail::set_main_thread();
    // Before the toolkit reads any font configuration. Without it pages that name the
    // platform's interface font only start slower.
    std::unique_ptr<gchar, decltype(&g_free)> fonts_directory(
        g_build_filename(g_get_user_runtime_dir(), context.config.identifier.c_str(), nullptr),
        g_free);
    (void)answer_platform_font_names(fonts_directory.get());
    // Fails when no display can be opened; the error names $DISPLAY or says it is unset.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return Error{std::string("failed to initialize GTK: cannot open display ") +
                     (display ? display : "(DISPLAY unset)")};
    }
    report_lost_display();
    auto state = std::make_shared<AppState>();
    // The weak self pointer lets AppState::handle() make handles from the raw state without
    // keeping it alive.
    state->self = state;
    state->key = key_;
    state->context = std::move(context);
    state->commands = std::move(commands_);
    state->plugins = std::move(plugins_);
    state->menu_listeners = std::move(menu_listeners_);
    state->setup = std::move(setup_);
    {
        auto managed = state->managed.lock();
        for (auto& [type, value] : managed_) managed->emplace(type, std::move(value));
    }
    // With the page API off, page_scripts stays empty and no page-start script runs. Otherwise
    // each script gets the per-run key in place of its placeholder.
    if (state->context.config.page_api)
        for (const auto& script : state->context.page_start_scripts)
            state->page_scripts.push_back(with_invoke_key(script, state->key));

    state->gtk_app =
        gtk_application_new(state->context.config.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    state->web_context = webkit_web_context_new();
    // Until that data is gone only the built-in pages may load; the removal itself starts once
    // the setup hook has made the windows.
    state->discarded_at_start = std::move(discarded_at_start_);
    // While this flag is set, navigations away from the built-in pages are held. The clearing
    // itself starts only in on_activate, after setup.
    state->website_data_clearing = !state->discarded_at_start.empty();
    register_asset_protocol(*state);
    register_ipc_channel(*state);
    watch_input_focus(state);
    refuse_downloads(*state);
    set_default_icon(state->context.default_window_icon);
    g_set_application_name(state->context.config.product_name.c_str());

    AppHandle handle(state);
    // Plugins initialize in the order they were added, after all registration and before the loop
    // runs.
    for (const auto& plugin : state->plugins) plugin->initialize(handle);
    return App(state);
}

}  // namespace framework
