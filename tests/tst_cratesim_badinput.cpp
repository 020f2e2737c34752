// Bad input on both sides of the crate service protocol: malformed frames and silent clients
// sent to the real service, and malformed, oversized or missing replies from a scripted peer
// to the client libraries. Frames are built here byte by byte, independently of the codec.
#include "support/crateservice.h"
#include "support/realtime.h"
#include "vrd8api.h"
#include "vrtapi.h"

#include <QElapsedTimer>
#include <QtEndian>
#include <QtTest>
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Both are in host byte order: the sockets here convert with htons and htonl, while the client
// libraries take the values as they are. The libraries are given kProgramPort even when a
// ScriptedPeer listens elsewhere, because the peer publishes its real port in VRT_SERVICE_PORT.
constexpr uint32_t kLocalhost = 0x7F000001;
constexpr uint16_t kProgramPort = 11111;
// A reply carries the request's type with this bit set, so Data (0x17) is answered by 0x8017.
constexpr quint16 kReply = 0x8000;
// Unscoped on purpose of use: the values convert to the plain integer that frame() takes, which
// also lets a row send a type that is not in this list, such as 0x99.
enum Type : quint16
{
    OpenControl = 1,
    ListCrates = 2,
    OpenCrate = 3,
    GetModules = 4,
    OpenModule = 0x10,
    Reset = 0x12,
    Config = 0x13,
    Start = 0x14,
    StopWait = 0x16,
    Data = 0x17,
};

// The byte order on the wire is little-endian whatever the host uses, so values go through
// qToLittleEndian and never through a raw copy.
void put16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}
void put32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}
// Builds a fixed-width field: a longer value is cut, a shorter one is filled with zeros.
// "VRT-0001" in 16 bytes gets eight zeros. A value that fills the field has no terminator, which
// is what the "unterminated" rows rely on when they build their fields directly.
QByteArray text(const QByteArray& value, int field)
{
    QByteArray out = value.left(field);
    out.append(QByteArray(field - out.size(), '\0'));
    return out;
}
// Header of 16 bytes, then the body: magic at offset 0, body size at 4, type at 8, reserved at 10,
// sequence at 12. The readers below use these offsets. The defaults give a well-formed frame, so a
// caller names just the field it wants to spoil.
QByteArray frame(quint32 type, quint32 sequence, const QByteArray& body, qint64 size = -1,
                 quint32 magic = 0x53545256u, quint16 reserved = 0)
{
    QByteArray out;
    put32(out, magic);
    // A negative size means the body's true length. Any other value is written as given, so a
    // frame can announce 8 bytes and carry 4.
    put32(out, quint32(size < 0 ? body.size() : size));
    put16(out, quint16(type));
    put16(out, reserved);
    put32(out, sequence);
    return out + body;
}
// Reply bodies start with this 4-byte code. Negative codes keep their bit pattern through the
// unsigned cast and are read back as signed.
QByteArray result(qint32 code)
{
    QByteArray out;
    put32(out, quint32(code));
    return out;
}
// The sound body is 48 bytes: result 4, outputs 1, padding 3, serial 24 and two texts of 8.
// serviceSurvivesBadInput expects the same 48 from the real service.
QByteArray moduleInfo(quint8 outputs, const QByteArray& serial = text("M1", 24),
                      const QByteArray& version = text("1", 8))
{
    QByteArray out = result(0);
    out.append(char(outputs));
    // Padding that puts the serial at offset 8 of the body.
    out.append(QByteArray(3, '\0'));
    return out + serial + version + text("2", 8);
}

// A blocking client connection that knows nothing of frames, so a test can send any bytes at all.
// It owns the descriptor: leaving the scope closes the connection, which is how a vanished client
// is played.
class Socket
{
public:
    explicit Socket(quint16 port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(kLocalhost);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            // With -1 the destructor does not close the descriptor a second time, and ok() reports
            // the failed connect.
            fd = -1;
        }
    }
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool ok() const { return fd >= 0; }
    bool send(const QByteArray& bytes)
    {
        // A partial send counts as failure. MSG_NOSIGNAL turns a connection already closed by the
        // service into an error return; without it SIGPIPE would end the whole test program.
        return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // Bytes until the peer closes, at most size, or until timeoutMs passes.
    QByteArray read(int size, int timeoutMs, bool* closed = nullptr)
    {
        QByteArray out;
        QElapsedTimer timer;
        timer.start();
        if (closed)
            *closed = false;
        while (out.size() < size && timer.elapsed() < timeoutMs) {
            // Polling in 20 ms slices lets the loop look at the deadline regularly, so a silent
            // peer delays the return by about one slice at most.
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0)
                continue;
            char buffer[4096];
            // The request is capped at what is still wanted, so bytes of a following reply stay in
            // the socket for the next read. frameSentAheadTakesNothing depends on this when two
            // replies arrive back to back.
            const ssize_t n =
                ::recv(fd, buffer, std::min<size_t>(sizeof buffer, size - out.size()), 0);
            // An orderly end and a receive error such as a reset both count as closed. On a
            // time-out, or once size bytes are in, closed stays false.
            if (n <= 0) {
                if (closed)
                    *closed = true;
                break;
            }
            out.append(buffer, int(n));
        }
        return out;
    }
    // Ends the sending direction alone: the service sees the end of the stream, while the test can
    // still read and notice the service closing its side.
    void shut() { ::shutdown(fd, SHUT_WR); }

