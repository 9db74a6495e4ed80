#pragma once

#include <cstdint>
#include <vector>

#include <xcb/xcb.h>

// Looks at other processes' windows on the test display, through xcb.

// The top-level windows of the process (by _NET_WM_PID) that are mapped.
std::vector<xcb_window_t> ov1ViewableWindowsOf(xcb_connection_t* connection, int64_t pid);
// The pixel (0xRRGGBB) at the window's centre; -1 when it cannot be read.
int64_t ov1CentrePixel(xcb_connection_t* connection, xcb_window_t window);
