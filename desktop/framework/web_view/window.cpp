/*
 * Builds the application's windows on the main thread and carries out each operation of the Window
 * handle there. Every public method hands a lambda to with_window, which runs it through
 * run_on_main and answers an error instead when the handle has no record, the window was
 * destroyed, or the loop has ended. A window holds one web view, or two in a GtkStack when the
 * next page should start in a fresh engine process; load_window_page decides which view a page
 * goes to. The Impl record is kept alive by the GTK window and its views, and is dropped from the
 * application's window map when the window is destroyed. Sizes and positions are physical pixels,
 * converted from GTK's logical units by the window's integer scale factor.
 */
#include "web_view/window.h"

#include <cmath>
#include <utility>

#include "application/app_state.h"
#include "application/main_thread.h"
#include "desktop_services/focus_events.h"
#include "desktop_services/frame_extents.h"
#include "desktop_services/input_focus.h"
#include "support/json.h"
#include "web_view/page_api.h"

namespace framework {

namespace {

const Error kGone{"the window no longer exists"};
const Error kLoopEnded{"the event loop has ended"};

// Runs `fn` on the main thread with the live window, or fails.
template <typename R>
R with_window(const std::shared_ptr<Window::Impl>& impl, std::function<R(Window::Impl&)> fn) {
    // The second argument is the answer given in fn's place, with the loop-ended error, when the
    // work cannot run on the main thread.
    return run_on_main<R>(
        [impl, fn = std::move(fn)]() -> R {
            // The check runs on the main thread, where on_destroy sets the flag, so a window
            // destroyed between the call and its turn is answered as gone.
            if (!impl || impl->destroyed) return R(kGone);
            return fn(*impl);
        },
        R(kLoopEnded));
}

int scale_of(Window::Impl& w) {
    // GTK's scale is an integer: at 2, a window 800 logical pixels wide is 1600 physical pixels
    // wide.
    return gtk_widget_get_scale_factor(w.window);
}

std::uint32_t to_physical(int logical, int scale) {
    // A negative logical value becomes 0 instead of wrapping round in the unsigned type; 800 at
    // scale 2 gives 1600.
    return logical < 0 ? 0
                       : static_cast<std::uint32_t>(logical) * static_cast<std::uint32_t>(scale);
}

// The window's outer rectangle in physical pixels: its own size with the frame that the window
// manager puts round it, and the frame's corner. Before the window is shown its corner is the
// position it asks for, which is where the frame's corner will go.
Result<Rect> outer_frame(Window::Impl& w) {
    Result<FrameExtents> frame = frame_extents(w.window);
    if (!frame) return frame.error();
    const FrameExtents& f = frame.value();
    int scale = scale_of(w), x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    GdkWindow* gdk = gtk_widget_get_window(w.window);
    PhysicalPosition corner;
    // Once mapped, the origin is the client area's logical corner; the frame extents are
    // subtracted after scaling, so they are taken as physical. For example, origin (100, 50) at
    // scale 2 with a frame 4 wide on the left and 30 on top gives the corner (196, 70).
    if (gdk && gtk_widget_get_mapped(w.window)) {
        gdk_window_get_origin(gdk, &x, &y);
        corner = {x * scale - f.left, y * scale - f.top};
    } else {
        gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
        corner = {x * scale, y * scale};
    }
    // A negative sum of frame sides counts as 0. For example, 800 logical wide at scale 2 with 4
    // on each side gives 1608.
    return Rect{corner, PhysicalSize{to_physical(width, scale) + std::max(0, f.left + f.right),
                                     to_physical(height, scale) + std::max(0, f.top + f.bottom)}};
}

// Sends the script to the top frame of the page the web process shows; does not wait for it.
// Runs `script` in the page shown; `ran`, when given, learns on the main thread how it went.
void run_script(Window::Impl& w, const std::string& script, GAsyncReadyCallback ran = nullptr,
                gpointer data = nullptr) {
    // The null world name, source URI and cancellable run the script in the page's default world,
    // with no way to cancel it.
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, ran, data);
}

// A page asked to give its place in the history to another; what the window does when it
// cannot.
struct Replacement {
    // Weak, so a script still pending does not keep a destroyed window's record alive.
    std::weak_ptr<Window::Impl> window;
    std::string url;
};

void on_replacement_ran(GObject* view, GAsyncResult* result, gpointer data) {
    // Takes back the record allocated in navigate_replacing, so it is freed on every return below.
    std::unique_ptr<Replacement> replacement(static_cast<Replacement*>(data));
    GError* error = nullptr;
    if (JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(value);
    // Without an error the page has run location.replace, and the engine's own navigation takes it
    // on from there.
    if (!error) return;
    g_error_free(error);
    // The page could not run it (its process has gone, say): the window moves all the same.
    std::shared_ptr<Window::Impl> window = replacement->window.lock();
    if (window && !window->destroyed) load_window_page(*window, replacement->url);
}

int to_logical(double physical, int scale) {
    // Rounds up, so a window is never smaller than asked: 1601 physical at scale 2 gives 801
    // logical.
    return static_cast<int>(std::ceil(physical / scale));
}

// The first address of a window: an absolute URL (it starts with a scheme and a colon), or
// an address relative to the built-in pages.
std::string resolve_url(const std::string& url) {
    std::size_t i = 0;
    while (i < url.size() &&
           (g_ascii_isalpha(url[i]) || (i > 0 && (g_ascii_isdigit(url[i]) || url[i] == '+' ||
                                                  url[i] == '-' || url[i] == '.'))))
        ++i;
    // Only a scheme of at least one character that is followed by a colon counts, so "C:/x" would
    // also be kept as it is.
    if (i > 0 && i < url.size() && url[i] == ':') return url;
    // Leading slashes are stripped so that "/app/main.html" and "app/main.html" both give
    // kAssetOrigin + "/app/main.html".
    std::string path = url;
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    return std::string(kAssetOrigin) + "/" + path;
}

WebKitUserContentManager* content_manager(AppState& app, const WindowBuilder& builder) {
    // Returns a new reference for the caller to drop; the application's page scripts go in first
    // and the builder's after, all at document start in the top frame only.
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    auto add = [manager](const std::string& source) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    };
    for (const auto& source : app.page_scripts) add(source);
    for (const auto& source : builder.init_scripts) add(source);
    return manager;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* impl = static_cast<Window::Impl*>(data);
    // Set first, so with_window calls queued meanwhile and the signal handlers treat the window as
    // gone from now on.
    impl->destroyed = true;
    auto app = impl->app.lock();
    if (!app) return;
    std::string label = impl->label;
    auto found = app->windows.find(label);
    // Erases only this record, never a newer window that has taken the same label since.
    if (found != app->windows.end() && found->second.get() == impl) app->windows.erase(found);
    // The event goes out after the window has left the map, so listeners no longer find it there.
    emit_run_event(*app, RunEvent{RunEventKind::WindowDestroyed, label, false});
}

void on_active_changed(GObject*, GParamSpec*, gpointer data) {
    auto* impl = static_cast<Window::Impl*>(data);
    auto app = impl->app.lock();
    if (!app || impl->destroyed) return;
    report_focus_changes(*app);
}

GtkWidget* new_web_view(AppState& app, WebKitUserContentManager* manager) {
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context,
                                              "user-content-manager", manager, nullptr));
    refuse_page_requests(WEBKIT_WEB_VIEW(view));
    return view;
}

