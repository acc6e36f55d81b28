// The sockets layer over real loopback sockets, and its error codes for injected failures.
//
// The layer's started state is process-wide and never goes back, so the tests of the state
// before WSAStartup are the first slots and the fixture starts the layer for all the others.
#include <QTemporaryFile>
#include <QtTest>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "faults.h"
#include "netns.h"
#include "peer.h"
#include "sockets/winsock.h"
#include "sysmsg/sysmsg.h"

using namespace winsock;

using SocketCall = std::function<int(SOCKET)>;
// Qt Test keeps each data row in QVariants, so a custom column type must be declared as a metatype
// before addColumn or QFETCH can use it. The macro has to stand at global scope.
Q_DECLARE_METATYPE(SocketCall)
Q_DECLARE_METATYPE(faults::Call)

namespace {

constexpr winsock::u_long kLoopback = 0x7F000001u;

// Takes host and port in host byte order and stores both in network order. Address(kLoopback, 9)
// puts the bytes 7F 00 00 01 in sin_addr and 00 09 in sin_port. The empty braces also zero
// sin_zero.
sockaddr_in Address(winsock::u_long host, winsock::u_short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(host);
    return address;
}

// For the calls that only read an address, bind and sendto. The result points at the argument
// itself, so that must live until the call returns.
const sockaddr* Name(const sockaddr_in& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}

// For the calls that fill an address in, getsockname and recvfrom. Overload resolution picks it
// when the variable is not const.
sockaddr* Name(sockaddr_in& address) {
    return reinterpret_cast<sockaddr*>(&address);
}

// "10048 The address and port are already in use: ...", for assertion messages.
QString Described(int code) {
    // Zeroed first, so if no message is written the result is just the number instead of stray
    // bytes.
    char text[2048] = {};
    sysmsg::FormatMessageA(sysmsg::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, sysmsg::DWORD(code),
                           sysmsg::MAKELANGID(sysmsg::LANG_ENGLISH, sysmsg::SUBLANG_DEFAULT), text, sizeof text,
                           nullptr);
    // Latin-1 gives one character for each byte, so no text can fail to decode. The trim takes off
    // the line break that ends a system message.
    return QString::number(code) + " " + QString::fromLatin1(text).trimmed();
}

// Reads the calling thread's code at this moment, so it must run before any other sockets call
// that could replace the code of interest.
QString LastError() {
    return Described(WSAGetLastError());
}

// Wakes a receive that would otherwise block for ever: if the test is still waiting after the
// deadline, one datagram "watchdog" goes to the port, and the test fails on its content.
class Watchdog {
public:
    // The thread starts in the initializer list and uses the mutex, the condition and the flag at
    // once. All three are already built then, because FThread is the last member.
    Watchdog(winsock::u_short port, std::chrono::milliseconds deadline)
        : FThread([this, port, deadline] {
              std::unique_lock lock(FMutex);
              // With the predicate, a spurious wakeup does not count as done, and a flag set
              // before the wait began ends it at once. A false result means that the deadline
              // passed with FDone still unset.
              if (FCondition.wait_for(lock, deadline, [this] { return FDone; })) return;
              peer::UdpPeer waker;
              waker.sendTo(port, "watchdog");
          }) {}
    // Setting the flag under the mutex keeps the change from falling between the thread's check
    // and its sleep, where the notify would be lost. After the join this watchdog can send nothing
    // more, so the tests put it in a block around the receive and assert only after that block.
    ~Watchdog() {
        {
            std::lock_guard lock(FMutex);
            FDone = true;
        }
        FCondition.notify_all();
        FThread.join();
    }

private:
    std::mutex FMutex;
    std::condition_variable FCondition;
    bool FDone = false;
    // Must stay the last member: members are built in declaration order, and the running thread
    // uses those above.
    std::thread FThread;
};

// Spent in full only when a receive is stuck; one that gets its datagram lets the watchdog end at
// once.
constexpr std::chrono::seconds kReceiveDeadline{10};

}  // namespace

// Qt Test runs the private slots in the order declared here, fills the rows of a test from the
// slot with the same name plus _data, and calls init and cleanup around each row. The rows share
// the process-wide started state and the armed faults, which is why the slot order matters and why
// both init and cleanup disarm.
class TestWinsock : public QObject {
    Q_OBJECT

private:
    // A UDP socket that the fixture closes after the test.
    SOCKET Open();
    // Open, then bind to host:port; the port it got comes back in `port`.
    SOCKET OpenBound(winsock::u_long host, winsock::u_short& port);

    // Handles that cleanup will close. A test that closes a socket itself must keep it out of this
    // list, because the number may by then belong to another descriptor.
    std::vector<SOCKET> FOpen;

private slots:
    // Before any successful WSAStartup: these two must stay first.
    void callsBeforeStartup_data();
    void callsBeforeStartup();
    void failedStartupLeavesItStopped_data();
    void failedStartupLeavesItStopped();

    void init();
    void cleanup();

    void startupVersions_data();
    void startupVersions();
    void startupProbeFailure();
    void startupLeaksNothing();
    void bindConflict_data();
    void bindConflict();
    void bindTwice();
    void sendSizes_data();
    void sendSizes();
    void broadcastWithoutPermission_data();
    void broadcastWithoutPermission();
    void argumentChecks_data();
    void argumentChecks();
    void getsocknameMatchesSourcePort();
    void receiveFillsSender_data();
    void receiveFillsSender();
    void receiveIntoShortBuffer();
    void closedSocket_data();
    void closedSocket();
    void closesocketLeavesOtherFilesOpen();
    void errnoMapping_data();
    void errnoMapping();
    void faultPerCall_data();
    void faultPerCall();
    void lastErrorIsPerThread();
};

// Makes no assertion, since a failed QVERIFY would return only from this helper and let the test
// run on. The caller checks for INVALID_SOCKET, and the last error is still there for the message.
SOCKET TestWinsock::Open() {
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s != INVALID_SOCKET) FOpen.push_back(s);
    return s;
}

