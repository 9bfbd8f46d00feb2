#pragma once
/// Loopback sockets: a free port for a service about to start, and a plain connection to one.
namespace tintora {

/// A loopback port nobody listens on now (the kernel's pick); the caller binds it right after.
/// Throws std::runtime_error when none can be had.
int unused_loopback_port();

/// A stream socket connected to 127.0.0.1:`port` (the caller closes it); -1 when nothing
/// listens there.
int connect_loopback(int port);

}  // namespace tintora