void keep_alive(GObject* object, const std::shared_ptr<Window::Impl>& impl) {
    // Each object owns one heap-held shared pointer, deleted by the destroy notify when the object
    // is finalized.
    g_object_set_data_full(
        object, "framework-window", new std::shared_ptr<Window::Impl>(impl),
        [](gpointer data) { delete static_cast<std::shared_ptr<Window::Impl>*>(data); });
}

Result<Window> build_on_main(AppState& app, WindowBuilder builder) {
    // Labels are unique among the windows in the map, and each handle's operations find their
    // window through that label.
    if (app.windows.count(builder.label))
        return Error{"a window with the label `" + builder.label + "` already exists"};
    auto impl = std::make_shared<Window::Impl>();
    impl->label = builder.label;
    impl->app = app.self;
    impl->focus_on_show = builder.focused;
    impl->on_navigation = std::move(builder.on_navigation);
    impl->on_page_load = std::move(builder.on_page_load);
    impl->on_title_change = std::move(builder.on_title_change);
    impl->on_process_ended = std::move(builder.on_process_ended);

    GtkWidget* window = gtk_application_window_new(app.gtk_app);
    // The menu bar is shown only when a menu was asked for and the window has decorations to show
    // it in.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window),
                                            builder.menu && builder.decorations);
    gtk_window_set_title(GTK_WINDOW(window), builder.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(builder.inner_size.width),
                                static_cast<int>(builder.inner_size.height));
    if (builder.min_inner_size) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(builder.min_inner_size->width);
        hints.min_height = static_cast<int>(builder.min_inner_size->height);
        // With no geometry widget, the minimum applies to the window itself.
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(GTK_WINDOW(window), builder.decorations);
    gtk_window_set_resizable(GTK_WINDOW(window), builder.resizable);
    gtk_window_set_keep_above(GTK_WINDOW(window), builder.always_on_top);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), builder.focused);
    if (builder.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

    WebKitUserContentManager* manager = content_manager(app, builder);
    GtkWidget* view = new_web_view(app, manager);
    impl->window = window;
    impl->view = WEBKIT_WEB_VIEW(view);
    // Both views share one content manager, so each gets the same injected scripts.
    if (builder.next_page_in_fresh_process) {
        // The two views take turns in a stack; the successor stays hidden until its page.
        GtkWidget* stack = gtk_stack_new();
        gtk_container_add(GTK_CONTAINER(window), stack);
        gtk_widget_show(stack);
        gtk_container_add(GTK_CONTAINER(stack), view);
        GtkWidget* successor = new_web_view(app, manager);
        gtk_container_add(GTK_CONTAINER(stack), successor);
        impl->successor = WEBKIT_WEB_VIEW(successor);
    } else {
        gtk_container_add(GTK_CONTAINER(window), view);
    }
    // Drops this function's reference; each view holds its own.
    g_object_unref(manager);
    gtk_widget_show(view);

    // The signal handlers get the record by raw pointer: the window and its views keep it alive.
    keep_alive(G_OBJECT(window), impl);
    keep_alive(G_OBJECT(view), impl);
    if (impl->successor) keep_alive(G_OBJECT(impl->successor), impl);
    // The raw pointer stays valid, since keep_alive ties the record to the window's life.
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), impl.get());
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), impl.get());
    connect_webview_signals(impl);
    // Registered before any load starts, so that registered() in the view's signal handlers finds
    // this window.
    app.windows[impl->label] = impl;

    // Unlike navigate, the first URL is resolved but not checked with g_uri_is_valid.
    webkit_web_view_load_uri(impl->view, resolve_url(builder.url).c_str());
    // An empty page starts the successor's engine process now, beside the first page's.
    if (impl->successor) webkit_web_view_load_uri(impl->successor, kEmptyPage);
    if (builder.visible) gtk_widget_show(window);
    // Keyboard focus goes to the view only when the window is shown and should take focus.
    if (builder.visible && builder.focused) gtk_widget_grab_focus(view);
    return Window(impl);
}

}  // namespace

