#pragma once

// Owning handles for GLib's C objects: GRef holds one reference to a counted object (a GObject, or one of the
// counted GLib types named below), GFreed holds memory that g_free() releases, GErrorHandle an error. Nothing
// here is tied to a thread; the objects themselves may be.

#include <glib-object.h>

#include <cstddef>
#include <memory>
#include <utility>

// The engine's counted types that are not GObjects. Named here so that their specialisations below are known
// wherever a handle is: one used without the header that defines them (the GTK backend's webkit_handles.hpp)
// is an incomplete type, never silently a GObject.
typedef struct _WebKitUserScript WebKitUserScript;
typedef struct _WebKitUserContentFilter WebKitUserContentFilter;

namespace moldura {

// How a counted type takes and drops a reference. GObjects by default; other counted C types add a
// specialisation beside the code that uses them.
template <class T> struct RefCounting {
    static constexpr bool is_gobject = true;
    static void ref(T* object) { g_object_ref(object); }
    static void unref(T* object) { g_object_unref(object); }
};

template <> struct RefCounting<GBytes> {
    static constexpr bool is_gobject = false;
    static void ref(GBytes* bytes) { g_bytes_ref(bytes); }
    static void unref(GBytes* bytes) { g_bytes_unref(bytes); }
};

template <> struct RefCounting<GHashTable> {
    static constexpr bool is_gobject = false;
    static void ref(GHashTable* table) { g_hash_table_ref(table); }
    static void unref(GHashTable* table) { g_hash_table_unref(table); }
};

template <> struct RefCounting<GUri> {
    static constexpr bool is_gobject = false;
    static void ref(GUri* uri) { g_uri_ref(uri); }
    static void unref(GUri* uri) { g_uri_unref(uri); }
};

template <> struct RefCounting<WebKitUserScript>;
template <> struct RefCounting<WebKitUserContentFilter>;

// One reference. A copy takes a reference of its own; a move hands the reference over.
template <class T> class GRef {
public:
    GRef() = default;
    GRef(std::nullptr_t) { }
    GRef(const GRef& other)
        : object_(other.object_)
    {
        if (object_)
            RefCounting<T>::ref(object_);
    }
    GRef(GRef&& other) noexcept
        : object_(std::exchange(other.object_, nullptr))
    {
    }
    GRef& operator=(GRef other) noexcept
    {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GRef() { reset(); }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    bool operator==(const GRef& other) const { return object_ == other.object_; }

    void reset()
    {
        if (T* object = std::exchange(object_, nullptr))
            RefCounting<T>::unref(object);
    }
    // Hands the reference to a call that takes it over.
    [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }

    template <class U> friend GRef<U> adopt_ref(U*);
    template <class U> friend GRef<U> add_ref(U*);

private:
    explicit GRef(T* object)
        : object_(object)
    {
    }

    T* object_ = nullptr;
};

// Takes over the reference a call handed out (a constructor, a "transfer full" result). A floating reference
// (a GInitiallyUnowned fresh from its constructor) is sunk into the one the handle holds.
template <class T> GRef<T> adopt_ref(T* object)
{
    if constexpr (RefCounting<T>::is_gobject) {
        if (object && g_object_is_floating(object))
            g_object_ref_sink(object);
    }
    return GRef<T>(object);
}

// Takes a reference of its own to an object that is only lent ("transfer none").
template <class T> GRef<T> add_ref(T* object)
{
    if (object)
        RefCounting<T>::ref(object);
    return GRef<T>(object);
}

struct GFree {
    void operator()(void* memory) const { g_free(memory); }
};

// Memory released with g_free(): strings and arrays GLib hands out.
template <class T> using GFreed = std::unique_ptr<T, GFree>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

// An error a call reported through its GError** argument.
using GErrorHandle = std::unique_ptr<GError, GErrorFree>;

} // namespace moldura
