#pragma once

// Given as the session bus's address when there is none: an address no D-Bus library connects
// to, so that none starts a bus of its own.
inline constexpr const char* NO_SESSION_BUS_ADDRESS = "disabled:";

// To be called before the application object exists. Leaves a known session bus in place (an
// address in DBUS_SESSION_BUS_ADDRESS, or the user's bus socket in XDG_RUNTIME_DIR); without
// one, sets NO_SESSION_BUS_ADDRESS, because libdbus would otherwise start a bus for the X display
// (autolaunch) that keeps running after the program ends.
void AvoidSessionBusAutolaunch();