void load_window_page(Window::Impl& w, const std::string& url) {
    // Until it has shown a page, the successor takes every page the window is sent to; while
    // its empty page is still loading, the page waits for that load to end.
    if (!w.successor) {
        webkit_web_view_load_uri(w.view, url.c_str());
    } else if (w.successor_state == SuccessorState::WarmingUp) {
        // A page sent while the empty page loads replaces any page already waiting there: only the
        // last one is loaded when the warm-up ends.
        w.successor_next_url = url;
    } else {
        w.successor_state = SuccessorState::InUse;
        // The successor's load record starts afresh, so its commit and finish are judged on this
        // page alone; when that page commits, take_successor swaps it in.
        w.successor_load = ViewLoad{};
        webkit_web_view_load_uri(w.successor, url.c_str());
    }
}

Result<Window> AppHandle::build_window(WindowBuilder builder) const {
    // The lambda captures a copy of the shared state, so the application outlives the hop to the
    // main thread.
    auto state = state_;
    return run_on_main<Result<Window>>(
        [state, builder = std::move(builder)]() mutable {
            return build_on_main(*state, std::move(builder));
        },
        kLoopEnded);
}

const std::string& Window::label() const {
    // A static empty string lets an empty handle return a reference too.
    static const std::string kNone;
    return impl_ ? impl_->label : kNone;
}

