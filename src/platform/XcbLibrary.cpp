/*
 * Loads libxcb with dlopen and fills a table of typed function pointers, all or nothing: load()
 * gives either an object with every pointer set or null. The object owns the library handle, so
 * the pointers are to be used only while it lives, and connections opened through it must be
 * closed before it goes.
 */
#include "platform/XcbLibrary.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace stashwell {

namespace {

// F is deduced from the member, which takes its type from the xcb header. The cast checks nothing,
// so each name must be paired with the right member by hand.
template <typename F> bool resolve(void* handle, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(handle, name));
    return function != nullptr;
}

} // namespace

std::unique_ptr<XcbLibrary> XcbLibrary::load() {
    void* handle = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!handle)
        return nullptr;
    // make_unique cannot reach the private constructor. The handle is stored before the first
    // lookup, so that a failed one still closes it.
    std::unique_ptr<XcbLibrary> lib(new XcbLibrary);
    lib->m_handle = handle;
    // The chain stops at the first missing symbol; the pointers left null are never seen, as the
    // object is then dropped.
    const bool complete =
        resolve(handle, "xcb_connect", lib->connect) && resolve(handle, "xcb_disconnect", lib->disconnect) &&
        resolve(handle, "xcb_connection_has_error", lib->connection_has_error) &&
        resolve(handle, "xcb_flush", lib->flush) && resolve(handle, "xcb_generate_id", lib->generate_id) &&
        resolve(handle, "xcb_get_setup", lib->get_setup) &&
        resolve(handle, "xcb_setup_roots_iterator", lib->setup_roots_iterator) &&
        resolve(handle, "xcb_screen_next", lib->screen_next) &&
        resolve(handle, "xcb_intern_atom", lib->intern_atom) &&
        resolve(handle, "xcb_intern_atom_reply", lib->intern_atom_reply) &&
        resolve(handle, "xcb_get_property", lib->get_property) &&
        resolve(handle, "xcb_get_property_reply", lib->get_property_reply) &&
        resolve(handle, "xcb_get_property_value", lib->get_property_value) &&
        resolve(handle, "xcb_get_property_value_length", lib->get_property_value_length) &&
        resolve(handle, "xcb_change_property", lib->change_property) &&
        resolve(handle, "xcb_query_tree", lib->query_tree) &&
        resolve(handle, "xcb_query_tree_reply", lib->query_tree_reply) &&
        resolve(handle, "xcb_query_tree_children", lib->query_tree_children) &&
        resolve(handle, "xcb_query_tree_children_length", lib->query_tree_children_length) &&
        resolve(handle, "xcb_create_window", lib->create_window) &&
        resolve(handle, "xcb_change_window_attributes_checked", lib->change_window_attributes_checked) &&
        resolve(handle, "xcb_request_check", lib->request_check) &&
        resolve(handle, "xcb_send_event", lib->send_event) &&
        resolve(handle, "xcb_poll_for_event", lib->poll_for_event);
    if (!complete)
        return nullptr; // the destructor closes the handle
    return lib;
}

XcbLibrary::~XcbLibrary() {
    if (m_handle)
        dlclose(m_handle);
}

// Makes one round trip: the 0 for only_if_exists has the server create an unknown name, and the
// reply call waits for the answer. The name is sent by length, without its terminating null;
// libxcb allocates the reply and the caller must free it.
xcb_atom_t XcbLibrary::atom(xcb_connection_t* connection, const char* name) const {
    const xcb_intern_atom_cookie_t cookie =
        intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t result = reply->atom;
    std::free(reply);
    return result;
}

} // namespace stashwell