// With port 0 in the address the system picks a free port, and getsockname tells which. On failure
// `port` keeps its old value, and a socket that was opened but not bound is still in FOpen for
// cleanup to close.
SOCKET TestWinsock::OpenBound(winsock::u_long host, winsock::u_short& port) {
    const SOCKET s = Open();
    if (s == INVALID_SOCKET) return s;
    const sockaddr_in local = Address(host, port);
    if (bind(s, Name(local), sizeof local) != 0) return INVALID_SOCKET;
    sockaddr_in name{};
    int length = sizeof name;
    if (getsockname(s, Name(name), &length) != 0) return INVALID_SOCKET;
    port = ntohs(name.sin_port);
    return s;
}

// Rows for every call that takes a socket handle, closesocket apart.
static void AddHandleCallRows() {
    // Apart from the handle, each row passes well-formed arguments, so a refusal can only come
    // from the handle or the started state. callsBeforeStartup and closedSocket both rely on that.
    QTest::newRow("bind") << SocketCall([](SOCKET s) {
        const sockaddr_in any = Address(INADDR_ANY, 0);
        return bind(s, Name(any), sizeof any);
    });
    QTest::newRow("getsockname") << SocketCall([](SOCKET s) {
        sockaddr_in name{};
        int length = sizeof name;
        return getsockname(s, Name(name), &length);
    });
    QTest::newRow("sendto") << SocketCall([](SOCKET s) {
        const sockaddr_in to = Address(kLoopback, 9);
        return sendto(s, "x", 1, 0, Name(to), sizeof to);
    });
    // No watchdog guards this row: both users expect the call to be refused before it waits for a
    // datagram.
    QTest::newRow("recvfrom") << SocketCall([](SOCKET s) {
        char buffer[16];
        sockaddr_in from{};
        int length = sizeof from;
        return recvfrom(s, buffer, sizeof buffer, 0, Name(from), &length);
    });
}

void TestWinsock::callsBeforeStartup_data() {
    QTest::addColumn<SocketCall>("call");

    // socket takes no handle and fails with INVALID_SOCKET, so its result is turned into
    // SOCKET_ERROR or 0 for the test to compare like the others.
    QTest::newRow("socket") << SocketCall([](SOCKET) {
        return socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP) == INVALID_SOCKET ? SOCKET_ERROR : 0;
    });
    AddHandleCallRows();
    QTest::newRow("closesocket") << SocketCall([](SOCKET s) { return closesocket(s); });
}

void TestWinsock::callsBeforeStartup() {
    QFETCH(SocketCall, call);
    // Both counts are taken before the call, so that a refusal which still made or closed
    // something on the way shows up as a difference.
    const long socketsBefore = faults::Calls(faults::Call::Socket);
    const int descriptorsBefore = faults::OpenDescriptors();
    // Cleared so that a code left by an earlier row cannot satisfy the check below.
    WSASetLastError(0);
    // A plausible descriptor number: the check must come before any use of the handle.
    QCOMPARE(call(3), SOCKET_ERROR);
    QVERIFY2(WSAGetLastError() == WSANOTINITIALISED, qPrintable(LastError()));
    // Nothing reached the system.
    QCOMPARE(faults::Calls(faults::Call::Socket), socketsBefore);
    // The number of open descriptors would also drop if closesocket(3) had closed a real
    // descriptor 3.
    QCOMPARE(faults::OpenDescriptors(), descriptorsBefore);
}

void TestWinsock::failedStartupLeavesItStopped_data() {
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("socketErrno");  // 0: the probe is left alone
    QTest::addColumn<int>("result");

    // MAKEWORD takes the low byte first, and the low byte is the major version.
    QTest::newRow("version 0.0") << int(MAKEWORD(0, 0)) << 0 << int(WSAVERNOTSUPPORTED);
    QTest::newRow("version 1.0") << int(MAKEWORD(1, 0)) << 0 << int(WSAVERNOTSUPPORTED);
    // As a plain number 0.9 is 0x0900, or 2304, which is above 0x0101, or 257. The row fails if
    // the words are compared without splitting them into major and minor.
    QTest::newRow("version 0.9") << int(MAKEWORD(0, 9)) << 0 << int(WSAVERNOTSUPPORTED);
    // From here on the version is good and only the probe fails. Three different errno values must
    // all give the same result.
    QTest::newRow("no IPv4") << int(MAKEWORD(1, 1)) << EAFNOSUPPORT << int(WSASYSNOTREADY);
    QTest::newRow("no descriptors") << int(MAKEWORD(1, 1)) << EMFILE << int(WSASYSNOTREADY);
    QTest::newRow("no memory") << int(MAKEWORD(1, 1)) << ENOBUFS << int(WSASYSNOTREADY);
}

void TestWinsock::failedStartupLeavesItStopped() {
    QFETCH(int, version);
    QFETCH(int, socketErrno);
    QFETCH(int, result);
    // Armed before WSAStartup so that the failure hits the probe's own socket call.
    if (socketErrno) faults::Arm(faults::Call::Socket, socketErrno);
    WSADATA data{};
    // An arbitrary marker: a success that clears the last error would be noticed as much as a
    // failure that sets it.
    WSASetLastError(4242);
    QCOMPARE(WSAStartup(WORD(version), &data), result);
    // Disarmed before the next socket call, so that its refusal can only come from the stopped
    // layer. If the comparison above fails and returns early, cleanup does this instead.
    faults::DisarmAll();
    QCOMPARE(WSAGetLastError(), 4242);  // WSAStartup reports by its result alone
    // After a failed startup the layer must refuse just as if startup had never been called.
    QCOMPARE(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP), INVALID_SOCKET);
    QVERIFY2(WSAGetLastError() == WSANOTINITIALISED, qPrintable(LastError()));
}

// Runs before every row. A new test of the state before startup has to be named in this condition
// and declared ahead of the other tests, since one successful WSAStartup ends that state for the
// whole process.
void TestWinsock::init() {
    faults::DisarmAll();
    const QByteArray name = QTest::currentTestFunction();
    if (name == "callsBeforeStartup" || name == "failedStartupLeavesItStopped") return;
    WSADATA data{};
    // Called again for each later row, so the tests also depend on a repeated startup succeeding.
    QCOMPARE(WSAStartup(MAKEWORD(1, 1), &data), 0);
}

