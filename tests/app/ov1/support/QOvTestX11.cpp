/*
 * Both functions send a request to the X server and wait for its reply before going on. Each reply
 * is heap memory released with std::free, and a null reply counts as no answer, so a window that
 * vanishes midway is passed over or gives -1.
 */
#include "QOvTestX11.h"

#include <cstdlib>
#include <cstring>

std::vector<xcb_window_t> ov1ViewableWindowsOf(xcb_connection_t* c, int64_t pid)
{
    std::vector<xcb_window_t> windows;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // The 11 is the length of the name, which xcb takes without a terminating null.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr);
    // This gives the root's direct children, so a window reparented into a window manager's frame
    // is not found.
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (tree && atom) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            xcb_get_property_reply_t* prop = xcb_get_property_reply(
                c, xcb_get_property(c, 0, children[i], atom->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            // The length is in bytes, so 4 means one 32-bit value; a window without the property
            // gives 0.
            const bool ours = prop && xcb_get_property_value_length(prop) == 4 &&
                              *static_cast<const uint32_t*>(xcb_get_property_value(prop)) == pid;
            std::free(prop);
            if (!ours)
                continue;
            xcb_get_window_attributes_reply_t* attrs =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
            if (attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE)
                windows.push_back(children[i]);
            std::free(attrs);
        }
    }
    std::free(tree);
    std::free(atom);
    return windows;
}

int64_t ov1CentrePixel(xcb_connection_t* c, xcb_window_t window)
{
    xcb_get_geometry_reply_t* geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (!geo)
        return -1;
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, geo->width / 2, geo->height / 2, 1, 1, ~0u), nullptr);
    std::free(geo);
    int64_t pixel = -1;
    if (image && xcb_get_image_data_length(image) >= 4) {
        uint32_t value;
        std::memcpy(&value, xcb_get_image_data(image), 4);
        // The top byte is no colour: 0xff336699 becomes 0x336699.
        pixel = value & 0xffffff;
    }
    std::free(image);
    return pixel;
}