private:
    int fd = -1;
};

// A raw module connection to VRT-0001 slot 2, one request at a time; false when a reply is
// missing or not a success.
bool moduleRequest(Socket& socket, quint32 type, quint32 sequence, const QByteArray& body)
{
    if (!socket.send(frame(type, sequence, body)))
        return false;
    // The header is read by itself because its size field, at offset 4, says how many body bytes
    // follow. Reading exactly that many leaves the stream at the start of the next reply.
    const QByteArray header = socket.read(16, 10000);
    if (header.size() != 16)
        return false;
    const QByteArray reply =
        socket.read(int(qFromLittleEndian<quint32>(header.constData() + 4)), 10000);
    // Success needs the full 4-byte code and the value 0. The reply's type and sequence are not
    // compared here.
    return reply.size() >= 4 && qFromLittleEndian<qint32>(reply.constData()) == 0;
}
// Body of OpenModule, 20 bytes: two 16-bit values, the second being the slot, then the crate
// serial in a 16-byte field.
QByteArray openSlot2()
{
    QByteArray open;
    put16(open, 1);
    put16(open, 2);
    return open + text("VRT-0001", 16);
}
// One direct channel on output 1 at divider 60.
QByteArray configBody(bool ring)
{
    QByteArray body;
    body.append(char(60));
    body.append(char(1));
    body.append(QByteArray(3, '\0'));
    body.append(char(ring ? 1 : 0));
    put16(body, 0);
    put32(body, 1);
    // With the channel word before it this makes 32 bytes, so the body is 40 bytes in all although
    // one channel is in use.
    body.append(QByteArray(28, '\0'));
    return body;
}
// Makes 16 bytes of fields and then count zero words. callRemaining is the number of words left in
// the call, this frame included, and is separate from count so that a row can make them disagree.
// Flag 1 goes with the first frame of a call: a call of 131072 words is sent as (131072, flag 1)
// and then (65536, flag 0).
QByteArray dataBody(quint32 timeoutMs, quint32 callRemaining, quint32 flags, int count)
{
    QByteArray body;
    put32(body, timeoutMs);
    put32(body, callRemaining);
    put32(body, flags);
    put32(body, quint32(count));
    return body + QByteArray(4 * count, '\0');
}

// Opens a fresh connection through the real client library, so success shows that the service
// accepts and answers a newcomer whatever state other connections are in.
bool crateListServed()
{
    TVRT control;
    VRT_Init(&control);
    char list[VRT_MAX_CRATES][VRT_SERIAL_SIZE] = {};
    const bool served = VRT_OpenSvcControl(&control, kLocalhost, kProgramPort) == VRT_OK &&
                        VRT_GetCrates(&control, list) == VRT_OK &&
                        QByteArray(list[0]) == "VRT-0001";
    // Reached on failure too, since the chain above stops at the first call that fails instead of
    // returning.
    VRT_Close(&control);
    return served;
}

// A peer that speaks just enough of the protocol to answer each request with what the script
// says: bytes, silence or a closed connection.
class ScriptedPeer
{
public:
    struct Action
    {
        // Send keeps the connection for further requests and SendThenClose ends it after the
        // bytes. Hang stays connected but silent until the peer is destroyed, and Close hangs up
        // without an answer. The difference decides whether a client should report a time-out or a
        // closed connection.
        enum Kind
        {
            Send,
            SendThenClose,
            Hang,
            Close,
        } kind = Send;
        // Used by the two sending kinds; ignored for Hang and Close.
        QByteArray bytes;
    };
    // type, sequence, index of the request on the connection (0 = the open)
    using Script = std::function<Action(quint16, quint32, int)>;

    // The socket is listening and its port is published before the thread starts. A client may
    // therefore connect as soon as the constructor returns: the connection waits in the backlog
    // until serve() accepts it.
    explicit ScriptedPeer(Script script) : script(std::move(script))
    {
        listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(kLocalhost);
        ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listenFd, 4);
        // The address was bound with port 0, so the system chose a free port, and it has to be
        // asked which one.
        socklen_t length = sizeof address;
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        // Kept for the destructor, because the variable belongs to the whole process and would
        // otherwise lead later tests to a peer that is gone.
        previous = qgetenv("VRT_SERVICE_PORT");
        qputenv("VRT_SERVICE_PORT", QByteArray::number(port));
        thread = std::thread([this] { serve(); });
    }
    ~ScriptedPeer()
    {
        // The flag comes first, then the join: the thread's waits are 20 ms polls that check the
        // flag, so it ends soon even in the middle of a Hang. The listening socket is closed after
        // the join because serve() still uses it until then.
        stopping = true;
        thread.join();
        ::close(listenFd);
        qputenv("VRT_SERVICE_PORT", previous);
    }