// Runs even when an assertion ended the test early. Faults are disarmed first, because a Close
// fault still armed would make the first closesocket fail and leave its descriptor open.
void TestWinsock::cleanup() {
    faults::DisarmAll();
    for (SOCKET s : FOpen) closesocket(s);
    FOpen.clear();
}

void TestWinsock::startupVersions_data() {
    QTest::addColumn<int>("version");

    QTest::newRow("1.1") << int(MAKEWORD(1, 1));
    QTest::newRow("1.2") << int(MAKEWORD(1, 2));
    // 2.0 is the word 0x0002, which is smaller than 0x0101 as a number, so this row also needs the
    // major version compared first.
    QTest::newRow("2.0") << int(MAKEWORD(2, 0));
    QTest::newRow("2.2") << int(MAKEWORD(2, 2));
}

// Any version from 1.1 up is granted, as 1.1, with the limits of a UDP/IPv4 stack.
void TestWinsock::startupVersions() {
    QFETCH(int, version);
    WSADATA data;
    // Filled with a non-zero byte so that fields startup does not write are seen. Zeros would make
    // an unwritten string look properly ended.
    std::memset(&data, 0x5A, sizeof data);
    QCOMPARE(WSAStartup(WORD(version), &data), 0);
    QCOMPARE(data.wVersion, WORD(0x0101));
    QCOMPARE(data.wHighVersion, WORD(0x0101));
    // The largest IPv4 packet is 65535 bytes; less 20 for the IP header and 8 for the UDP header,
    // that leaves 65507.
    QCOMPARE(int(data.iMaxUdpDg), 65507);
    QVERIFY(data.iMaxSockets > 0);
    // The terminator is looked for inside the array first, because strlen on an unterminated array
    // would read past its end.
    QVERIFY(std::memchr(data.szDescription, '\0', sizeof data.szDescription) != nullptr);
    QVERIFY(std::strlen(data.szDescription) > 0);
    QVERIFY(std::memchr(data.szSystemStatus, '\0', sizeof data.szSystemStatus) != nullptr);
    // The missing structure is reported through the result, even though the version is good and
    // the layer is already started.
    QCOMPARE(WSAStartup(WORD(version), nullptr), int(WSAEFAULT));
}

// The probe makes a real socket; when the system refuses it, startup says the stack is not ready.
void TestWinsock::startupProbeFailure() {
    // init has already started the layer, so the extra call counted below shows that the probe is
    // made on every startup and not just the first.
    const long before = faults::Calls(faults::Call::Socket);
    // EACCES has a Winsock code of its own, WSAEACCES, yet a failed probe must come back as
    // WSASYSNOTREADY.
    faults::Arm(faults::Call::Socket, EACCES);
    WSADATA data{};
    WSASetLastError(4242);
    QCOMPARE(WSAStartup(MAKEWORD(1, 1), &data), int(WSASYSNOTREADY));
    // Exactly one more: the failed call is counted, and there is no second try.
    QCOMPARE(faults::Calls(faults::Call::Socket), before + 1);
    QCOMPARE(WSAGetLastError(), 4242);
}

// Checks both the net number of open descriptors and the number of closes: fifty startups must
// make fifty closes and leave the first number as it was.
void TestWinsock::startupLeaksNothing() {
    const int before = faults::OpenDescriptors();
    const long closes = faults::Calls(faults::Call::Close);
    WSADATA data{};
    for (int i = 0; i < 50; ++i) QCOMPARE(WSAStartup(MAKEWORD(1, 1), &data), 0);
    QCOMPARE(faults::OpenDescriptors(), before);
    QCOMPARE(faults::Calls(faults::Call::Close), closes + 50);
}

void TestWinsock::bindConflict_data() {
    QTest::addColumn<uint>("host");
    QTest::newRow("same address") << uint(kLoopback);
    // The any address takes in every local address, so a port held on one of them must be refused
    // here too.
    QTest::newRow("any address") << uint(INADDR_ANY);
}

// A port that another program holds gives the code the window explains as "port in use".
void TestWinsock::bindConflict() {
    QFETCH(uint, host);
    const SOCKET s = Open();
    QVERIFY2(s != INVALID_SOCKET, qPrintable(LastError()));
    // Declared outside the block because the port number is needed after the holder is gone. The
    // end of the block destroys the holder and so frees the port.
    winsock::u_short port = 0;
    {
        peer::UdpPeer holder;
        QVERIFY(holder.ok());
        port = holder.port();
        QVERIFY(peer::PortInUse(port));
        const sockaddr_in local = Address(host, port);
        WSASetLastError(0);
        // The refusal must leave the socket unbound, or the second bind below would fail with
        // WSAEINVAL, as in bindTwice.
        QCOMPARE(bind(s, Name(local), sizeof local), SOCKET_ERROR);
        QVERIFY2(WSAGetLastError() == WSAEADDRINUSE, qPrintable(LastError()));
    }
    // Once the other program lets go, the same socket takes the port.
    QVERIFY(!peer::PortInUse(port));
    const sockaddr_in local = Address(host, port);
    QVERIFY2(bind(s, Name(local), sizeof local) == 0, qPrintable(LastError()));
    QVERIFY(peer::PortInUse(port));
}

void TestWinsock::bindTwice() {
    winsock::u_short port = 0;
    const SOCKET s = OpenBound(INADDR_ANY, port);
    QVERIFY2(s != INVALID_SOCKET, qPrintable(LastError()));
    // Port 0 can never be in use, so the only reason left to refuse is that the socket is already
    // bound. That is why the code is WSAEINVAL and not WSAEADDRINUSE.
    const sockaddr_in again = Address(INADDR_ANY, 0);
    QCOMPARE(bind(s, Name(again), sizeof again), SOCKET_ERROR);
    QVERIFY2(WSAGetLastError() == WSAEINVAL, qPrintable(LastError()));
}

