// Built by webkit_handles_check.cmake, with and without the header that says how the engine's counted types
// are counted: a handle of one must not build without it.

#ifdef WITH_WEBKIT_HANDLES
#include "webkit_handles.hpp"
#else
#include <moldura/gobject_handle.hpp>

#include <webkit2/webkit2.h>
#endif

moldura::GRef<WebKitUserScript> hold(WebKitUserScript* script)
{
    return moldura::add_ref(script);
}

moldura::GRef<WebKitUserContentFilter> hold(WebKitUserContentFilter* filter)
{
    return moldura::add_ref(filter);
}