private:
    // Gathers exactly size bytes over as many receives as it takes. It gives false when the client
    // closes, on an error, or when the peer is being stopped halfway.
    bool readExact(int fd, char* out, int size)
    {
        int done = 0;
        while (done < size && !stopping) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0)
                continue;
            const ssize_t n = ::recv(fd, out + done, size_t(size - done), 0);
            if (n <= 0)
                return false;
            done += int(n);
        }
        return done == size;
    }
    void serve()
    {
        // Connections are served one after another: a second client waits in the backlog until the
        // first one has ended.
        while (!stopping) {
            pollfd entry{listenFd, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0)
                continue;
            const int fd = ::accept(listenFd, nullptr, nullptr);
            if (fd < 0)
                continue;
            bool open = true;
            // The index starts at 0 for each connection, so the opening request is 0 and the first
            // call after it is 1.
            for (int index = 0; open && !stopping; ++index) {
                char header[16];
                if (!readExact(fd, header, 16))
                    break;
                const quint32 size = qFromLittleEndian<quint32>(header + 4);
                QByteArray body(int(size), '\0');
                // A data frame of 65536 words has a body of 16 + 262144 = 262160 bytes and passes
                // this limit. The body is read in full even if the script ignores it, otherwise
                // its bytes would be taken for the next header.
                if (size > 300000 || !readExact(fd, body.data(), int(size)))
                    break;
                // The script runs on the peer's thread while the test thread is inside a library
                // call, so what it captures must stay alive and unchanged until the peer is
                // destroyed.
                const Action action = script(qFromLittleEndian<quint16>(header + 8),
                                             qFromLittleEndian<quint32>(header + 12), index);
                if (action.kind == Action::Close)
                    break;
                if (action.kind == Action::Hang) {
                    // The descriptor stays open during the wait; closing it would give the client
                    // a hang-up instead of silence.
                    while (!stopping)
                        ::poll(nullptr, 0, 20);
                    break;
                }
                // The connection goes on after a complete Send. SendThenClose, or a send that
                // fails, makes open false and leads to the close below.
                open = ::send(fd, action.bytes.constData(), size_t(action.bytes.size()),
                              MSG_NOSIGNAL) == action.bytes.size() &&
                       action.kind == Action::Send;
            }
            ::close(fd);
        }
    }

    Script script;
    int listenFd = -1;
    quint16 port = 0;
    QByteArray previous;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

// The ordinary answer to each request, so that a script only says what differs.
ScriptedPeer::Action goodReply(quint16 type, quint32 sequence)
{
    // A bare result of 0 suits requests that return no data, such as Config and Start. The
    // branches add to it or replace it.
    QByteArray body = result(0);
    if (type == ListCrates) {
        put32(body, 1);
        body += text("VRT-0001", 16);
    } else if (type == GetModules) {
        // The sound slot list is 32 bytes after the result; the "short slot list" row sends 30.
        body += QByteArray(32, '\0');
    } else if (type == OpenModule) {
        // Assigned and not appended, because moduleInfo() already begins with its own result code.
        body = moduleInfo(8);
    } else if (type == Data) {
        // Zero words taken, which is a valid count for any send.
        put32(body, 0);
    }
    // Type and sequence are echoed from the arguments. A row can therefore make an otherwise
    // perfect reply wrong by passing seq + 1 or another type.
    return {ScriptedPeer::Action::Send, frame(type | kReply, sequence, body)};
}

// One faulty answer and the return code it must lead to. Requests before replyIndex get
// goodReply(), so the library reaches the faulty one in a normal state.
struct BadReply
{
    const char* name;
    const char* call; // what the library is asked
    // 0 is the open and 1 the call after it. "send" uses 2 because its open and config come first.
    int replyIndex;   // which request gets the bad answer
    std::function<ScriptedPeer::Action(quint16 type, quint32 sequence)> answer;
    int expected;
};

ScriptedPeer::Action sendBytes(const QByteArray& bytes)
{
    return {ScriptedPeer::Action::Send, bytes};
}
ScriptedPeer::Action hang()
{
    return {ScriptedPeer::Action::Hang, {}};
}
ScriptedPeer::Action closeIt()
{
    return {ScriptedPeer::Action::Close, {}};
}

