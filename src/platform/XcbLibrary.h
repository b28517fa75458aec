#pragma once
// The few libxcb calls that activating another application's window needs, resolved at run time.
//
// The X11 platform plugin of Qt already has libxcb loaded whenever the session is X11; resolving
// the calls from it keeps the program free of a link-time X11 dependency, so that it starts the
// same on a Wayland-only system where no libxcb is installed. load() answers nothing there.

#include <xcb/xcb.h>

#include <memory>

namespace stashwell {

class XcbLibrary {
public:
    static std::unique_ptr<XcbLibrary> load();
    ~XcbLibrary();
    XcbLibrary(const XcbLibrary&) = delete;
    XcbLibrary& operator=(const XcbLibrary&) = delete;

    decltype(&::xcb_connect) connect = nullptr;
    decltype(&::xcb_disconnect) disconnect = nullptr;
    decltype(&::xcb_connection_has_error) connection_has_error = nullptr;
    decltype(&::xcb_flush) flush = nullptr;
    decltype(&::xcb_generate_id) generate_id = nullptr;
    decltype(&::xcb_get_setup) get_setup = nullptr;
    decltype(&::xcb_setup_roots_iterator) setup_roots_iterator = nullptr;
    decltype(&::xcb_screen_next) screen_next = nullptr;
    decltype(&::xcb_intern_atom) intern_atom = nullptr;
    decltype(&::xcb_intern_atom_reply) intern_atom_reply = nullptr;
    decltype(&::xcb_get_property) get_property = nullptr;
    decltype(&::xcb_get_property_reply) get_property_reply = nullptr;
    decltype(&::xcb_get_property_value) get_property_value = nullptr;
    decltype(&::xcb_get_property_value_length) get_property_value_length = nullptr;
    decltype(&::xcb_change_property) change_property = nullptr;
    decltype(&::xcb_query_tree) query_tree = nullptr;
    decltype(&::xcb_query_tree_reply) query_tree_reply = nullptr;
    decltype(&::xcb_query_tree_children) query_tree_children = nullptr;
    decltype(&::xcb_query_tree_children_length) query_tree_children_length = nullptr;
    decltype(&::xcb_create_window) create_window = nullptr;
    decltype(&::xcb_change_window_attributes_checked) change_window_attributes_checked = nullptr;
    decltype(&::xcb_request_check) request_check = nullptr;
    decltype(&::xcb_send_event) send_event = nullptr;
    decltype(&::xcb_poll_for_event) poll_for_event = nullptr;

    // The atom of that name, interned if need be; XCB_ATOM_NONE when the server does not answer.
    xcb_atom_t atom(xcb_connection_t* connection, const char* name) const;

private:
    XcbLibrary() = default;
    void* m_handle = nullptr;
};

} // namespace stashwell
