#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

namespace vantrel {

// One row of the kernel's TCP socket tables (/proc/net/tcp and /proc/net/tcp6): whose socket it is
// and which inode stands for it in a process's descriptors.
struct TcpSocket {
    enum class State { listening, established, other };
    bool ipv6 = false;
    // An IPv4 address fills the first four bytes; both in network order.
    std::array<unsigned char, 16> localAddress {};
    int localPort = 0;
    std::array<unsigned char, 16> remoteAddress {};
    int remotePort = 0;
    State state = State::other;
    uid_t uid = 0;
    std::uint64_t inode = 0;
};

// The rows of one table's text; a line that cannot be read is skipped.
std::vector<TcpSocket> parseTcpTable(std::string_view text, bool ipv6);
// Both of the kernel's tables as they are now (IPv4 first).
std::vector<TcpSocket> readTcpTables();

// The listening sockets that a connection to 127.0.0.1:port can reach: those bound to a loopback
// address or to every address, in either table.
std::vector<TcpSocket> loopbackListeners(std::vector<TcpSocket> const& table, int port);

enum class PortOwner { nobody, thisUser, anotherUser };
// Who holds 127.0.0.1:port: another user as soon as one reachable listener is not `uid`'s.
PortOwner portOwner(std::vector<TcpSocket> const& table, int port, uid_t uid);

// Whether every reachable listener on the port is one of `inodes` (and there is one).
bool listenedOnlyBy(std::vector<TcpSocket> const& table, int port, std::set<std::uint64_t> const& inodes);

} // namespace vantrel