// The table is built on the first call and lives until the program ends, so the test can hold a
// reference to a row while the peer's thread uses it.
const std::vector<BadReply>& badReplies()
{
    using A = ScriptedPeer::Action;
    // count is what the reply claims and serials is how many it really carries, so the two can
    // disagree. The inner function captures by value because it is stored in the table and runs
    // long after crateList() has returned.
    auto crateList = [](quint32 count, int serials, const QByteArray& serial) {
        return [=](quint16 type, quint32 seq) {
            QByteArray body = result(0);
            put32(body, count);
            for (int i = 0; i < serials; ++i)
                body += serial;
            return sendBytes(frame(type | kReply, seq, body));
        };
    };
    static const std::vector<BadReply> table = {
        {"crate count 17", "crates", 1, crateList(17, 17, text("X", 16)), VRT_E_PROTOCOL},
        {"count disagreeing with size", "crates", 1, crateList(2, 1, text("X", 16)),
         VRT_E_PROTOCOL},
        {"unterminated crate serial", "crates", 1, crateList(1, 1, QByteArray(16, 'A')),
         VRT_E_PROTOCOL},
        {"oversized reply", "crates", 1,
         [](quint16 type, quint32 seq) {
             // Announces 1000000 bytes and sends none. The expected protocol error means the
             // library must refuse on the header alone; waiting for the body would end in a
             // time-out.
             return sendBytes(frame(type | kReply, seq, QByteArray(), 1000000));
         },
         VRT_E_PROTOCOL},
        {"short reply, then silence", "crates", 1,
         [](quint16 type, quint32 seq) {
             // Announces 8 bytes and sends 4 with the connection left open, so the library has to
             // give up by its own clock.
             return A{A::Send, frame(type | kReply, seq, result(0), 8)};
         },
         VRT_E_TIMEOUT},
        {"short reply, then closed", "crates", 1,
         [](quint16 type, quint32 seq) {
             // The same bytes as in the row before, but the hang-up must be reported as such and
             // not as a time-out.
             return A{A::SendThenClose, frame(type | kReply, seq, result(0), 8)};
         },
         VRT_E_CLOSED},
        {"half a header, then closed", "open module", 0,
         [](quint16 type, quint32 seq) {
             // Cuts the frame to 7 bytes, inside the 16-byte header, so the client never learns
             // the body's size.
             return A{A::SendThenClose, frame(type | kReply, seq, moduleInfo(8)).left(7)};
         },
         VRD8_E_CLOSED},
        {"no reply", "crates", 1, [](quint16, quint32) { return hang(); }, VRT_E_TIMEOUT},
        {"closed without reply", "crates", 1, [](quint16, quint32) { return closeIt(); },
         VRT_E_CLOSED},
        {"wrong sequence", "crates", 1,
         [](quint16 type, quint32 seq) { return goodReply(type, seq + 1); }, VRT_E_PROTOCOL},
        {"reply of another type", "crates", 1,
         [](quint16, quint32 seq) { return goodReply(GetModules, seq); }, VRT_E_PROTOCOL},
        {"bad magic", "crates", 1,
         [](quint16 type, quint32 seq) {
             // Size -1 keeps the true length, leaving the magic as the sole fault.
             return sendBytes(frame(type | kReply, seq, result(0), -1, 0x12345678));
         },
         VRT_E_PROTOCOL},
        {"result code not ours", "crates", 1,
         [](quint16 type, quint32 seq) { return sendBytes(frame(type | kReply, seq, result(7))); },
         VRT_E_PROTOCOL},
        {"module code on a crate connection", "open control", 0,
         [](quint16 type, quint32 seq) {
             // The code is a valid one for modules; the crate library must not pass on a code from
             // the other library's set.
             return sendBytes(frame(type | kReply, seq, result(VRD8_E_BUSY)));
         },
         VRT_E_PROTOCOL},
        {"error with trailing bytes", "crates", 1,
         [](quint16 type, quint32 seq) {
             // An error reply is the result code and nothing more. Here 4 extra bytes follow it,
             // and the size field includes them, so the frame itself is consistent.
             return sendBytes(frame(type | kReply, seq, result(VRT_E_NO_CRATE) + "abcd"));
         },
         VRT_E_PROTOCOL},
        {"short slot list", "modules", 1,
         [](quint16 type, quint32 seq) {
             return sendBytes(frame(type | kReply, seq, result(0) + QByteArray(30, '\0')));
         },
         VRT_E_PROTOCOL},
        {"module with 0 outputs", "open module", 0,
         [](quint16 type, quint32 seq) {
             // Together with the row for 9 this tests both sides of the accepted range of 1 to 8
             // outputs.
             return sendBytes(frame(type | kReply, seq, moduleInfo(0)));
         },
         VRD8_E_PROTOCOL},
        {"module with 9 outputs", "open module", 0,
         [](quint16 type, quint32 seq) {
             return sendBytes(frame(type | kReply, seq, moduleInfo(9)));
         },
         VRD8_E_PROTOCOL},
        {"unterminated module serial", "open module", 0,
         [](quint16 type, quint32 seq) {
             // All 24 bytes are filled, so the field has no zero to end the text; copying it as a
             // string would run on into the version.
             return sendBytes(frame(type | kReply, seq, moduleInfo(8, QByteArray(24, 'S'))));
         },
         VRD8_E_PROTOCOL},
        {"unterminated version", "open module", 0,
         [](quint16 type, quint32 seq) {
             return sendBytes(
                 frame(type | kReply, seq, moduleInfo(8, text("S", 24), QByteArray(8, '9'))));
         },
         VRD8_E_PROTOCOL},
        {"short module info", "open module", 0,
         [](quint16 type, quint32 seq) {
             // 20 of the 48 bytes, with a size field that agrees, so the fault is the body's
             // length for this type and not a broken frame.
             return sendBytes(frame(type | kReply, seq, moduleInfo(8).left(20)));
         },
         VRD8_E_PROTOCOL},
        {"more words taken than sent", "send", 2,
         [](quint16 type, quint32 seq) {
             QByteArray body = result(0);
             // The test sends 10 words, so a reply claiming 11 cannot be true. Believing it would
             // move the library past the end of the caller's array.
             put32(body, 11);
             return sendBytes(frame(type | kReply, seq, body));
         },
         VRD8_E_PROTOCOL},
        {"send not answered", "send", 2, [](quint16, quint32) { return hang(); }, VRD8_E_TIMEOUT},
        {"stop-wait not answered", "stop wait", 1, [](quint16, quint32) { return hang(); },
         VRD8_E_TIMEOUT},
        {"config answered by a data reply", "config", 1,
         [](quint16, quint32 seq) { return goodReply(Data, seq); }, VRD8_E_PROTOCOL},
    };
    return table;
}

} // namespace

