// The kernel's socket and process tables, read as any text: rows come out whole or not at all.
#include "core/engine/ProcessTable.h"
#include "core/engine/TcpTable.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view text(reinterpret_cast<char const*>(data), size);
    for (bool ipv6 : { false, true }) {
        for (auto const& socket : vantrel::parseTcpTable(text, ipv6)) {
            if (socket.localPort < 0 || socket.localPort > 65535 || socket.remotePort < 0 || socket.remotePort > 65535)
                std::abort();
        }
        (void)vantrel::portOwner(vantrel::parseTcpTable(text, ipv6), 41787, 1000);
    }
    if (auto process = vantrel::parseProcessStat(text); process && process->pid < 0 && text.front() != '-')
        std::abort();
    return 0;
}
