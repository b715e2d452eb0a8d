#pragma once

// Owners of GLib memory and objects: one reference or one allocation, given back once.

#include <glib-object.h>

#include <memory>

namespace zelvic::support::glib {

struct ObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
struct Free {
    void operator()(gpointer memory) const { g_free(memory); }
};

// A GObject reference the owner holds (a new object, or one taken with g_object_ref).
template <class T>
using Object = std::unique_ptr<T, ObjectUnref>;
// A string or block that g_free gives back.
template <class T = gchar>
using Owned = std::unique_ptr<T, Free>;

}  // namespace zelvic::support::glib