class TestCratesimBadInput : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
#ifndef CRATESIM_EXECUTABLE
        QSKIP("built against a vendor's crate libraries: no simulated crate system to test");
#endif
    }
    void serviceSurvivesBadInput_data();
    void serviceSurvivesBadInput();
    void vanishedClientReleasesModule_data();
    void vanishedClientReleasesModule();
    void threadFailureRefusesOneClient();
    void librariesRejectBadReplies_data();
    void librariesRejectBadReplies();
    void frameSentAheadTakesNothing();
    void ringCallWithInvalidWordKeepsNothing();
};

// Each row has one fault and names the words the service's log must contain, which shows that the
// frame was refused for that reason and not for another. Frames sent after a module open use
// sequence 2, because the open took 1.
void TestCratesimBadInput::serviceSurvivesBadInput_data()
{
    QTest::addColumn<bool>("openModuleFirst");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("thenClose");
    QTest::addColumn<QString>("logged");

    QByteArray openControl;
    put32(openControl, 1);
    // The body has 16 + 20 = 36 bytes, whereas a count of 10 calls for 16 + 40 = 56.
    QByteArray data; // count 10, but words for 5
    put32(data, 100);
    put32(data, 10);
    put32(data, 1);
    put32(data, 10);
    data += QByteArray(20, '\0');
    // The first 16 characters, "this is no frame", fill a whole header, so the service can judge
    // the magic without waiting for more.
    QTest::newRow("garbage") << false << QByteArray("this is no frame at all, just text") << false
                             << "bad magic";
    // No body follows, so the log text proves that the length was refused from the header and not
    // waited for.
    QTest::newRow("length above the limit")
        << false << frame(OpenControl, 1, QByteArray(), 0x7fffffff) << false << "above the limit";
    QTest::newRow("unknown type") << false << frame(0x99, 1, QByteArray()) << false
                                  << "unknown message type";
    QTest::newRow("reserved field")
        << false << frame(OpenControl, 1, openControl, -1, 0x53545256u, 7) << false << "reserved";
    // Two copies make 8 bytes where the type takes 4; the header's size is truthful.
    QTest::newRow("body longer than the type needs")
        << false << frame(OpenControl, 1, openControl + openControl) << false
        << "body size does not match";
    QTest::newRow("count disagreeing with the length")
        << true << frame(Data, 2, data) << false << "body size does not match";
    // "Words left" is what keeps a ring pattern within the buffer: never below the count.
    QTest::newRow("words left below the count")
        << true << frame(Data, 2, dataBody(100, 4, 1, 5)) << false << "field out of range";
    // Words left and count are both 5 and agree, so the flags value 3 is what puts a field out of
    // range.
    QTest::newRow("unknown data flag")
        << true << frame(Data, 2, dataBody(100, 5, 3, 5)) << false << "field out of range";
    // The size is right for the type, 4 + 16 bytes, so the frame passes the size check and fails
    // on the serial.
    QTest::newRow("text without terminator")
        << false << frame(OpenCrate, 1, openControl + QByteArray(16, 'A')) << false
        << "field out of range";
    QTest::newRow("request before an open")
        << false << frame(ListCrates, 1, QByteArray()) << false << "not an open";
    QTest::newRow("request the connection does not serve")
        << true << frame(ListCrates, 2, QByteArray()) << false << "not served";
    // 18 bytes are the whole header and 2 of the 4 body bytes. Ending the stream there must be
    // noticed as a truncated frame.
    QTest::newRow("truncated frame, then closed")
        << false << frame(OpenControl, 1, openControl).left(18) << true << "truncated frame";
    // The same 18 bytes without the end of stream: now the frame time-out has to end the
    // connection.
    QTest::newRow("truncated frame, then silent")
        << false << frame(OpenControl, 1, openControl).left(18) << false << "not complete";
    QTest::newRow("silent client") << false << QByteArray() << false << "sent no request";
}