void TestWinsock::sendSizes_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("error");  // 0: sent and received whole

    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("one byte") << 1 << 0;
    QTest::newRow("largest IPv4 payload") << 65507 << 0;
    // 65508 bytes and 28 of headers make 65536, one more than the 16-bit length field of an IP
    // packet can hold.
    QTest::newRow("one over") << 65508 << int(WSAEMSGSIZE);
    QTest::newRow("over the IP limit") << 65536 << int(WSAEMSGSIZE);
    QTest::newRow("far over") << 1000000 << int(WSAEMSGSIZE);
}

void TestWinsock::sendSizes() {
    QFETCH(int, size);
    QFETCH(int, error);
    peer::UdpPeer receiver;
    QVERIFY(receiver.ok());
    winsock::u_short port = 0;
    const SOCKET s = OpenBound(INADDR_ANY, port);
    QVERIFY2(s != INVALID_SOCKET, qPrintable(LastError()));
    std::string payload(std::size_t(size), '\0');
    // The bytes run 1, 8, 15 and so on, and take all 256 values before repeating, so lost, shifted
    // or zeroed data does not compare equal.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = char(i * 7 + 1);
    const sockaddr_in to = Address(kLoopback, receiver.port());
    const int sent = sendto(s, payload.data(), size, 0, Name(to), sizeof to);
    if (error) {
        QCOMPARE(sent, SOCKET_ERROR);
        QVERIFY2(WSAGetLastError() == error, qPrintable(LastError()));
        // A tenth of a second of silence shows that no shortened datagram went out in place of the
        // refused one.
        QVERIFY(!receiver.receive(100));
        return;
    }
    QVERIFY2(sent == size, qPrintable(LastError()));
    // An empty datagram is a real one and must arrive too, so the result itself is tested before
    // its payload.
    const auto datagram = receiver.receive(5000);
    QVERIFY(datagram);
    QCOMPARE(datagram->payload.size(), payload.size());
    QVERIFY(datagram->payload == payload);
    QCOMPARE(datagram->port, port);
}

// A broadcast without permission is refused with 10013 once the system has a route for it; a
// destination it has no route for is unreachable (10051) before the permission is looked at.
// The loopback network's broadcast address always has its route. The limited broadcast
// 255.255.255.255 has one only through a default route, so each case gets a network of its own
// rather than depending on the machine's (a laptop offline, a namespace with only loopback).
void TestWinsock::broadcastWithoutPermission_data() {
    QTest::addColumn<quint32>("address");
    QTest::addColumn<int>("isolated");  // 0: the machine's network; 1: only loopback; 2: and a default route
    QTest::addColumn<int>("error");
    QTest::newRow("127.255.255.255") << quint32(0x7FFFFFFFu) << 0 << int(WSAEACCES);
    QTest::newRow("127.255.255.255, only loopback") << quint32(0x7FFFFFFFu) << 1 << int(WSAEACCES);
    QTest::newRow("255.255.255.255, no default route") << quint32(0xFFFFFFFFu) << 1 << int(WSAENETUNREACH);
    QTest::newRow("255.255.255.255, default route") << quint32(0xFFFFFFFFu) << 2 << int(WSAEACCES);
}

void TestWinsock::broadcastWithoutPermission() {
    QFETCH(quint32, address);
    QFETCH(int, isolated);
    QFETCH(int, error);
    int sent = 0, code = 0;
    bool opened = false;
    // Only records what happened, since an assertion in here would return from the lambda and not
    // from the test. The error code is read straight after sendto, on the same thread, because the
    // last error belongs to the thread and later calls may change it.
    const auto send = [&] {
        winsock::u_short port = 0;
        const SOCKET s = OpenBound(INADDR_ANY, port);
        opened = s != INVALID_SOCKET;
        if (!opened) return;
        const sockaddr_in to = Address(address, 12345);
        WSASetLastError(0);
        sent = sendto(s, "hello", 5, 0, Name(to), sizeof to);
        code = WSAGetLastError();
    };
    if (isolated) {
        // Row value 1 passes false, for loopback alone, and 2 passes true, for a default route as
        // well.
        const std::string failure = netns::RunIsolated(isolated == 2, send);
        // A machine that does not allow such a namespace skips the row, as that says nothing about
        // the layer.
        if (!failure.empty()) QSKIP(qPrintable("no network namespace of the test's own: " + QString::fromStdString(failure)));
    } else {
        send();
    }
    // Still false if the socket could not be bound, in which case the values below would mean
    // nothing.
    QVERIFY(opened);
    QCOMPARE(sent, SOCKET_ERROR);
    QVERIFY2(code == error, qPrintable(Described(code)));
}