AppHandle Window::app() const {
    return AppHandle(impl_ ? impl_->app.lock() : nullptr);
}

bool Window::exists() const {
    // Answers false when the loop has ended, as well as for a destroyed window.
    return run_on_main<bool>([impl = impl_] { return impl && !impl->destroyed; }, false);
}

Status Window::show() const {
    return with_window<Status>(impl_, [](Window::Impl& w) {
        gtk_widget_show(w.window);
        return Status();
    });
}

Status Window::hide() const {
    return with_window<Status>(impl_, [](Window::Impl& w) {
        gtk_widget_hide(w.window);
        return Status();
    });
}

Status Window::set_focus() const {
    return with_window<Status>(impl_, [](Window::Impl& w) {
        // Presenting only a visible window keeps set_focus from showing a hidden one.
        if (gtk_widget_get_visible(w.window)) gtk_window_present(GTK_WINDOW(w.window));
        gtk_widget_grab_focus(GTK_WIDGET(w.view));
        return Status();
    });
}

Status Window::destroy() const {
    return with_window<Status>(impl_, [](Window::Impl& w) {
        gtk_widget_destroy(w.window);
        return Status();
    });
}

Result<bool> Window::is_visible() const {
    return with_window<Result<bool>>(
        impl_, [](Window::Impl& w) { return Result<bool>(gtk_widget_get_visible(w.window) != 0); });
}

Result<bool> Window::is_focused() const {
    return with_window<Result<bool>>(
        impl_, [](Window::Impl& w) { return Result<bool>(holds_input_focus(w.window)); });
}

Status Window::set_title(const std::string& title) const {
    // Captures the shared pointer as well, since set_native_title takes the record by shared
    // pointer, not by reference.
    return with_window<Status>(impl_, [impl = impl_, title](Window::Impl&) {
        set_native_title(impl, title);
        return Status();
    });
}

Result<std::string> Window::title() const {
    return with_window<Result<std::string>>(
        impl_, [](Window::Impl& w) { return Result<std::string>(native_title(w)); });
}

Result<PhysicalSize> Window::inner_size() const {
    return with_window<Result<PhysicalSize>>(impl_, [](Window::Impl& w) {
        int width = 0, height = 0, scale = scale_of(w);
        gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
        return Result<PhysicalSize>(
            PhysicalSize{to_physical(width, scale), to_physical(height, scale)});
    });
}

Result<PhysicalSize> Window::outer_size() const {
    return with_window<Result<PhysicalSize>>(impl_, [](Window::Impl& w) -> Result<PhysicalSize> {
        Result<Rect> frame = outer_frame(w);
        if (!frame) return frame.error();
        return frame->size;
    });
}

Status Window::set_size(PhysicalSize inner) const {
    return with_window<Status>(impl_, [inner](Window::Impl& w) {
        int scale = scale_of(w);
        // At least 1 logical pixel in each direction: a width of 0 becomes 1.
        gtk_window_resize(GTK_WINDOW(w.window), std::max(1, to_logical(inner.width, scale)),
                          std::max(1, to_logical(inner.height, scale)));
        return Status();
    });
}

Result<PhysicalPosition> Window::outer_position() const {
    return with_window<Result<PhysicalPosition>>(impl_,
                                                 [](Window::Impl& w) -> Result<PhysicalPosition> {
                                                     Result<Rect> frame = outer_frame(w);
                                                     if (!frame) return frame.error();
                                                     return frame->position;
                                                 });
}

Result<PhysicalPosition> Window::inner_position() const {
    return with_window<Result<PhysicalPosition>>(impl_, [](Window::Impl& w) {
        int x = 0, y = 0, scale = scale_of(w);
        GdkWindow* gdk = gtk_widget_get_window(w.window);
        // A window not yet realized has no GdkWindow, so the position it asks for stands in for
        // the origin.
        if (gdk)
            gdk_window_get_origin(gdk, &x, &y);
        else
            gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
        return Result<PhysicalPosition>(PhysicalPosition{x * scale, y * scale});
    });
}

Status Window::set_position(PhysicalPosition outer) const {
    return with_window<Status>(impl_, [outer](Window::Impl& w) {
        int scale = scale_of(w);
        // Integer division truncates: x = 1601 at scale 2 moves the window to logical 800.
        gtk_window_move(GTK_WINDOW(w.window), outer.x / scale, outer.y / scale);
        return Status();
    });
}