void TestCratesimBadInput::serviceSurvivesBadInput()
{
    QFETCH(bool, openModuleFirst);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, thenClose);
    QFETCH(QString, logged);
    CrateService service;
    // The short time-outs make the silent rows end after 400 ms, well inside the 10 seconds that
    // the test waits for the close.
    QVERIFY(service.start("[service]\nfirst-frame-timeout-ms = 400\nframe-timeout-ms = 400\n"
                          "[crate VRT-0001]\n[slot 2]\n"));
    Socket bad(service.port());
    QVERIFY(bad.ok());
    if (openModuleFirst) {
        QByteArray open;
        put16(open, 1);
        put16(open, 2);
        QVERIFY(bad.send(frame(OpenModule, 1, open + text("VRT-0001", 16))));
        // The whole 64-byte reply is awaited before the bad bytes go out, so the module is
        // certainly held by this client when it misbehaves.
        const QByteArray reply = bad.read(16 + 48, 5000);
        QCOMPARE(reply.size(), 16 + 48);
        QCOMPARE(qFromLittleEndian<qint32>(reply.constData() + 16), 0);
    }
    QVERIFY(bytes.isEmpty() || bad.send(bytes));
    if (thenClose)
        bad.shut();
    // Others are served while the bad client is still connected ...
    QVERIFY(crateListServed());
    // ... the service ends the bad connection with a log line ...
    bool closed = false;
    // Any reply bytes are read and dropped; what counts is that the connection ends within 10
    // seconds.
    bad.read(1 << 20, 10000, &closed);
    QVERIFY(closed);
    QTRY_VERIFY2_WITH_TIMEOUT(service.log().contains(logged), qPrintable(service.log()), 5000);
    // ... and goes on serving; a module the bad client held is free again.
    QVERIFY(crateListServed());
    TVRD8 module;
    VRD8_Init(&module);
    // Retried because the service frees the module in its own time. QTRY macros may evaluate the
    // condition again after it has come true, and the second operand then accepts the record that
    // is already open.
    QTRY_COMPARE(VRD8_Open(&module, kLocalhost, kProgramPort, "VRT-0001", 2) == VRD8_OK ||
                     VRD8_IsOpened(&module) == 0,
                 true);
    VRD8_Close(&module);
}

void TestCratesimBadInput::vanishedClientReleasesModule_data()
{
    QTest::addColumn<bool>("ring");
    QTest::newRow("during a stop-wait") << true;
    QTest::newRow("during a send waiting for room") << false;
}

void TestCratesimBadInput::vanishedClientReleasesModule()
{
    // A client killed (kill -9) while its request waits with a time-out of 49 days: the
    // service notices the hang-up and frees the module at once.
    QFETCH(bool, ring);
    CrateService service;
    QVERIFY(service.start());
    {
        Socket client(service.port());
        QVERIFY(client.ok());
        QVERIFY(moduleRequest(client, OpenModule, 1, openSlot2()));
        QVERIFY(moduleRequest(client, Config, 2, configBody(ring)));
        QByteArray last;
        if (ring) {
            // A single word with one word left in the call gives the ring a complete pattern, so
            // the Start that follows has something to play.
            QVERIFY(moduleRequest(client, Data, 3, dataBody(100, 1, 1, 1)));
            QVERIFY(moduleRequest(client, Start, 4, QByteArray()));
            // The largest 32-bit time-out, 4294967295 ms or about 49.7 days: the wait cannot end
            // by itself while the test runs.
            put32(last, 0xFFFFFFFFu);
            last = frame(StopWait, 5, last);
        } else {
            // Fill the 2 097 152-word buffer of an output that is not started.
            for (quint32 i = 0; i < 32; ++i)
                QVERIFY(moduleRequest(client, Data, 3 + i, dataBody(100, 65536, 1, 65536)));
            // The output was never started, so nothing drains the buffer that the loop has filled,
            // and this frame has to wait for room.
            last = frame(Data, 40, dataBody(0xFFFFFFFFu, 65536, 1, 65536));
        }
        // The reply is not read: leaving the scope closes the socket while the service is still
        // busy with this request.
        QVERIFY(client.send(last));
        QTRY_VERIFY(service.log().contains(ring ? "start ring" : "VRT-0001 slot 2: config"));
    } // the socket closes as a killed process's would
    TVRD8 module;
    VRD8_Init(&module);
    QTRY_VERIFY2_WITH_TIMEOUT(VRD8_Open(&module, kLocalhost, kProgramPort, "VRT-0001", 2) ==
                                      VRD8_OK ||
                                  VRD8_IsOpened(&module) == VRD8_OK,
                              qPrintable(service.log()), 5000);
    // Opening the module proves that it was freed; the log proves that the hang-up freed it during
    // the wait under test.
    QVERIFY(service.log().contains(ring ? "hung up during its stop-wait wait"
                                        : "hung up during its data wait"));
    VRD8_Close(&module);
}