void TestWinsock::argumentChecks_data() {
    QTest::addColumn<SocketCall>("call");  // gets a fresh, unbound socket
    QTest::addColumn<int>("error");

    // Changes the family of an otherwise valid address, so that nothing else in it can be the
    // cause of the refusal.
    const auto withFamily = [](int family) {
        sockaddr_in address = Address(kLoopback, 9);
        address.sin_family = std::int16_t(family);
        return address;
    };
    // Turns the result of socket into 0 or SOCKET_ERROR, and closes a socket that was made against
    // expectation so the row does not leak it.
    const auto opened = [](SOCKET s) {
        if (s == INVALID_SOCKET) return SOCKET_ERROR;
        closesocket(s);
        return 0;
    };

    // 23 is AF_INET6 in Winsock's numbering, while Linux uses 10, so the system header's constant
    // would not do here.
    QTest::newRow("socket AF_INET6") << SocketCall([=](SOCKET) { return opened(socket(23, SOCK_DGRAM, 0)); })
                                     << int(WSAEAFNOSUPPORT);
    QTest::newRow("socket AF_UNSPEC") << SocketCall([=](SOCKET) { return opened(socket(0, SOCK_DGRAM, 0)); })
                                      << int(WSAEAFNOSUPPORT);
    QTest::newRow("socket stream") << SocketCall([=](SOCKET) { return opened(socket(AF_INET, 1, 0)); })
                                   << int(WSAESOCKTNOSUPPORT);
    QTest::newRow("socket TCP protocol") << SocketCall([=](SOCKET) { return opened(socket(AF_INET, SOCK_DGRAM, 6)); })
                                         << int(WSAEPROTONOSUPPORT);

    // One byte less than the 16 of a sockaddr_in.
    QTest::newRow("bind namelen 15") << SocketCall([](SOCKET s) {
        const sockaddr_in any = Address(INADDR_ANY, 0);
        return bind(s, Name(any), 15);
    }) << int(WSAEFAULT);
    QTest::newRow("bind null name") << SocketCall([](SOCKET s) { return bind(s, nullptr, 16); }) << int(WSAEFAULT);
    QTest::newRow("bind AF_INET6") << SocketCall([=](SOCKET s) {
        const sockaddr_in address = withFamily(23);
        return bind(s, Name(address), sizeof address);
    }) << int(WSAEAFNOSUPPORT);
    QTest::newRow("bind family 0") << SocketCall([=](SOCKET s) {
        const sockaddr_in address = withFamily(0);
        return bind(s, Name(address), sizeof address);
    }) << int(WSAEAFNOSUPPORT);
    QTest::newRow("bind foreign address") << SocketCall([](SOCKET s) {
        const sockaddr_in address = Address(0xC0000201u, 0);  // 192.0.2.1, not on this machine
        return bind(s, Name(address), sizeof address);
    }) << int(WSAEADDRNOTAVAIL);
    // Ignores the socket it is given and passes INVALID_SOCKET with a good address, so only the
    // handle is wrong.
    QTest::newRow("bind invalid handle") << SocketCall([](SOCKET) {
        const sockaddr_in any = Address(INADDR_ANY, 0);
        return bind(INVALID_SOCKET, Name(any), sizeof any);
    }) << int(WSAENOTSOCK);

    QTest::newRow("getsockname namelen 15") << SocketCall([](SOCKET s) {
        sockaddr_in name{};
        int length = 15;
        return getsockname(s, Name(name), &length);
    }) << int(WSAEFAULT);
    QTest::newRow("getsockname null namelen") << SocketCall([](SOCKET s) {
        sockaddr_in name{};
        return getsockname(s, Name(name), nullptr);
    }) << int(WSAEFAULT);
    QTest::newRow("getsockname unbound") << SocketCall([](SOCKET s) {
        sockaddr_in name{};
        int length = sizeof name;
        return getsockname(s, Name(name), &length);
    }) << int(WSAEINVAL);

    QTest::newRow("sendto tolen 15") << SocketCall([](SOCKET s) {
        const sockaddr_in to = Address(kLoopback, 9);
        return sendto(s, "x", 1, 0, Name(to), 15);
    }) << int(WSAEFAULT);
    QTest::newRow("sendto null address") << SocketCall([](SOCKET s) {
        return sendto(s, "x", 1, 0, nullptr, 16);
    }) << int(WSAEFAULT);
    // Converted to an unsigned size, -1 would be an enormous length, so it has to be caught while
    // still signed.
    QTest::newRow("sendto negative length") << SocketCall([](SOCKET s) {
        const sockaddr_in to = Address(kLoopback, 9);
        return sendto(s, "x", -1, 0, Name(to), sizeof to);
    }) << int(WSAEFAULT);
    QTest::newRow("sendto AF_INET6") << SocketCall([=](SOCKET s) {
        const sockaddr_in to = withFamily(23);
        return sendto(s, "x", 1, 0, Name(to), sizeof to);
    }) << int(WSAEAFNOSUPPORT);
    QTest::newRow("sendto port 0") << SocketCall([](SOCKET s) {
        const sockaddr_in to = Address(kLoopback, 0);
        return sendto(s, "x", 1, 0, Name(to), sizeof to);
    }) << int(WSAEADDRNOTAVAIL);
    // Linux would deliver this to the local machine, so the refusal has to come from the layer.
    QTest::newRow("sendto 0.0.0.0") << SocketCall([](SOCKET s) {
        const sockaddr_in to = Address(INADDR_ANY, 9);
        return sendto(s, "x", 1, 0, Name(to), sizeof to);
    }) << int(WSAEADDRNOTAVAIL);
    // The flags value of 1 is the only difference from a valid call.
    QTest::newRow("sendto with flags") << SocketCall([](SOCKET s) {
        const sockaddr_in to = Address(kLoopback, 9);
        return sendto(s, "x", 1, 1, Name(to), sizeof to);
    }) << int(WSAEOPNOTSUPP);

    // No datagram is on its way in the recvfrom rows, so a call that got past its check could wait
    // for ever.
    QTest::newRow("recvfrom fromlen 15") << SocketCall([](SOCKET s) {
        char buffer[16];
        sockaddr_in from{};
        int length = 15;
        return recvfrom(s, buffer, sizeof buffer, 0, Name(from), &length);
    }) << int(WSAEFAULT);
    QTest::newRow("recvfrom null fromlen") << SocketCall([](SOCKET s) {
        char buffer[16];
        sockaddr_in from{};
        return recvfrom(s, buffer, sizeof buffer, 0, Name(from), nullptr);
    }) << int(WSAEFAULT);
    // Winsock allows the address and its length to be left out together, so the -1 is the only
    // mistake here.
    QTest::newRow("recvfrom negative length") << SocketCall([](SOCKET s) {
        char buffer[16];
        return recvfrom(s, buffer, -1, 0, nullptr, nullptr);
    }) << int(WSAEFAULT);
}

// Checks that fail before the system is asked; each leaves the code Winsock gives for it.
void TestWinsock::argumentChecks() {
    QFETCH(SocketCall, call);
    QFETCH(int, error);
    // Every row gets a new socket, left unbound, so no row can depend on what another did to it.
    const SOCKET s = Open();
    QVERIFY2(s != INVALID_SOCKET, qPrintable(LastError()));
    WSASetLastError(0);
    QCOMPARE(call(s), SOCKET_ERROR);
    QVERIFY2(WSAGetLastError() == error, qPrintable(LastError() + " expected " + Described(error)));
}

