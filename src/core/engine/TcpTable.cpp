/*
 * Turns the kernel's text tables of TCP sockets into rows and answers who is listening on a port
 * of 127.0.0.1. Text flows one way: the tables are read and parsed into a vector, and the port
 * questions are then asked of that vector, not of the kernel. Both ownership questions go through
 * the same listener filter, so they agree on which sockets count. No state is kept between calls,
 * so an answer is only as fresh as the table passed in.
 */
#include "core/engine/TcpTable.h"

#include "core/runtime/Files.h"
#include "core/runtime/Text.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

namespace vantrel {

namespace {

// Accepts the text only if the whole of it is one number that fits the type: "1F" in base 16 gives
// 31, while "1Fx", an empty text or an overflowing value gives nothing.
template<typename Number>
std::optional<Number> number(std::string_view text, int base)
{
    Number value {};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// "0100007F:9681": the address as the kernel prints it (32-bit words of the address in network
// order, each printed as a number of this machine) and the port in hexadecimal.
bool readEndpoint(std::string_view text, bool ipv6, std::array<unsigned char, 16>& address, int& port)
{
    size_t colon = text.find(':');
    size_t digits = ipv6 ? 32 : 8;
    if (colon != digits)
        return false;
    for (size_t word = 0; word < digits / 8; ++word) {
        auto value = number<std::uint32_t>(text.substr(word * 8, 8), 16);
        if (!value)
            return false;
        // Copying the parsed word in this machine's byte order restores network order: on a
        // little-endian machine "0100007F" becomes the bytes 127, 0, 0, 1. On failure in a later
        // word the address stays partly filled, so callers must discard it.
        std::memcpy(address.data() + word * 4, &*value, 4);
    }
    auto parsed = number<unsigned>(text.substr(colon + 1), 16);
    if (!parsed || *parsed > 65535)
        return false;
    port = static_cast<int>(*parsed);
    return true;
}

bool reachableFromLoopback(TcpSocket const& socket)
{
    auto const& a = socket.localAddress;
    bool anyIPv4 = a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0;
    bool loopbackIPv4 = a[0] == 127 && a[1] == 0 && a[2] == 0 && a[3] == 1;
    if (!socket.ipv6)
        return anyIPv4 || loopbackIPv4;
    // Every address (which takes IPv4 too unless the socket is IPv6-only, which the table does not
    // tell), or 127.0.0.1 in its IPv4-mapped form.
    bool zeroPrefix = std::all_of(a.begin(), a.begin() + 10, [](unsigned char byte) { return byte == 0; });
    bool everyAddress = zeroPrefix && a[10] == 0 && a[11] == 0 && std::all_of(a.begin() + 12, a.end(), [](unsigned char byte) { return byte == 0; });
    bool mappedLoopback = zeroPrefix && a[10] == 0xff && a[11] == 0xff && a[12] == 127 && a[13] == 0 && a[14] == 0 && a[15] == 1;
    return everyAddress || mappedLoopback;
}

} // namespace

std::vector<TcpSocket> parseTcpTable(std::string_view text, bool ipv6)
{
    std::vector<TcpSocket> sockets;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        auto parts = fieldsOf(text.substr(start, end - start));
        start = end + 1;
        // sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode, …
        if (parts.size() < 10 || parts[0].empty() || parts[0].back() != ':')
            continue;
        TcpSocket socket;
        socket.ipv6 = ipv6;
        auto state = number<unsigned>(parts[3], 16);
        auto uid = number<uid_t>(parts[7], 10);
        auto inode = number<std::uint64_t>(parts[9], 10);
        if (!readEndpoint(parts[1], ipv6, socket.localAddress, socket.localPort)
            || !readEndpoint(parts[2], ipv6, socket.remoteAddress, socket.remotePort) || !state || !uid || !inode)
            continue;
        socket.state = *state == 0x0A ? TcpSocket::State::listening : *state == 0x01 ? TcpSocket::State::established : TcpSocket::State::other;
        socket.uid = *uid;
        socket.inode = *inode;
        sockets.push_back(socket);
    }
    return sockets;
}

std::vector<TcpSocket> readTcpTables()
{
    std::vector<TcpSocket> sockets;
    for (bool ipv6 : { false, true }) {
        // A table that cannot be read adds no rows, so an empty result does not prove that there
        // are no sockets.
        if (auto text = readWholeFile(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp")) {
            auto rows = parseTcpTable(*text, ipv6);
            sockets.insert(sockets.end(), rows.begin(), rows.end());
        }
    }
    return sockets;
}

std::vector<TcpSocket> loopbackListeners(std::vector<TcpSocket> const& table, int port)
{
    std::vector<TcpSocket> listeners;
    for (auto const& socket : table) {
        if (socket.state == TcpSocket::State::listening && socket.localPort == port && reachableFromLoopback(socket))
            listeners.push_back(socket);
    }
    return listeners;
}

PortOwner portOwner(std::vector<TcpSocket> const& table, int port, uid_t uid)
{
    auto listeners = loopbackListeners(table, port);
    if (listeners.empty())
        return PortOwner::nobody;
    // Several sockets can listen on one port, for example one per table, so a single foreign uid
    // decides the answer even when the others match.
    for (auto const& listener : listeners) {
        if (listener.uid != uid)
            return PortOwner::anotherUser;
    }
    return PortOwner::thisUser;
}

bool listenedOnlyBy(std::vector<TcpSocket> const& table, int port, std::set<std::uint64_t> const& inodes)
{
    auto listeners = loopbackListeners(table, port);
    // Without this check the loop below would pass with nothing to test and report an unused port
    // as held by these inodes.
    if (listeners.empty())
        return false;
    for (auto const& listener : listeners) {
        if (!inodes.contains(listener.inode))
            return false;
    }
    return true;
}

} // namespace vantrel