void TestCratesimBadInput::threadFailureRefusesOneClient()
{
    // Under an address-space limit the service cannot start a thread for every client: those
    // it cannot serve are refused, and it serves the others as before.
    if (!memoryFigures())
        QSKIP("a sanitizer's own address space does not fit the limit");
    CrateService service;
    // 40 MiB of address space, set before start() so that the service process begins under the
    // limit.
    service.setLimit(RLIMIT_AS, quint64(40) << 20);
    // The 30-second first-frame time-out keeps silent clients connected, so their threads add up
    // until the limit is reached.
    QVERIFY(service.start("[service]\nfirst-frame-timeout-ms = 30000\n[crate VRT-0001]\n"));
    std::vector<std::unique_ptr<Socket>> silent;
    for (int i = 0; i < 250 && !service.log().contains("cannot start its thread"); ++i) {
        silent.push_back(std::make_unique<Socket>(service.port()));
        const QString client = QString("client %1").arg(i + 1);
        // Waiting for each client's log entry makes the service deal with them one at a time. The
        // colon or space after the number keeps "client 1" from matching "client 10".
        QTRY_VERIFY(service.log().contains(client + ":") || service.log().contains(client + " "));
    }
    QVERIFY2(service.log().contains("cannot start its thread"), qPrintable(service.log()));
    // Closing the silent clients lets their threads end and gives back the address space that a
    // new client needs; hence the retries on the next line.
    silent.clear();
    QTRY_VERIFY_WITH_TIMEOUT(crateListServed(), 10000);
}

void TestCratesimBadInput::librariesRejectBadReplies_data()
{
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < badReplies().size(); ++i)
        QTest::newRow(badReplies()[i].name) << int(i);
}

void TestCratesimBadInput::librariesRejectBadReplies()
{
    QFETCH(int, index);
    const BadReply& bad = badReplies()[size_t(index)];
    // Exactly one request gets the faulty answer and the rest get ordinary ones, so a failed open
    // ahead of the call under test cannot be mistaken for the expected error.
    ScriptedPeer peer([&bad](quint16 type, quint32 sequence, int request) {
        return request == bad.replyIndex ? bad.answer(type, sequence) : goodReply(type, sequence);
    });
    const QByteArray call = bad.call;
    QElapsedTimer timer;
    timer.start();
    int rc = 0;
    int limitMs = VRT_CALL_TIMEOUT_MS;
    if (call == "open control" || call == "crates" || call == "modules") {
        TVRT record;
        VRT_Init(&record);
        char list[VRT_MAX_CRATES][VRT_SERIAL_SIZE];
        // A fill pattern that no reply here contains, so a write into the caller's arrays shows up
        // even when the call returns an error.
        std::memset(list, 0x55, sizeof list);
        uint16_t modules[VRT_MAX_SLOTS];
        std::fill(std::begin(modules), std::end(modules), uint16_t(0xAAAA));
        if (call == "open control") {
            rc = VRT_OpenSvcControl(&record, kLocalhost, kProgramPort);
        } else if (call == "crates") {
            QCOMPARE(VRT_OpenSvcControl(&record, kLocalhost, kProgramPort), VRT_OK);
            // The open is done; from here the clock measures just the call under test.
            timer.restart();
            rc = VRT_GetCrates(&record, list);
        } else {
            QCOMPARE(VRT_OpenCrate(&record, kLocalhost, kProgramPort, 0, "VRT-0001"), VRT_OK);
            timer.restart();
            rc = VRT_GetCrateModules(&record, modules);
        }
        // Nothing of a rejected reply reached the caller's arrays.
        for (int i = 0; i < VRT_MAX_CRATES; ++i)
            QCOMPARE(list[i][0], char(0x55));
        QCOMPARE(modules[0], uint16_t(0xAAAA));
        // A non-zero result means that the connection is no longer open: after a bad reply the
        // position in the stream is unreliable, so the library must give it up.
        QVERIFY(VRT_IsOpened(&record) != 0);
    } else {
        TVRD8 d;
        VRD8_Init(&d);
        if (call == "open module") {
            rc = VRD8_Open(&d, kLocalhost, kProgramPort, "VRT-0001", 2);
            // The peer did send a serial in some of these replies, but a refused open must leave
            // none of it in the record.
            QCOMPARE(d.moduleSerial[0], '\0');
        } else {
            QCOMPARE(VRD8_Open(&d, kLocalhost, kProgramPort, "VRT-0001", 2), VRD8_OK);
            // A minimal valid set-up, output 1 at divider 60 without ring mode, so that Config and
            // Send reach the peer and are not turned down beforehand.
            d.channelTable[0] = VRD8_CreateLChannel(1, false);
            d.channelCount = 1;
            d.frequencyDivider = 60;
            d.ringMode = 0;
            timer.restart();
            if (call == "config") {
                rc = VRD8_Config(&d);
            } else if (call == "stop wait") {
                rc = VRD8_DACStopResponseWait(&d, 0);
            } else {
                // This is request 1 on the connection, which makes the send request 2 as the table
                // says.
                QCOMPARE(VRD8_Config(&d), VRD8_OK);
                const uint32_t words[10] = {};
                timer.restart();
                rc = VRD8_Send(&d, words, 10, 200);
                // The send may first use its own 200 ms waiting for room, so the allowed time
                // grows by that much.
                limitMs += 200;
            }
        }
        QVERIFY(VRD8_IsOpened(&d) != 0);
    }
    QCOMPARE(rc, bad.expected);
    // The extra second is slack for scheduling. The check catches a library that hangs or waits
    // through several time-outs in a row.
    QVERIFY2(timer.elapsed() < limitMs + 1000, qPrintable(QString::number(timer.elapsed())));
}