Result<double> Window::scale_factor() const {
    return with_window<Result<double>>(impl_,
                                       [](Window::Impl& w) { return Result<double>(scale_of(w)); });
}

Result<std::optional<Monitor>> Window::current_monitor() const {
    return with_window<Result<std::optional<Monitor>>>(impl_, [](Window::Impl& w) {
        // Realizing gives the window a GdkWindow even before it is shown, so that the monitor can
        // be found.
        gtk_widget_realize(w.window);
        GdkWindow* gdk = gtk_widget_get_window(w.window);
        if (!gdk) return Result<std::optional<Monitor>>(Error{"the window has no native window"});
        GdkMonitor* monitor =
            gdk_display_get_monitor_at_window(gtk_widget_get_display(w.window), gdk);
        return Result<std::optional<Monitor>>(monitor_of(monitor));
    });
}

Status Window::center() const {
    return with_window<Status>(impl_, [](Window::Impl& w) {
        gtk_widget_realize(w.window);
        GdkWindow* gdk = gtk_widget_get_window(w.window);
        GdkMonitor* monitor =
            gdk ? gdk_display_get_monitor_at_window(gtk_widget_get_display(w.window), gdk)
                : nullptr;
        if (!monitor) return Status(Error{"the window is on no monitor"});
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        Result<Rect> frame = outer_frame(w);
        if (!frame) return Status(frame.error());
        const int scale = scale_of(w);
        // The frame's physical size is brought back to logical units to match the work area. In a
        // work area at x 0 that is 1920 wide, a frame 808 wide is moved to x 556.
        const int width = static_cast<int>(frame->size.width) / scale;
        const int height = static_cast<int>(frame->size.height) / scale;
        gtk_window_move(GTK_WINDOW(w.window), area.x + (area.width - width) / 2,
                        area.y + (area.height - height) / 2);
        return Status();
    });
}

Status Window::evaluate_script(const std::string& script) const {
    return with_window<Status>(impl_, [script](Window::Impl& w) {
        run_script(w, script);
        return Status();
    });
}

Status Window::evaluate_script_in_load(PageLoadId load, const std::string& script) const {
    return with_window<Status>(impl_, [load, script](Window::Impl& w) {
        // A load under way may already have replaced the page in the web process before its
        // commit reaches us; only a settled page is surely the one of `load`.
        if (w.committed_load != load || webkit_web_view_is_loading(w.view) || page_on_its_way(w))
            return Status(Error{"the window no longer shows that page"});
        run_script(w, script);
        return Status();
    });
}

Result<PageLoadId> Window::committed_load() const {
    return with_window<Result<PageLoadId>>(
        impl_, [](Window::Impl& w) { return Result<PageLoadId>(w.committed_load); });
}

Status Window::navigate(const std::string& url) const {
    // The URL is resolved on the calling thread, before the hop to the main thread.
    return with_window<Status>(impl_, [url = resolve_url(url)](Window::Impl& w) {
        if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr))
            return Status(Error{"invalid URL: " + url});
        load_window_page(w, url);
        return Status();
    });
}

Status Window::navigate_replacing(const std::string& url) const {
    std::weak_ptr<Impl> self = impl_;
    return with_window<Status>(impl_, [self, url = resolve_url(url)](Window::Impl& w) {
        if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr))
            return Status(Error{"invalid URL: " + url});
        // Before its first page a view has no place to give up, and a successor view starts a
        // history of its own anyway. A page still loading its parts can run the script.
        if (w.successor || w.committed_load == 0) {
            load_window_page(w, url);
            return Status();
        }
        // json_quote turns the URL into a script string literal, so its characters cannot end the
        // call early.
        run_script(w, "location.replace(" + json_quote(url) + ")", on_replacement_ran,
                   new Replacement{self, url});
        return Status();
    });
}

Result<std::string> Window::url() const {
    return with_window<Result<std::string>>(impl_, [](Window::Impl& w) {
        // Reads the shown view only: a page still waiting for the successor view, or loading in
        // it, is not reported.
        const char* uri = webkit_web_view_get_uri(w.view);
        return Result<std::string>(std::string(uri ? uri : ""));
    });
}

}  // namespace framework