// The port the layer reports is the one a peer sees as the source of a datagram.
void TestWinsock::getsocknameMatchesSourcePort() {
    peer::UdpPeer receiver;
    QVERIFY(receiver.ok());
    const SOCKET s = Open();
    QVERIFY2(s != INVALID_SOCKET, qPrintable(LastError()));
    const sockaddr_in any = Address(INADDR_ANY, 0);
    QVERIFY2(bind(s, Name(any), sizeof any) == 0, qPrintable(LastError()));

    sockaddr_in name;
    // The fill makes any field that getsockname leaves unwritten fail a check below, sin_zero
    // included.
    std::memset(&name, 0x5A, sizeof name);
    // Goes in as 64 and must come back as 16: the parameter returns the size of the address, not
    // the size offered.
    int length = 64;
    QVERIFY2(getsockname(s, Name(name), &length) == 0, qPrintable(LastError()));
    QCOMPARE(length, 16);
    QCOMPARE(int(name.sin_family), AF_INET);
    // INADDR_ANY is zero and so the same in either byte order; no conversion is needed.
    QCOMPARE(name.sin_addr.s_addr, INADDR_ANY);
    QVERIFY(ntohs(name.sin_port) != 0);
    QCOMPARE(QByteArray(name.sin_zero, 8), QByteArray(8, '\0'));

    const sockaddr_in to = Address(kLoopback, receiver.port());
    QVERIFY2(sendto(s, "ping", 4, 0, Name(to), sizeof to) == 4, qPrintable(LastError()));
    const auto datagram = receiver.receive(5000);
    QVERIFY(datagram);
    QCOMPARE(datagram->port, ntohs(name.sin_port));
    QCOMPARE(datagram->address, std::string("127.0.0.1"));
    QCOMPARE(datagram->payload, std::string("ping"));
}

void TestWinsock::receiveFillsSender_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("text") << QByteArray("hello");
    QTest::newRow("empty") << QByteArray();
    // The length of 7 is given because the fourth byte is NUL, and a plain C string would end
    // there.
    QTest::newRow("bytes with NUL and 1251") << QByteArray("\xCF\xF0\xE8\0\r\n\xFF", 7);
    QTest::newRow("largest") << QByteArray(65507, 'z');
}

void TestWinsock::receiveFillsSender() {
    QFETCH(QByteArray, payload);
    winsock::u_short port = 0;
    const SOCKET s = OpenBound(kLoopback, port);
    QVERIFY2(s != INVALID_SOCKET, qPrintable(LastError()));
    peer::UdpPeer sender;
    QVERIFY(sender.ok());
    // Sent before the receive is called. The socket is already bound, so the system queues the
    // datagram until recvfrom takes it.
    QCOMPARE(sender.sendTo(port, payload.toStdString()), 0);

    // Exactly as long as the largest payload, so even the last row fits and is not reported as cut
    // short.
    std::string buffer(65507, '#');
    sockaddr_in from;
    std::memset(&from, 0x5A, sizeof from);
    int length = 16;
    int received = 0;
    {
        // If the datagram never comes, the eight bytes of "watchdog" arrive instead, and the size
        // or content check fails rather than the run hanging.
        const Watchdog watchdog(port, kReceiveDeadline);
        received = recvfrom(s, buffer.data(), int(buffer.size()), 0, Name(from), &length);
    }
    // For the empty row 0 is a success, so a zero result must not be taken for an error.
    QVERIFY2(received == payload.size(), qPrintable(LastError()));
    QCOMPARE(QByteArray(buffer.data(), received), payload);
    QCOMPARE(length, 16);
    QCOMPARE(int(from.sin_family), AF_INET);
    QCOMPARE(ntohl(from.sin_addr.s_addr), kLoopback);
    QCOMPARE(ntohs(from.sin_port), sender.port());
    QCOMPARE(QByteArray(inet_ntoa(from.sin_addr)), QByteArray("127.0.0.1"));
}

// Winsock fails a datagram that does not fit, keeps its start in the buffer and drops the rest.
void TestWinsock::receiveIntoShortBuffer() {
    winsock::u_short port = 0;
    const SOCKET s = OpenBound(kLoopback, port);
    QVERIFY2(s != INVALID_SOCKET, qPrintable(LastError()));
    peer::UdpPeer sender;
    QVERIFY(sender.ok());
    QCOMPARE(sender.sendTo(port, "0123456789"), 0);
    // Queued behind the first datagram, to show that the next receive starts with a new message.
    QCOMPARE(sender.sendTo(port, "next"), 0);

    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    sockaddr_in from{};
    int length = 16;
    int received = 0;
    {
        const Watchdog watchdog(port, kReceiveDeadline);
        // Offers only 4 of the 8 bytes; the other four keep their '#', which proves that nothing
        // is written past the given length.
        received = recvfrom(s, buffer, 4, 0, Name(from), &length);
    }
    QCOMPARE(received, SOCKET_ERROR);
    QVERIFY2(WSAGetLastError() == WSAEMSGSIZE, qPrintable(LastError()));
    QCOMPARE(QByteArray(buffer, 8), QByteArray("0123####"));
    // The sender is filled in even though the call fails.
    QCOMPARE(ntohs(from.sin_port), sender.port());

    {
        const Watchdog watchdog(port, kReceiveDeadline);
        received = recvfrom(s, buffer, sizeof buffer, 0, Name(from), &length);
    }
    // If the rest of the first datagram had been kept, this would return the six bytes "456789"
    // and not "next".
    QVERIFY2(received == 4, qPrintable(LastError()));
    QCOMPARE(QByteArray(buffer, 4), QByteArray("next"));
}

void TestWinsock::closedSocket_data() {
    QTest::addColumn<SocketCall>("call");

    AddHandleCallRows();
    QTest::newRow("closesocket again") << SocketCall([](SOCKET s) { return closesocket(s); });
}

