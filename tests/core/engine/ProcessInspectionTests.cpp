#include "core/engine/ProcessTable.h"
#include "core/engine/TcpTable.h"
#include "EngineTestSupport.h"
#include "support/Engines.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using namespace vantrel;
using namespace vantrel::testing;

namespace {

// Some tables below start with this heading and others do not, and their rows count either way, so
// the parser cannot simply drop the first line.
constexpr char const* tcpHeader = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

std::string tcpRow(char const* local, char const* remote, char const* state, uid_t uid, std::uint64_t inode)
{
    return std::string("   0: ") + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000  " + std::to_string(uid)
        + "        0 " + std::to_string(inode) + " 1 0000000000000000 100 0 0 10 0\n";
}

} // namespace

TEST(TcpTable, ReadsTheKernelsRowsAndSkipsWhatItCannotRead)
{
    auto const uid = getuid();
    // Seven lines follow the heading and four are kept: the nonsense line and the row with port
    // GGGG drop out.
    std::string v4 = std::string(tcpHeader) + tcpRow("0100007F:A32B", "00000000:0000", "0A", 1000, 4242)
        + tcpRow("00000000:A32C", "00000000:0000", "0A", 0, 17) + tcpRow("0100007F:A32B", "0100007F:C000", "01", 1000, 99)
        + tcpRow("0200007F:A32B", "00000000:0000", "0A", 7, 5) // 127.0.0.2: a client of 127.0.0.1 never reaches it
        + "   1: nonsense\n" + tcpRow("0100007F:GGGG", "00000000:0000", "0A", 3, 3);
    auto rows = parseTcpTable(v4, false);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].localPort, 0xA32B);
    EXPECT_EQ(rows[0].localAddress[0], 127);
    EXPECT_EQ(rows[0].localAddress[3], 1);
    EXPECT_EQ(rows[0].uid, 1000u);
    EXPECT_EQ(rows[0].inode, 4242u);
    EXPECT_EQ(rows[0].state, TcpSocket::State::listening);
    EXPECT_EQ(rows[2].state, TcpSocket::State::established);
    EXPECT_EQ(rows[2].remotePort, 0xC000);

    struct Case {
        char const* what;
        std::string table;
        bool ipv6;
        PortOwner owner;
    };
    const Case cases[] = {
        { "nobody listens", tcpHeader, false, PortOwner::nobody },
        { "this user on the loopback", tcpRow("0100007F:A32B", "00000000:0000", "0A", uid, 1), false, PortOwner::thisUser },
        { "another user on every address", tcpRow("00000000:A32B", "00000000:0000", "0A", uid + 1, 1), false, PortOwner::anotherUser },
        { "another user on 127.0.0.2 only", tcpRow("0200007F:A32B", "00000000:0000", "0A", uid + 1, 1), false, PortOwner::nobody },
        { "only a connection, no listener", tcpRow("0100007F:A32B", "0100007F:C000", "01", uid + 1, 1), false, PortOwner::nobody },
        { "another user on IPv6's every address", tcpRow("00000000000000000000000000000000:A32B", "00000000000000000000000000000000:0000", "0A", uid + 1, 1), true, PortOwner::anotherUser },
        { "another user on 127.0.0.1 mapped into IPv6", tcpRow("0000000000000000FFFF00000100007F:A32B", "00000000000000000000000000000000:0000", "0A", uid + 1, 1), true, PortOwner::anotherUser },
        { "another user on ::1 only", tcpRow("00000000000000000000000001000000:A32B", "00000000000000000000000000000000:0000", "0A", uid + 1, 1), true, PortOwner::nobody },
        { "this user and another", tcpRow("0100007F:A32B", "00000000:0000", "0A", uid, 1) + tcpRow("00000000:A32B", "00000000:0000", "0A", uid + 1, 2), false, PortOwner::anotherUser },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(portOwner(parseTcpTable(c.table, c.ipv6), 0xA32B, uid), c.owner);
    }
    // Inodes 1 and 2 both listen on A32B, so a set holding only 1 is not enough, while the spare 3
    // does no harm. A32C has no listener, and that must give false rather than pass for want of a
    // counterexample.
    auto both = parseTcpTable(tcpRow("0100007F:A32B", "00000000:0000", "0A", uid, 1) + tcpRow("00000000:A32B", "00000000:0000", "0A", uid, 2), false);
    EXPECT_TRUE(listenedOnlyBy(both, 0xA32B, { 1, 2, 3 }));
    EXPECT_FALSE(listenedOnlyBy(both, 0xA32B, { 1 }));
    EXPECT_FALSE(listenedOnlyBy(both, 0xA32C, { 1, 2 }));
}

