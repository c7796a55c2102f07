// The yardstick for the start-up benchmark: the least a GTK program needs to show the control page in a
// WebKitGTK window. It serves the built dist/ folder under moldura://localhost the way the program serves its
// embedded copy, in a window of the control window's size, and prints one line when the page has loaded:
//
//     load-finished <CLOCK_MONOTONIC in microseconds>
//
// Usage: bare_webview DIST_FOLDER [--sandbox] [--no-compositing] [--bridge-floor]
//
// --no-compositing draws the page without the compositor, as the program draws its control window: the
// yardstick for what the program adds beyond that choice.
//
// --bridge-floor is the yardstick for the page bridge (bench/bridge.sh): an empty page at FLOOR_ADDRESS whose
// messages to window.webkit.messageHandlers.moldura a replying handler answers the way the program answers
// the calls the benchmark makes, app_info with an object and any other command with "command <name> not
// found", as the JSON text of {ok, value} or {ok, error}.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <string.h>

static const char* dist_folder;
static gboolean bridge_floor;

#define FLOOR_PATH "/bridge-floor.html"
static const char floor_page[] = "<!doctype html><meta charset=\"utf-8\"><title>Sorvi</title>";

static const char* content_type(const char* path)
{
    if (g_str_has_suffix(path, ".html"))
        return "text/html; charset=utf-8";
    if (g_str_has_suffix(path, ".js"))
        return "text/javascript; charset=utf-8";
    if (g_str_has_suffix(path, ".css"))
        return "text/css; charset=utf-8";
    return "application/octet-stream";
}

static void answer(WebKitURISchemeRequest* request, guint status, const char* type, char* body, gsize size)
{
    GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)size, g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)size);
    webkit_uri_scheme_response_set_status(response, status, NULL);
    webkit_uri_scheme_response_set_content_type(response, type);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

static void on_asset_request(WebKitURISchemeRequest* request, gpointer unused)
{
    (void)unused;
    const char* path = webkit_uri_scheme_request_get_path(request);
    char* file = NULL;
    char* body = NULL;
    gsize size = 0;
    if (bridge_floor && path && strcmp(path, FLOOR_PATH) == 0) {
        answer(request, 200, "text/html; charset=utf-8", g_strdup(floor_page), strlen(floor_page));
        return;
    }
    if (path && path[0] == '/' && !strstr(path, ".."))
        file = g_build_filename(dist_folder, path + 1, NULL);
    if (file && g_file_get_contents(file, &body, &size, NULL))
        answer(request, 200, content_type(file), body, size);
    else
        answer(request, 404, "text/plain; charset=utf-8", g_strdup("404"), 3);
    g_free(file);
}

// The command of {"cmd":"<name>",...} as the benchmark's pages write it (a plain name, first member), or
// NULL.
static char* command_of(const char* text)
{
    static const char opening[] = "{\"cmd\":\"";
    if (strncmp(text, opening, sizeof opening - 1) != 0)
        return NULL;
    const char* name = text + sizeof opening - 1;
    const char* end = strchr(name, '"');
    return end ? g_strndup(name, (gsize)(end - name)) : NULL;
}

static gboolean on_floor_message(
    WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply, gpointer unused)
{
    (void)content;
    (void)unused;
    GBytes* bytes = jsc_value_is_string(value) ? jsc_value_to_string_as_bytes(value) : NULL;
    char* text = bytes ? g_strndup(g_bytes_get_data(bytes, NULL), g_bytes_get_size(bytes)) : NULL;
    char* command = text ? command_of(text) : NULL;
    char* json;
    if (command && strcmp(command, "app_info") == 0)
        json = g_strdup("{\"ok\":true,\"value\":{\"version\":\"0.0.0\",\"environment\":\"Sorvi\","
                        "\"updater_ready\":true,\"acceptance_test\":false}}");
    else
        json = g_strdup_printf("{\"ok\":false,\"error\":\"command %s not found\"}", command ? command : "");
    JSCValue* answer_value = jsc_value_new_string(jsc_value_get_context(value), json);
    webkit_script_message_reply_return_value(reply, answer_value);
    g_object_unref(answer_value);
    g_free(json);
    g_free(command);
    g_free(text);
    if (bytes)
        g_bytes_unref(bytes);
    return TRUE;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer unused)
{
    (void)view;
    (void)unused;
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    printf("load-finished %" G_GINT64_FORMAT "\n", g_get_monotonic_time());
    fflush(stdout);
}

int main(int argc, char** argv)
{
    gboolean sandboxed = FALSE;
    gboolean composited = TRUE;
    gboolean understood = argc >= 2;
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--sandbox") == 0)
            sandboxed = TRUE;
        else if (strcmp(argv[i], "--no-compositing") == 0)
            composited = FALSE;
        else if (strcmp(argv[i], "--bridge-floor") == 0)
            bridge_floor = TRUE;
        else
            understood = FALSE;
    }
    if (!understood) {
        fputs("usage: bare_webview DIST_FOLDER [--sandbox] [--no-compositing] [--bridge-floor]\n", stderr);
        return 2;
    }
    dist_folder = argv[1];
    gtk_init(&argc, &argv);

    WebKitWebContext* context = webkit_web_context_get_default();
    // The program runs its web processes in the engine's sandbox; --sandbox does the same here.
    webkit_web_context_set_sandbox_enabled(context, sandboxed);
    webkit_web_context_register_uri_scheme(context, "moldura", on_asset_request, NULL, NULL);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "moldura");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "moldura");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Sorvi");
    gtk_window_set_default_size(GTK_WINDOW(window), 440, 520);
    GdkGeometry limits = { .min_width = 360, .min_height = 420 };
    gtk_window_set_geometry_hints(GTK_WINDOW(window), NULL, &limits, GDK_HINT_MIN_SIZE);

    GtkWidget* view = webkit_web_view_new();
    if (!composited)
        webkit_settings_set_hardware_acceleration_policy(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (bridge_floor) {
        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "moldura", NULL);
        g_signal_connect(
            content, "script-message-with-reply-received::moldura", G_CALLBACK(on_floor_message), NULL);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view),
        bridge_floor ? "moldura://localhost" FLOOR_PATH : "moldura://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