// A closed handle is "not a socket" to Winsock, whatever the call.
void TestWinsock::closedSocket() {
    QFETCH(SocketCall, call);
    // Uses socket directly and not Open, because cleanup would otherwise close the same number a
    // second time.
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    QVERIFY2(s != INVALID_SOCKET, qPrintable(LastError()));
    QVERIFY2(closesocket(s) == 0, qPrintable(LastError()));
    WSASetLastError(0);
    // Nothing may open a descriptor between the close and this call: the system gives out the
    // lowest free number, so the old handle could become valid again.
    QCOMPARE(call(s), SOCKET_ERROR);
    QVERIFY2(WSAGetLastError() == WSAENOTSOCK, qPrintable(LastError()));
}

// closesocket on a descriptor that is not a socket refuses, and the file stays usable.
void TestWinsock::closesocketLeavesOtherFilesOpen() {
    QTemporaryFile file;
    QVERIFY2(file.open(), qPrintable(file.errorString()));
    QCOMPARE(closesocket(SOCKET(file.handle())), SOCKET_ERROR);
    QVERIFY2(WSAGetLastError() == WSAENOTSOCK, qPrintable(LastError()));
    QCOMPARE(file.write("still open"), qint64(10));
    // The write above may only have reached QFile's buffer. The flush hands it to the descriptor,
    // which fails if closesocket closed it.
    QVERIFY2(file.flush(), qPrintable(file.errorString()));
}

void TestWinsock::errnoMapping_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("wsa");

    // What the home platform reports for the same failure.
    QTest::newRow("EINTR") << EINTR << int(WSAEINTR);
    // The system's answer for a closed descriptor, which closedSocket expects to see as "not a
    // socket".
    QTest::newRow("EBADF") << EBADF << int(WSAENOTSOCK);
    QTest::newRow("EACCES") << EACCES << int(WSAEACCES);
    QTest::newRow("EPERM") << EPERM << int(WSAEACCES);
    QTest::newRow("EFAULT") << EFAULT << int(WSAEFAULT);
    QTest::newRow("EINVAL") << EINVAL << int(WSAEINVAL);
    QTest::newRow("EMFILE") << EMFILE << int(WSAEMFILE);
    QTest::newRow("ENFILE") << ENFILE << int(WSAENOBUFS);
    QTest::newRow("ENOMEM") << ENOMEM << int(WSAENOBUFS);
    QTest::newRow("ENOBUFS") << ENOBUFS << int(WSAENOBUFS);
    QTest::newRow("EAGAIN") << EAGAIN << int(WSAEWOULDBLOCK);
    // On Linux this is the same number as EAGAIN, and ENOTSUP below the same as EOPNOTSUPP, so
    // each pair must map alike.
    QTest::newRow("EWOULDBLOCK") << EWOULDBLOCK << int(WSAEWOULDBLOCK);
    QTest::newRow("ENOTSOCK") << ENOTSOCK << int(WSAENOTSOCK);
    QTest::newRow("EDESTADDRREQ") << EDESTADDRREQ << int(WSAEDESTADDRREQ);
    QTest::newRow("EMSGSIZE") << EMSGSIZE << int(WSAEMSGSIZE);
    QTest::newRow("EPROTOTYPE") << EPROTOTYPE << int(WSAEPROTOTYPE);
    QTest::newRow("EPROTONOSUPPORT") << EPROTONOSUPPORT << int(WSAEPROTONOSUPPORT);
    QTest::newRow("ESOCKTNOSUPPORT") << ESOCKTNOSUPPORT << int(WSAESOCKTNOSUPPORT);
    QTest::newRow("EOPNOTSUPP") << EOPNOTSUPP << int(WSAEOPNOTSUPP);
    QTest::newRow("ENOTSUP") << ENOTSUP << int(WSAEOPNOTSUPP);
    QTest::newRow("EAFNOSUPPORT") << EAFNOSUPPORT << int(WSAEAFNOSUPPORT);
    QTest::newRow("EADDRINUSE") << EADDRINUSE << int(WSAEADDRINUSE);
    QTest::newRow("EADDRNOTAVAIL") << EADDRNOTAVAIL << int(WSAEADDRNOTAVAIL);
    QTest::newRow("ENETDOWN") << ENETDOWN << int(WSAENETDOWN);
    QTest::newRow("ENETUNREACH") << ENETUNREACH << int(WSAENETUNREACH);
    QTest::newRow("ENETRESET") << ENETRESET << int(WSAENETRESET);
    QTest::newRow("ECONNABORTED") << ECONNABORTED << int(WSAECONNABORTED);
    QTest::newRow("ECONNRESET") << ECONNRESET << int(WSAECONNRESET);
    // Linux reports an ICMP port unreachable on a UDP socket as ECONNREFUSED, and Winsock reports
    // the same event as WSAECONNRESET.
    QTest::newRow("ECONNREFUSED is a UDP port unreachable") << ECONNREFUSED << int(WSAECONNRESET);
    QTest::newRow("EISCONN") << EISCONN << int(WSAEISCONN);
    QTest::newRow("ENOTCONN") << ENOTCONN << int(WSAENOTCONN);
    QTest::newRow("ESHUTDOWN") << ESHUTDOWN << int(WSAESHUTDOWN);
    QTest::newRow("EPIPE") << EPIPE << int(WSAESHUTDOWN);
    QTest::newRow("ETIMEDOUT") << ETIMEDOUT << int(WSAETIMEDOUT);
    QTest::newRow("EHOSTUNREACH") << EHOSTUNREACH << int(WSAEHOSTUNREACH);
    QTest::newRow("EHOSTDOWN") << EHOSTDOWN << int(WSAEHOSTUNREACH);
    // Anything else is still an error: the network subsystem failed.
    QTest::newRow("unlisted EIO") << EIO << int(WSAENETDOWN);
    QTest::newRow("unlisted ENOKEY") << ENOKEY << int(WSAENETDOWN);
    // A failed call with errno 0 must still leave an error code, or the caller would read a
    // failure as "no error".
    QTest::newRow("unlisted 0") << 0 << int(WSAENETDOWN);
    QTest::newRow("unlisted 9999") << 9999 << int(WSAENETDOWN);
}

