#pragma once

// How GRef counts the engine's reference-counted types that are not GObjects. Declared, but not defined, in
// gobject_handle.hpp: a file that holds one of them without this header does not build, rather than count
// it as a GObject.

#include <moldura/gobject_handle.hpp>

#include <webkit2/webkit2.h>

namespace moldura {

template <> struct RefCounting<WebKitUserScript> {
    static constexpr bool is_gobject = false;
    static void ref(WebKitUserScript* script) { webkit_user_script_ref(script); }
    static void unref(WebKitUserScript* script) { webkit_user_script_unref(script); }
};

template <> struct RefCounting<WebKitUserContentFilter> {
    static constexpr bool is_gobject = false;
    static void ref(WebKitUserContentFilter* filter) { webkit_user_content_filter_ref(filter); }
    static void unref(WebKitUserContentFilter* filter) { webkit_user_content_filter_unref(filter); }
};

} // namespace moldura
