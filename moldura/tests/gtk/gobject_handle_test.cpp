// The owning handles counted against a plain GObject: the reference count after each way of making, copying,
// moving and dropping a handle, and a weak pointer that tells when the object is finalised.

#include <moldura/gobject_handle.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace moldura {
namespace {

guint references(gpointer object)
{
    // Reads the count field directly, so a test sees the exact number of references without taking
    // one itself.
    return G_OBJECT(object)->ref_count;
}

// A plain object with its creation reference, plus a weak pointer that GLib sets to null when the
// object is finalised.
struct Watched {
    GObject* object = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
    gpointer alive = object;
    Watched() { g_object_add_weak_pointer(object, &alive); }
    ~Watched()
    {
        // Removing a weak pointer from an object that is already finalised would touch freed
        // memory, so this happens only while the object lives.
        if (alive)
            g_object_remove_weak_pointer(object, &alive);
    }
};

TEST(GRef, AdoptTakesOverTheReferenceAndTheLastHandleFinalises)
{
    Watched watched;
    {
        // Takes over the creation reference, so the count stays 1 instead of rising to 2.
        auto held = adopt_ref(watched.object);
        EXPECT_EQ(held.get(), watched.object);
        EXPECT_EQ(references(watched.object), 1u);
        {
            auto copy = held;
            EXPECT_EQ(references(watched.object), 2u);
            GRef<GObject> assigned;
            // Assigning into an empty handle adds one more reference: 1 adopted, plus the copy,
            // plus this one, is 3.
            assigned = copy;
            EXPECT_EQ(references(watched.object), 3u);
        }
        EXPECT_EQ(references(watched.object), 1u);
        auto moved = std::move(held);
        // A moved-from handle is empty, and the move leaves the count unchanged.
        EXPECT_FALSE(held);
        EXPECT_EQ(references(watched.object), 1u);
        EXPECT_NE(watched.alive, nullptr);
    }
    // The moved handle held the last reference, so leaving the scope finalised the object.
    EXPECT_EQ(watched.alive, nullptr);
}

TEST(GRef, AddRefTakesAReferenceOfItsOwn)
{
    Watched watched;
    {
        // Adds to the creation reference, 1 + 1 = 2.
        auto held = add_ref(watched.object);
        EXPECT_EQ(references(watched.object), 2u);
        held.reset();
        EXPECT_FALSE(held);
        EXPECT_EQ(references(watched.object), 1u);
        held = add_ref(watched.object);
        // Assigned to itself, the handle keeps its one reference.
        auto& same = held;
        held = same;
        EXPECT_EQ(references(watched.object), 2u);
    }
    // Only the handle's reference went, so the creation reference is left for the test to drop.
    EXPECT_EQ(references(watched.object), 1u);
    g_object_unref(watched.object);
    EXPECT_EQ(watched.alive, nullptr);
}

TEST(GRef, ReleaseHandsTheReferenceOnAndAFloatingOneIsSunk)
{
    Watched watched;
    GObject* released = nullptr;
    {
        auto held = adopt_ref(watched.object);
        // Gives up ownership without dropping it, so the caller now owes the unref.
        released = held.release();
        EXPECT_FALSE(held);
    }
    EXPECT_EQ(references(released), 1u);
    g_object_unref(released);
    EXPECT_EQ(watched.alive, nullptr);

    auto* floating = static_cast<GInitiallyUnowned*>(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr));
    ASSERT_TRUE(g_object_is_floating(floating));
    gpointer alive = floating;
    g_object_add_weak_pointer(G_OBJECT(floating), &alive);
    {
        // Expects adoption to sink the floating reference rather than add a second one, which
        // leaves a count of 1.
        auto held = adopt_ref(floating);
        EXPECT_FALSE(g_object_is_floating(floating));
        EXPECT_EQ(references(floating), 1u);
    }
    EXPECT_EQ(alive, nullptr);
}

TEST(GRef, CountedGLibTypesUseTheirOwnCounting)
{
    auto bytes = adopt_ref(g_bytes_new("abc", 3));
    auto copy = bytes;
    gsize size = 0;
    EXPECT_EQ(std::memcmp(g_bytes_get_data(copy.get(), &size), "abc", 3), 0);
    EXPECT_EQ(size, 3u);
    // Both handles wrap the same pointer, because copying shares the reference rather than
    // duplicating the bytes.
    EXPECT_EQ(copy, bytes);
    auto uri = adopt_ref(g_uri_parse("https://example.test/a", G_URI_FLAGS_NONE, nullptr));
    ASSERT_TRUE(uri);
    auto shared = add_ref(uri.get());
    EXPECT_STREQ(g_uri_get_host(shared.get()), "example.test");

    // The table frees its entries only when the last reference goes.
    int freed = 0;
    {
        // The key destroy function is null because the key is a string literal; the value destroy
        // function counts how often it runs.
        auto table = adopt_ref(g_hash_table_new_full(
            g_str_hash, g_str_equal, nullptr, [](gpointer count) { ++*static_cast<int*>(count); }));
        g_hash_table_insert(table.get(), const_cast<char*>("entry"), &freed);
        auto kept = table;
        // Drops one of the two references; the table and its entry survive through kept.
        table.reset();
        EXPECT_EQ(freed, 0);
        EXPECT_EQ(g_hash_table_lookup(kept.get(), "entry"), &freed);
    }
    EXPECT_EQ(freed, 1);
}

TEST(GFreed, ReleasesWithGFree)
{
    GFreed<char> text(g_strdup_printf("%s-%d", "moldura", 1));
    EXPECT_STREQ(text.get(), "moldura-1");
    GFreed<char> moved = std::move(text);
    // A moved-from GFreed compares equal to null, so the buffer is freed only once, by moved.
    EXPECT_EQ(text, nullptr);
    EXPECT_STREQ(moved.get(), "moldura-1");
}

} // namespace
} // namespace moldura