void TestWinsock::errnoMapping() {
    QFETCH(int, error);
    QFETCH(int, wsa);
    const SOCKET s = Open();
    QVERIFY2(s != INVALID_SOCKET, qPrintable(LastError()));
    const sockaddr_in any = Address(INADDR_ANY, 0);
    // Armed only after the socket exists. bind stands for all the calls here; faultPerCall checks
    // that the others map their errors too.
    faults::Arm(faults::Call::Bind, error);
    WSASetLastError(0);
    QCOMPARE(bind(s, Name(any), sizeof any), SOCKET_ERROR);
    QVERIFY2(WSAGetLastError() == wsa, qPrintable(LastError() + " expected " + Described(wsa)));
    // The fault was used up: the same call now goes through to the system.
    QVERIFY2(bind(s, Name(any), sizeof any) == 0, qPrintable(LastError()));
}

void TestWinsock::faultPerCall_data() {
    QTest::addColumn<faults::Call>("fault");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("wsa");

    // Every row but one has a different Winsock code from the rest, so a code left by some other
    // call is unlikely to pass.
    QTest::newRow("socket") << faults::Call::Socket << EMFILE << int(WSAEMFILE);
    QTest::newRow("bind") << faults::Call::Bind << EADDRINUSE << int(WSAEADDRINUSE);
    QTest::newRow("getsockname") << faults::Call::GetSockName << ENOBUFS << int(WSAENOBUFS);
    QTest::newRow("sendto") << faults::Call::SendTo << ENETUNREACH << int(WSAENETUNREACH);
    QTest::newRow("recvfrom") << faults::Call::RecvFrom << ECONNREFUSED << int(WSAECONNRESET);
    QTest::newRow("closesocket") << faults::Call::Close << EINTR << int(WSAEINTR);
}

// Each call reads the errno of its own failure and stores the mapped code, nothing else.
void TestWinsock::faultPerCall() {
    QFETCH(faults::Call, fault);
    QFETCH(int, error);
    QFETCH(int, wsa);
    winsock::u_short port = 0;
    // The socket and the peer are set up before the fault is armed, so that the setup cannot use
    // it up.
    const SOCKET s = OpenBound(kLoopback, port);
    QVERIFY2(s != INVALID_SOCKET, qPrintable(LastError()));
    peer::UdpPeer other;
    QVERIFY(other.ok());

    const long callsBefore = faults::Calls(fault);
    faults::Arm(fault, error);
    WSASetLastError(0);
    int result = 0;
    switch (fault) {
    case faults::Call::Socket: {
        const SOCKET made = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        result = made == INVALID_SOCKET ? SOCKET_ERROR : 0;
        // Reached only if the fault did not strike; the socket is kept so that cleanup closes it.
        if (made != INVALID_SOCKET) FOpen.push_back(made);
        break;
    }
    case faults::Call::Bind: {
        // A new socket, because `s` is bound already and a second bind would be refused for that
        // reason.
        const SOCKET fresh = Open();
        const sockaddr_in any = Address(INADDR_ANY, 0);
        result = bind(fresh, Name(any), sizeof any);
        break;
    }
    case faults::Call::GetSockName: {
        sockaddr_in name{};
        int length = sizeof name;
        result = getsockname(s, Name(name), &length);
        break;
    }
    case faults::Call::SendTo: {
        const sockaddr_in to = Address(kLoopback, other.port());
        result = sendto(s, "x", 1, 0, Name(to), sizeof to);
        break;
    }
    case faults::Call::RecvFrom: {
        // The fault strikes only once a datagram has been taken.
        QCOMPARE(other.sendTo(port, "wake"), 0);
        char buffer[16];
        sockaddr_in from{};
        int length = sizeof from;
        // Lives until the end of this case, so its thread has been joined before the result is
        // checked.
        const Watchdog watchdog(port, kReceiveDeadline);
        result = recvfrom(s, buffer, sizeof buffer, 0, Name(from), &length);
        break;
    }
    case faults::Call::Close: {
        const SOCKET doomed = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        FOpen.push_back(doomed);  // an injected failure leaves it open for the cleanup
        result = closesocket(doomed);
        break;
    }
    // Stops a row added without a case here, which would otherwise go on with result 0 and fail
    // with a misleading message.
    default:
        QFAIL("no case for this call");
    }
    QCOMPARE(result, SOCKET_ERROR);
    QVERIFY2(WSAGetLastError() == wsa, qPrintable(LastError() + " expected " + Described(wsa)));
    // Shows that the layer really got as far as the system call, and did not fail on a check of
    // its own before it.
    QVERIFY(faults::Calls(fault) > callsBefore);
}

// Each thread has its own last error, as the receive thread and the UI thread need.
void TestWinsock::lastErrorIsPerThread() {
    const SOCKET s = Open();
    QVERIFY2(s != INVALID_SOCKET, qPrintable(LastError()));
    const sockaddr_in any = Address(INADDR_ANY, 0);
    // The short length fails in a known way and leaves WSAEFAULT as this thread's code, to be
    // looked for again at the end.
    QCOMPARE(bind(s, Name(any), 15), SOCKET_ERROR);
    QCOMPARE(WSAGetLastError(), int(WSAEFAULT));

    // Both start at -1, so a value that the thread never stored cannot pass for a result.
    int fresh = -1;
    int afterFailure = -1;
    std::thread([&] {
        fresh = WSAGetLastError();
        const sockaddr_in to = Address(kLoopback, 0);
        // Port 0 gives a different code from the main thread's WSAEFAULT, so a shared variable
        // would show in one of the checks below.
        sendto(s, "x", 1, 0, Name(to), sizeof to);
        afterFailure = WSAGetLastError();
    }).join();
    // A new thread starts with no error, even though the main thread has one at that moment.
    QCOMPARE(fresh, 0);
    QCOMPARE(afterFailure, int(WSAEADDRNOTAVAIL));
    QCOMPARE(WSAGetLastError(), int(WSAEFAULT));
}

// Makes a main with a QCoreApplication, so the tests run without a display. The moc output is
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWinsock)
#include "test_winsock.moc"