TEST(TcpTable, FindsThisProcesssListenerAndItsSocketAmongItsDescriptors)
{
    // Port 0 lets the kernel pick a free port, so the number has to be asked of the socket
    // afterwards.
    int socket = loopbackSocket(0, Listen::yes);
    ASSERT_GE(socket, 0);
    int port = localPort(socket);
    auto table = readTcpTables();
    EXPECT_EQ(portOwner(table, port, getuid()), PortOwner::thisUser);
    auto listeners = loopbackListeners(table, port);
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_TRUE(socketInodesOf(getpid()).contains(listeners[0].inode));
    EXPECT_TRUE(listenedOnlyBy(table, port, socketInodesOf(getpid())));
    close(socket);
    EXPECT_EQ(portOwner(readTcpTables(), port, getuid()), PortOwner::nobody);
}

TEST(TcpTable, TellsAListenerOfAnotherUser)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "running a listener as nobody takes root, and these tests run as uid " << geteuid();
    int port = unusedPort();
    ForeignListener listener(port, nobodysUid);
    // The constructor waits for the child's ready byte, sent once it listens, so the row is
    // already there when the tables are read.
    ASSERT_TRUE(listener.listening());
    auto table = readTcpTables();
    EXPECT_EQ(portOwner(table, port, getuid()), PortOwner::anotherUser);
    // The same table seen from the other side: "this user" is whichever uid is passed in, not the
    // one running the test.
    EXPECT_EQ(portOwner(table, port, nobodysUid), PortOwner::thisUser);
    EXPECT_FALSE(listenedOnlyBy(table, port, socketInodesOf(getpid())));
}

TEST(ProcessTable, ReadsStatLinesWhateverTheProgramIsCalled)
{
    // Start time is the 22nd field of a stat line, here 106885, so the tail must keep its count of
    // numbers.
    std::string const tail = " 0 -1 4194304 97 0 0 0 0 0 0 0 20 0 1 0 106885 3133440 359\n";
    auto plain = parseProcessStat("32280 (cat) R 32274 32270 8137" + tail);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->pid, 32280);
    EXPECT_EQ(plain->parent, 32274);
    EXPECT_EQ(plain->group, 32270);
    EXPECT_EQ(plain->session, 8137);
    EXPECT_EQ(plain->startTime, 106885u);
    EXPECT_FALSE(plain->zombie);

    // The name here is "a) b (c": only the last closing parenthesis ends it. Cutting at the first
    // would take b for the state.
    auto odd = parseProcessStat("7 (a) b (c) Z 1 7 7" + tail);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->parent, 1);
    EXPECT_TRUE(odd->zombie);

    for (std::string const& broken : { std::string(), std::string("7 (cat"), "x (cat) R 1 1 1" + tail, std::string("7 (cat) R 1 1 1"),
             "7 (cat) RR 1 1 1" + tail, "7 (cat) R one 1 1" + tail }) {
        SCOPED_TRACE(broken);
        EXPECT_FALSE(parseProcessStat(broken));
    }
}

TEST(ProcessTable, FindsAChildsDescendantsAndItsEnvironment)
{
    pid_t child = fork();
    if (child == 0) {
        setenv("VANTREL_TEST_MARK", "marked", 1);
        // The shell's wait keeps it alive as the parent of both sleeps; if it ended, they would be
        // handed to another parent and no longer be its descendants.
        execl("/bin/sh", "sh", "-c", "sleep 30 & sleep 30 & wait", nullptr);
        _exit(127);
    }
    std::vector<pid_t> found;
    // Polls for up to four seconds, since the shell needs time to start both sleeps.
    for (int i = 0; i < 200 && found.size() < 2; ++i) {
        std::this_thread::sleep_for(20ms);
        found = descendantsOf(listProcesses(), child);
    }
    EXPECT_EQ(found.size(), 2u);
    auto self = readProcess(child);
    ASSERT_TRUE(self);
    EXPECT_EQ(self->parent, getpid());
    EXPECT_EQ(environmentValueOf(child, "VANTREL_TEST_MARK"), "marked");
    // A prefix of a variable that is set must not match: the whole name up to the equals sign
    // counts.
    EXPECT_EQ(environmentValueOf(child, "VANTREL_TEST"), std::nullopt);
    for (pid_t pid : found) {
        EXPECT_EQ(environmentValueOf(pid, "VANTREL_TEST_MARK"), "marked");
        kill(pid, SIGKILL);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}
