# Mends of juce_gui_basics/native/x11/juce_linux_XWindowSystem.cpp, included by cmake/JuceMends.cmake.

# createWindow makes and installs a colormap for every window, and
# destroyWindow never frees it: each opening of a plug-in's window left one
# with the X server, for as long as the bundle stayed loaded. The window's
# colormap is read before the window goes, and freed after it.
zelk_mend_begin(juce_gui_basics/native/x11/juce_linux_XWindowSystem.cpp)
zelk_mend(
[[
    peer->clearWindowAssociation();

    X11Symbols::getInstance()->xDestroyWindow (display, windowH);
]]
[[
    peer->clearWindowAssociation();

    // The colormap that createWindow made for this window alone.
    XWindowAttributes attributes {};
    const auto colormap = X11Symbols::getInstance()->xGetWindowAttributes (display, windowH, &attributes) != 0
                              ? attributes.colormap
                              : (Colormap) None;

    X11Symbols::getInstance()->xDestroyWindow (display, windowH);

    if (colormap != None)
        X11Symbols::getInstance()->xFreeColormap (display, colormap);
]])

# The atoms of the window's own protocols and of its ICCCM state were looked
# up only if they existed, and on a display without a window manager they do
# not: createWindow then set WM_PROTOCOLS under the atom None, and isMinimised,
# which every isShowing() calls, read WM_STATE under it. The server refuses
# each with BadAtom, and inside a host that keeps Xlib's own error handler the
# first one ends the process. They are made if missing, as Xlib's
# XSetWMProtocols makes WM_PROTOCOLS: the window declares its protocols
# whether or not a window manager reads them now, one that starts later finds
# them, and isMinimised reads WM_STATE under the atom that such a one sets it
# under.
zelk_mend(
[[
    protocols                    = getIfExists (display, "WM_PROTOCOLS");
    protocolList [TAKE_FOCUS]    = getIfExists (display, "WM_TAKE_FOCUS");
    protocolList [DELETE_WINDOW] = getIfExists (display, "WM_DELETE_WINDOW");
    protocolList [PING]          = getIfExists (display, "_NET_WM_PING");
    changeState                  = getIfExists (display, "WM_CHANGE_STATE");
    state                        = getIfExists (display, "WM_STATE");
]]
[[
    // Made if missing: requests name them whether or not a window manager runs.
    protocols                    = getCreating (display, "WM_PROTOCOLS");
    protocolList [TAKE_FOCUS]    = getCreating (display, "WM_TAKE_FOCUS");
    protocolList [DELETE_WINDOW] = getCreating (display, "WM_DELETE_WINDOW");
    protocolList [PING]          = getCreating (display, "_NET_WM_PING");
    changeState                  = getCreating (display, "WM_CHANGE_STATE");
    state                        = getCreating (display, "WM_STATE");
]])

# The other atoms looked up only if they exist are checked before a request
# names them, but for the window type that a KDE override hint is set under.
zelk_mend(
[[
    hints = XWindowSystemUtilities::Atoms::getIfExists (display, "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE");

    if (hints != None)
]]
[[
    hints = XWindowSystemUtilities::Atoms::getIfExists (display, "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE");

    if (hints != None && atoms.windowType != None)
]])
zelk_mend_end(zelk_mended_x_window_system)