// A client may send the next data frame of a call before the previous one's reply. When that one
// was not taken whole (its time-out ended while the buffer was full), the frame sent ahead takes
// nothing, at once: the stream keeps its order, and the call ends within its time-out.
void TestCratesimBadInput::frameSentAheadTakesNothing()
{
    CrateService service;
    QVERIFY(service.start("[crate VRT-0001]\n[slot 2]\n"));
    Socket client(service.port());
    QVERIFY(client.ok());
    quint32 sequence = 1;
    QVERIFY(moduleRequest(client, OpenModule, sequence++, openSlot2()));
    QVERIFY(moduleRequest(client, Config, sequence++, configBody(false)));
    const int frameWords = 65536;
    // Filled before Start so that nothing drains meanwhile: each frame is taken whole, and the
    // output begins with a full buffer.
    for (int filled = 0; filled < VRD8_BUFFER_WORDS; filled += frameWords)
        QVERIFY(moduleRequest(client, Data, sequence++, dataBody(1000, frameWords, 1, frameWords)));
    QVERIFY(moduleRequest(client, Start, sequence++, QByteArray()));
    // 500 000 words/s leave room for some 10 000 words in 20 ms: the first frame is cut.
    QVERIFY(client.send(frame(Data, sequence, dataBody(20, 2 * frameWords, 1, frameWords)) +
                        frame(Data, sequence + 1, dataBody(20, frameWords, 0, frameWords))));
    QElapsedTimer clock;
    clock.start();
    quint32 taken[2] = {};
    for (int i = 0; i < 2; ++i) {
        // Each reply is 24 bytes: the header, the result at offset 16 and the number of words
        // taken at 20.
        const QByteArray reply = client.read(16 + 8, 10000);
        QCOMPARE(reply.size(), 16 + 8);
        // The replies must come in the order of the requests, or taken[0] and taken[1] would be
        // mixed up.
        QCOMPARE(qFromLittleEndian<quint32>(reply.constData() + 12), sequence + quint32(i));
        QCOMPARE(qFromLittleEndian<qint32>(reply.constData() + 16), 0);
        taken[i] = qFromLittleEndian<quint32>(reply.constData() + 20);
    }
    // The first frame must be cut, neither refused nor taken whole; otherwise the check on the
    // second would prove nothing.
    QVERIFY2(taken[0] > 0 && taken[0] < quint32(frameWords), qPrintable(QString::number(taken[0])));
    // By now the output has made more room, so taking words here would be possible, and it would
    // leave a gap after the cut first frame.
    QCOMPARE(taken[1], 0u);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
}

// A ring load whose 3rd frame holds an invalid word in its middle: that frame is refused with
// its code, the frame sent after it takes nothing, and the pattern keeps none of the call's
// words, only those of the call before it.
void TestCratesimBadInput::ringCallWithInvalidWordKeepsNothing()
{
    CrateService service;
    QVERIFY(service.start("[crate VRT-0001]\n[slot 2]\n"));
    Socket client(service.port());
    QVERIFY(client.ok());
    QVERIFY(moduleRequest(client, OpenModule, 1, openSlot2()));
    QVERIFY(moduleRequest(client, Config, 2, configBody(true)));
    QVERIFY(moduleRequest(client, Data, 3, dataBody(100, 1000, 1, 1000)));
    const int frameWords = 65536;
    const quint32 call = 4 * frameWords;
    QByteArray frames;
    for (quint32 i = 0; i < 4; ++i) {
        QByteArray body = dataBody(100, call - i * frameWords, i == 0 ? 1 : 0, frameWords);
        if (i == 2) {
            QByteArray invalid;
            put32(invalid, quint32(1) << 16); // a word of a 2nd channel, in a table of one
            body.replace(16 + 4 * 30000, 4, invalid);
        }
        frames += frame(Data, 4 + i, body);
    }
    QVERIFY(client.send(frames)); // all four before the first reply, as the library sends them
    const qint32 results[4] = {0, 0, VRD8_E_ARGUMENT, 0};
    const quint32 taken[4] = {quint32(frameWords), quint32(frameWords), 0, 0};
    for (int i = 0; i < 4; ++i) {
        const QByteArray header = client.read(16, 10000);
        QCOMPARE(header.size(), 16);
        QCOMPARE(qFromLittleEndian<quint32>(header.constData() + 12), quint32(4 + i));
        const int size = int(qFromLittleEndian<quint32>(header.constData() + 4));
        QCOMPARE(size, results[i] == 0 ? 8 : 4); // the count only after a success
        const QByteArray reply = client.read(size, 10000);
        QCOMPARE(reply.size(), size);
        QCOMPARE(qFromLittleEndian<qint32>(reply.constData()), results[i]);
        if (results[i] == 0)
            QCOMPARE(qFromLittleEndian<quint32>(reply.constData() + 4), taken[i]);
    }
    QVERIFY(moduleRequest(client, Start, 8, QByteArray()));
    QTRY_VERIFY2(service.log().contains("start ring, pattern of 1000 words"),
                 qPrintable(service.log()));
}

QTEST_MAIN(TestCratesimBadInput)
#include "tst_cratesim_badinput.moc"
