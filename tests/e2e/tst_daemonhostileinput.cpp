#include "base/appconstants.h"

#include "support/db/sidetables.h"
#include "support/db/tablelock.h"
#include "support/db/testdatabase.h"
#include "support/e2e/daemonprocess.h"
#include "support/testenvironment.h"
#include "support/web/contactreplies.h"
#include "support/web/soapclient.h"
#include "support/testmain.h"
#include "web/webtcpserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace tst_daemonhostileinput {

// The built daemon against a simulated Asterisk that sends what no Asterisk
// would: a line that never ends, a command's answer that never ends, binary
// noise and a flood of events with random headers. The daemon drops the
// connection when a limit is broken, says so in its main log with the peer
// and the size, connects again, and its memory stays bounded all along. Then
// web clients that no agent client would be: bodies nested, wide or long past
// what any service reads, heads that two readers would frame differently, a
// flood of one service, a client that never reads its replies and one that
// opens connections without end. Each is refused, the daemon stays up with
// bounded memory, and the other services and clients are answered all along.
// The test functions are one story and run in order.
using E2e::callScript;
using E2e::startTimeout;
using E2e::stepTimeout;
using ContactReplies::allContactsRequest;
using ContactReplies::getTypesRequest;
using ContactReplies::operationRequest;

namespace {

// A kilobyte figure of /proc/PID/status ("VmHWM", "VmRSS"); -1 when unread.
qint64 statusKiB(qint64 pid, const char* field)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression line(QStringLiteral("^%1:\\s+(\\d+) kB$").arg(QLatin1String(field)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(file.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

} // namespace

class TestDaemonHostileInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void connects();
    void dropsAndReconnects_data();
    void dropsAndReconnects();
    void survivesAndStaysConnected_data();
    void survivesAndStaysConnected();
    void memoryStayedBounded();

    void webServiceListens();
    void refusesHostileRequests_data();
    void refusesHostileRequests();
    void callMeNumberIsDialledAsChecked_data();
    void callMeNumberIsDialledAsChecked();
    void headThenGetOnOneConnection();
    void longValuesAreCutInTheLogs();
    void floodedServiceLeavesOthersAnswering();
    void hostileClientsLeaveOthersServed_data();
    void hostileClientsLeaveOthersServed();
    void unreadRepliesAreClosedAtTheIdleTimeout();
    void silentClientIsClosedAtTheIdleTimeoutAfterItsReply();
    void requestLongerThanTheIdleTimeKeepsItsConnection();
    void connectionsPerAddressAreBounded();
    void webMemoryStayedBounded();
    // After the memory bound: 9,000 connections are not what it bounds.
    void idleConnectionsLeaveTheBusyClientsServed();

private:
    qint64 pid() const { return m_run->daemon().process().processId(); }
    // Waits for a main-log line starting with `prefix` after `seen()`; the line.
    QString waitForLogStartingWith(const QString& prefix);
    // The simulated Asterisk sends `command`'s hostile input to the daemon's
    // connection; the megabytes it builds first take a while on a loaded
    // machine, so its answer is awaited longer than a step.
    bool sendsHostileInput(const QString& command);
    // The next connection of the simulated Asterisk logs in, with the
    // daemon's whole status retrieval.
    void reconnects();
    void followsACall();
    void reportMemory() const;
    // A request to a service that reads the database and takes no lock,
    // from `address`; true when answered OK within the step time-out.
    bool otherServiceAnswers(const char* address = "127.0.0.1");
    // Waits for a web-service log line that starts with `prefix`.
    bool waitForWebLogStartingWith(const QString& prefix);

    TestDatabase m_db;
    std::unique_ptr<DaemonRun> m_run;
    qint64 m_connectedPeakKiB = -1;
    int m_connection = 0;
    quint16 m_webPort = 0;
    qint64 m_webPeakKiB = -1;
};

namespace {

constexpr int idleTimeoutSecs = 2;
constexpr int connectionsPerClient = 100;
constexpr int requestTimeoutSecs = 300;
// Above the idle connections and the busy clients of
// idleConnectionsLeaveTheBusyClientsServed().
constexpr int maxConnections = 10000;
constexpr int idleConnections = 9000;
// What the 64 workers take of their own once a flood has run them all at
// once (stacks, allocator arenas, parsed requests, database sessions): the
// more of them a loaded machine keeps busy together, the nearer to it.
constexpr qint64 workersOwnKiB = 96 * 1024;
// This process's, and so the daemon's, once raised.
rlim_t openFileLimit = 0;

// Raises the open-file limit of this process, and so of the daemon it
// starts, to `descriptors` where root may; the soft limit reached.
rlim_t raiseOpenFileLimit(rlim_t descriptors)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_max < descriptors) {
        const rlimit raised{descriptors, descriptors};
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            return descriptors;
    }
    limit.rlim_cur = std::max(limit.rlim_cur, std::min(descriptors, limit.rlim_max));
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

// Open descriptors of process `pid`.
qsizetype openDescriptors(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
}

// Connections that begin a request and say nothing more, each only its
// descriptor; closed at the end.
struct SilentConnections
{
    ~SilentConnections()
    {
        for (int fd : descriptors)
            ::close(fd);
    }
    // Connects from `local` to the daemon's `port` and sends `start`; false
    // on failure.
    bool open(const char* local, quint16 port, const QByteArray& start)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        descriptors.push_back(fd);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, local, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0
               && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0
               && ::send(fd, start.constData(), size_t(start.size()), MSG_NOSIGNAL) == start.size();
    }
    // Those the daemon has closed (or answered: it should do neither).
    int closed() const
    {
        int count = 0;
        for (int fd : descriptors) {
            char byte;
            const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
            if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                ++count;
        }
        return count;
    }
    std::vector<int> descriptors;
};

} // namespace

void TestDaemonHostileInput::initTestCase()
{
    KV_REQUIRE_DATABASE(m_db);
    // Each idle connection is a descriptor here and one in the daemon.
    openFileLimit = raiseOpenFileLimit(32768);
    // --raw: the actions' bytes as received, for what reaches the dialplan.
    m_run = std::make_unique<DaemonRun>(m_db, QStringList{QStringLiteral("--pbx"), QStringLiteral("--raw")});
    m_webPort = E2e::freeLoopbackPort();
    QVERIFY(m_webPort != 0);
    QVERIFY(m_run->start(QStringLiteral("\n[WebService]\nWebServicePort=%1\nWebServiceAddress=127.0.0.1\n"
                                        "IdleTimeout=%2\nMaxConnectionsPerClient=%3\nRequestTimeout=%4\n"
                                        "MaxConnections=%5\nMaxWorkers=64\n")
                             .arg(m_webPort)
                             .arg(idleTimeoutSecs)
                             .arg(connectionsPerClient)
                             .arg(requestTimeoutSecs)
                             .arg(maxConnections)));
}

void TestDaemonHostileInput::cleanupTestCase()
{
    m_run.reset();
}

bool TestDaemonHostileInput::sendsHostileInput(const QString& command)
{
    const QString answer = m_run->asterisk().command(command, startTimeout);
    if (answer.startsWith(QLatin1String("sent ")))
        return true;
    const QStringList& said = m_run->asterisk().lines();
    qWarning("answer to \"%s\": \"%s\"; the simulated Asterisk's last lines:\n%s", qPrintable(command),
             qPrintable(answer), qPrintable(said.mid(qMax(0, said.size() - 20)).join(QLatin1Char('\n'))));
    return false;
}

QString TestDaemonHostileInput::waitForLogStartingWith(const QString& prefix)
{
    QString found;
    const bool logged = QTest::qWaitFor(
        [&] {
            const QStringList lines = m_run->daemon().log();
            for (qsizetype i = m_run->daemon().seen(); i < lines.size(); ++i) {
                if (lines.at(i).startsWith(prefix)) {
                    found = lines.at(i);
                    m_run->daemon().setSeen(i + 1);
                    return true;
                }
            }
            return false;
        },
        startTimeout);
    if (!logged)
        qWarning("no line starting with \"%s\" in the main log:\n  %s", qPrintable(prefix),
                 qPrintable(m_run->daemon().log().mid(m_run->daemon().seen()).join(QStringLiteral("\n  "))));
    return found;
}

void TestDaemonHostileInput::reconnects()
{
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Entered the state LostConnectionState"),
                                  QStringLiteral("Entered the state ConnectingState")},
                                 startTimeout));
    QVERIFY(m_run->daemon().waitForBothConnections({}));
    ++m_connection;
    QVERIFY(m_run->asterisk().lines().contains(QStringLiteral("connection %1: logged in").arg(m_connection)));
}

void TestDaemonHostileInput::followsACall()
{
    const QString script = callScript(QStringLiteral("incoming-answered.txt"));
    QCOMPARE(m_run->asterisk().command(QStringLiteral("play ") + script),
             QStringLiteral("played %1 to 1 connection(s)").arg(script));
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("'0~SIP/101-00000001' hung up (cause: 16)."),
                                  QStringLiteral("'0~SIP/100-00000000' hung up (cause: 16).")}));
}

void TestDaemonHostileInput::connects()
{
    QVERIFY(m_run->daemon().waitForLog({QStringLiteral("Entered the state ConnectingState")}, startTimeout));
    QVERIFY(m_run->daemon().waitForBothConnections(E2e::tableCreationLines()));
    m_connectedPeakKiB = statusKiB(pid(), "VmHWM");
    QVERIFY(m_connectedPeakKiB > 0);
}

void TestDaemonHostileInput::dropsAndReconnects_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("logged");

    // Far more than any limit: the daemon must stop reading long before.
    QTest::newRow("endless line") << "hostile line 96" << "sent a line of more than 1048576 bytes (";
    QTest::newRow("endless command answer") << "hostile follows 96"
                                            << "sent a message of more than 8388608 bytes (";
}

void TestDaemonHostileInput::dropsAndReconnects()
{
    QFETCH(QString, command);
    QFETCH(QString, logged);
    QVERIFY(sendsHostileInput(command));
    const QString line = waitForLogStartingWith(
        QStringLiteral("ERROR: The Asterisk Manager at 127.0.0.1:%1 %2").arg(m_run->asterisk().port()).arg(logged));
    QVERIFY(!line.isEmpty());
    QVERIFY2(line.endsWith(QLatin1String(" read of it); the connection is dropped.")), qPrintable(line));
    QTRY_VERIFY_WITH_TIMEOUT(
        m_run->asterisk().lines().contains(QStringLiteral("connection %1: closed").arg(m_connection)), stepTimeout);
    reconnects();
    followsACall();
    reportMemory();
}

void TestDaemonHostileInput::survivesAndStaysConnected_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("binary noise with NUL characters") << "hostile noise 16";
    QTest::newRow("100,000 events with random headers") << "hostile events 100000";
}

void TestDaemonHostileInput::survivesAndStaysConnected()
{
    QFETCH(QString, command);
    QVERIFY(sendsHostileInput(command));
    // A call played behind it is followed on the same connection.
    followsACall();
    QVERIFY(!m_run->daemon().log().mid(m_run->daemon().seen()).contains(QStringLiteral("Entered the state LostConnectionState")));
    QVERIFY(m_run->asterisk().lines().filter(QStringLiteral("connection %1: closed").arg(m_connection)).isEmpty());
    QCOMPARE(m_run->daemon().process().state(), QProcess::Running);
    reportMemory();
}

void TestDaemonHostileInput::reportMemory() const
{
    qInfo("daemon RSS: peak %lld KiB, now %lld KiB", statusKiB(pid(), "VmHWM"), statusKiB(pid(), "VmRSS"));
}

void TestDaemonHostileInput::memoryStayedBounded()
{
    const qint64 peakKiB = statusKiB(pid(), "VmHWM");
    qInfo("peak RSS of the daemon: %lld KiB once connected, %lld KiB after all hostile input (now %lld KiB)",
          m_connectedPeakKiB, peakKiB, statusKiB(pid(), "VmRSS"));
    // 96 MiB were sent twice in one piece; a daemon that buffered either would
    // have grown by that much at least.
    QVERIFY2(peakKiB - m_connectedPeakKiB < 48 * 1024, qPrintable(QString::number(peakKiB - m_connectedPeakKiB)));
    QCOMPARE(m_run->daemon().process().state(), QProcess::Running);
}

bool TestDaemonHostileInput::otherServiceAnswers(const char* address)
{
    SoapClient client(m_webPort);
    client.setLocalAddress(QHostAddress(QLatin1String(address)));
    const HttpReply reply = client.exchange(getTypesRequest(), stepTimeout);
    if (reply.status != 200 || !reply.body.contains("getTypes")) {
        qWarning("getTypes from %s: %s %s", address, reply.statusLine.constData(), reply.body.left(300).constData());
        return false;
    }
    return true;
}

bool TestDaemonHostileInput::waitForWebLogStartingWith(const QString& prefix)
{
    const bool logged = QTest::qWaitFor(
        [&] {
            const QStringList lines = m_run->webLog();
            return std::any_of(lines.cbegin(), lines.cend(), [&](const QString& line) { return line.startsWith(prefix); });
        },
        startTimeout);
    if (!logged)
        qWarning("no line starting with \"%s\" in the web-service log:\n  %s", qPrintable(prefix),
                 qPrintable(m_run->webLog().join(QStringLiteral("\n  "))));
    return logged;
}

void TestDaemonHostileInput::webServiceListens()
{
    // The tables of the services' own that the daemon does not create.
    QVERIFY2(createSideTables(m_db), qPrintable(m_db.lastError()));
    QVERIFY2(m_db.exec(QStringLiteral("INSERT INTO merovantis_lead_type (type) VALUES ('A'), ('B')")),
             qPrintable(m_db.lastError()));
    QVERIFY(m_run->waitForWebService());
    QVERIFY(otherServiceAnswers());
    m_webPeakKiB = statusKiB(pid(), "VmHWM");
}

void TestDaemonHostileInput::refusesHostileRequests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine");
    // The start of the web-service log line of the refusal.
    QTest::addColumn<QString>("logged");
    QTest::addColumn<bool>("closes");

    const QString service = QStringLiteral("/services/getTypes");
    const QString malformed = QStringLiteral("/w3K/getTypes: Error reading XML request");
    // All within MaxRequestBytes (1 MiB).
    QTest::newRow("nested 149,000 deep")
        << operationRequest(service, QByteArray("<a>").repeated(149000) + QByteArray("</a>").repeated(149000))
        << QByteArray("HTTP/1.1 200 OK") << malformed << false;
    QByteArray attributes = "<getTypes";
    for (int n = 0; n < 60000; ++n)
        attributes += " a" + QByteArray::number(n) + "=\"\"";
    QTest::newRow("60,000 attributes on one element")
        << operationRequest(service, attributes + "/>") << QByteArray("HTTP/1.1 200 OK") << malformed << false;
    QTest::newRow("200,000 empty elements")
        << operationRequest(service, "<getTypes>" + QByteArray("<a/>").repeated(200000) + "</getTypes>")
        << QByteArray("HTTP/1.1 200 OK") << malformed << false;

    // Each hides a second request in what one reader takes for the body.
    const QByteArray hidden = getTypesRequest();
    const QByteArray start = "POST /services/getTypes HTTP/1.1\r\nHost: h\r\n";
    QTest::newRow("two Content-Length headers")
        << start + "Content-Length: " + QByteArray::number(hidden.size()) + "\r\nContent-Length: 0\r\n\r\n" + hidden
        << QByteArray("HTTP/1.1 400 Bad Request")
        << "Web client 127.0.0.1: more than one Content-Length; connection closed" << true;
    QTest::newRow("folded header line")
        << start + "X-Folded: a\r\n Content-Length: " + QByteArray::number(hidden.size()) + "\r\n\r\n" + hidden
        << QByteArray("HTTP/1.1 400 Bad Request") << "Web client 127.0.0.1: folded header line; connection closed"
        << true;
    QTest::newRow("bare LF") << "POST /services/getTypes HTTP/1.1\nContent-Length: 0\n\n" + hidden
                             << QByteArray("HTTP/1.1 400 Bad Request")
                             << "Web client 127.0.0.1: line ended by a bare LF; connection closed" << true;
}

void TestDaemonHostileInput::refusesHostileRequests()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);
    QFETCH(QString, logged);
    QFETCH(bool, closes);

    SoapClient client(m_webPort);
    QElapsedTimer answered;
    answered.start();
    const HttpReply reply = client.exchange(request, stepTimeout);
    qInfo("refused in %lld ms", answered.elapsed());
    QCOMPARE(reply.statusLine, statusLine);
    if (closes) {
        QVERIFY(client.waitForClose(stepTimeout));
        // The hidden request got no reply of its own.
        QCOMPARE(client.pending(), QByteArray());
    } else {
        QCOMPARE(reply.body, QByteArray("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                        "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                                        "xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\">\n"
                                        "  <SOAP-ENV:Body xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
                                        "    <ERROR>Error reading XML request</ERROR>\n"
                                        "  </SOAP-ENV:Body>\n"
                                        "</SOAP-ENV:Envelope>\n"));
    }
    QVERIFY(waitForWebLogStartingWith(logged));
    QCOMPARE(m_run->daemon().process().state(), QProcess::Running);
    QVERIFY(otherServiceAnswers());
    reportMemory();
}

void TestDaemonHostileInput::callMeNumberIsDialledAsChecked_data()
{
    QTest::addColumn<QString>("phone");
    // The number the Originate dials.
    QTest::addColumn<QString>("dialled");
    // The dialability check reads the number up to its "/": only that part
    // may reach the Exten, the caller id and the action's id.
    QTest::newRow("/-then-commas") << "611222333/,,,,,,,evil-context^s^1" << "611222333";
}

void TestDaemonHostileInput::headThenGetOnOneConnection()
{
    // A HEAD is answered with the head of the GET reply and no body: a
    // kept-alive client reads its next reply right after that head.
    const QByteArray get = "GET /services/getTypes HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    QByteArray getReply;
    {
        SoapClient client(m_webPort);
        QVERIFY(client.send(get));
        QVERIFY(client.waitForClose(stepTimeout));
        getReply = client.pending();
    }
    const qsizetype headEnd = getReply.indexOf("\r\n\r\n");
    QVERIFY(headEnd > 0);
    QVERIFY(getReply.size() > headEnd + 4);

    SoapClient client(m_webPort);
    QVERIFY(client.send("HEAD /services/getTypes HTTP/1.1\r\nHost: h\r\n\r\n" + get));
    QVERIFY(client.waitForClose(stepTimeout));
    QCOMPARE(client.pending(), getReply.left(headEnd + 4) + getReply);
}

void TestDaemonHostileInput::callMeNumberIsDialledAsChecked()
{
    QFETCH(QString, phone);
    QFETCH(QString, dialled);
    const auto originates = [this] {
        return m_run->asterisk().lines().filter(QStringLiteral(": raw \"Action: Originate\\r\\n"));
    };
    const qsizetype before = originates().size();
    SoapClient client(m_webPort);
    const HttpReply reply = client.post(QStringLiteral("/w3k/leadRegisterCall"),
                                        QStringLiteral("<registerCall><type>M</type><source>hostile</source>"
                                                       "<name>Ana</name><phone>%1</phone></registerCall>")
                                            .arg(phone));
    QVERIFY(reply.body.contains("RegisterCall: Lead insertion successfully."));
    QStringList sent;
    QTRY_VERIFY_WITH_TIMEOUT((sent = originates().mid(before)).size() == 1, stepTimeout);
    const QString originate = sent.constFirst();
    for (const QString& header : {QStringLiteral("\\r\\nExten: %1\\r\\n").arg(dialled),
                                  QStringLiteral("\\r\\nCallerID: %1-c2c-hostile\\r\\n").arg(dialled)})
        QVERIFY2(originate.contains(header), qPrintable(originate));
    const QString rest = phone.mid(dialled.size());
    QVERIFY2(!originate.contains(rest), qPrintable(originate));
    QVERIFY(otherServiceAnswers());
}

void TestDaemonHostileInput::longValuesAreCutInTheLogs()
{
    // An id of 300,000 digits: the contact listing's statement fails with
    // the database quoting the whole value. The web-service line quotes the
    // id and the database's text, the Qt-messages log the failed statement:
    // each cut, with the count of what was left out.
    const qsizetype length = 300 * 1000;
    const QString id(length, QLatin1Char('7'));
    SoapClient client(m_webPort);
    const HttpReply reply = client.post(QStringLiteral("/services/getContacts"),
                                        QStringLiteral("<getContacts><id>%1</id></getContacts>").arg(id));
    QCOMPARE(reply.statusLine, QByteArray("HTTP/1.1 200 OK"));
    const QString cutId = QString(200, QLatin1Char('7')) + QStringLiteral("\u2026 (%1 more characters)").arg(length - 200);
    QVERIFY(waitForWebLogStartingWith(QStringLiteral("/services/getContacts ERROR: Error getting contact ") + cutId
                                      + QStringLiteral(": ")));
    QStringList statementLines;
    QTRY_VERIFY_WITH_TIMEOUT(
        !(statementLines = QString::fromUtf8(m_run->env().readLogFile(QStringLiteral("qtmessageslog")))
                               .split(QLatin1Char('\n'))
                               .filter(QStringLiteral("Statement failed in "))
                               .filter(QString(20, QLatin1Char('7')))).isEmpty(),
        stepTimeout);
    for (const QString& line : std::as_const(statementLines)) {
        QVERIFY2(line.size() < 1100, qPrintable(line.left(300)));
        QVERIFY2(line.contains(QRegularExpression(QStringLiteral("\u2026 \\(\\d+ more characters\\)$"))),
                 qPrintable(line.left(1100)));
    }
    for (const QString& line : m_run->webLog())
        QVERIFY2(line.size() < 2000, qPrintable(line.left(300)));
}

void TestDaemonHostileInput::floodedServiceLeavesOthersAnswering()
{
    // Every insertion of a goal waits for the lock, so the requests for the
    // service pile up: 1,100 of them from one client on five connections.
    TableLock lock(m_db, QStringLiteral("merovantis_lead_distribution_goals"));
    QVERIFY(lock.lock());
    const QByteArray insert = operationRequest(
        QStringLiteral("/services/insertDistributionGoal"),
        "<insertDistributionGoal><idRule>1</idRule><newCallsAtt>1</newCallsAtt><recycledCallsAtt>1</recycledCallsAtt>"
        "<modify>f</modify></insertDistributionGoal>");
    std::vector<std::unique_ptr<SoapClient>> flooders;
    for (int n = 0; n < 5; ++n) {
        flooders.push_back(std::make_unique<SoapClient>(m_webPort));
        QVERIFY(flooders.back()->send(insert.repeated(220)));
    }
    QTRY_VERIFY_WITH_TIMEOUT(lock.hasWaiter(), stepTimeout);
    // The client's bound counts its running request too: it is met before
    // the service's 250 waiting.
    QVERIFY(waitForWebLogStartingWith(
        QStringLiteral("Web client 127.0.0.1: 250 requests of this client wait; request refused")));
    // Other clients reach the other services meanwhile, in their usual time.
    for (const char* address : {"127.0.0.2", "127.0.0.3"})
        QVERIFY(otherServiceAnswers(address));

    QVERIFY(lock.release());
    // Every request gets its answer, in order: done, or refused as busy.
    int done = 0;
    int refused = 0;
    for (auto& flooder : flooders) {
        for (int n = 0; n < 220; ++n) {
            const HttpReply reply = flooder->readReply(startTimeout);
            QVERIFY2(reply.status == 200 || reply.status == 503, reply.statusLine.constData());
            ++(reply.status == 200 ? done : refused);
        }
    }
    qInfo("%d inserted, %d refused as busy", done, refused);
    QVERIFY(refused > 0);
    QVERIFY(done > 250);
    QVERIFY(otherServiceAnswers());
    reportMemory();
}

namespace {

// The hostile clients of hostileClientsLeaveOthersServed().
enum class Hostile {
    // Connections from several addresses, each with 16 pipelined requests
    // for a listing larger than a connection's reply bound, never reading.
    UnreadLargeReplies,
    // One address, 32 connections of 6 requests held by a locked table (a
    // connection runs two at a time).
    OneAddressHoldsWorkers,
    // Four addresses, each flooding its own service held by a locked table.
    FourAddressesFlood,
};

// A client socket that reads at most a few KiB of what it is sent.
std::unique_ptr<QTcpSocket> nonReadingClient(const QString& address, quint16 port)
{
    auto client = std::make_unique<QTcpSocket>();
    if (!client->bind(QHostAddress(address)))
        return nullptr;
    client->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    client->setReadBufferSize(4096);
    client->connectToHost(QHostAddress::LocalHost, port);
    if (!client->waitForConnected(stepTimeout))
        return nullptr;
    return client;
}

} // namespace

void TestDaemonHostileInput::hostileClientsLeaveOthersServed_data()
{
    QTest::addColumn<Hostile>("hostile");
    QTest::newRow("pipelined large replies never read") << Hostile::UnreadLargeReplies;
    QTest::newRow("one address with 32 x 6 costly requests") << Hostile::OneAddressHoldsWorkers;
    QTest::newRow("four flooding addresses while a fifth is served") << Hostile::FourAddressesFlood;
}

void TestDaemonHostileInput::hostileClientsLeaveOthersServed()
{
    QFETCH(Hostile, hostile);
    switch (hostile) {
    case Hostile::UnreadLargeReplies: {
        // 3,000 contacts of 23 fields of 60 characters: the listing of
        // every contact is about 6 MB.
        QVERIFY2(ContactReplies::insertContacts(m_db, 3000, 60), qPrintable(m_db.lastError()));
        SoapClient one(m_webPort);
        const qint64 replyKiB = one.exchange(allContactsRequest(), stepTimeout).body.size() / 1024;
        QVERIFY2(replyKiB > 4 * 1024, qPrintable(QString::number(replyKiB)));
        // The peak from here on.
        QFile clearRefs(QStringLiteral("/proc/%1/clear_refs").arg(pid()));
        QVERIFY(clearRefs.open(QIODevice::WriteOnly));
        QVERIFY(clearRefs.write("5") == 1);
        clearRefs.close();
        const qint64 beforeKiB = statusKiB(pid(), "VmRSS");
        const qsizetype from = m_run->webLog().size();
        // All their requests at once take the 64 workers; built together
        // they would take 384 MB.
        constexpr int connections = 4;
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int n = 0; n < connections; ++n) {
            clients.push_back(nonReadingClient(QStringLiteral("127.0.0.%1").arg(11 + n), m_webPort));
            QVERIFY(clients.back());
            clients.back()->write(allContactsRequest().repeated(16));
        }
        // Each connection is closed once its unread replies have not moved
        // for the idle time; other clients are answered meanwhile.
        QVERIFY(otherServiceAnswers("127.0.0.2"));
        const QString closedLine = QStringLiteral("replies not read within %1 ms; connection closed").arg(idleTimeoutSecs * 1000);
        const bool allClosed = QTest::qWaitFor(
            [&] {
                for (auto& client : clients)
                    client->waitForBytesWritten(0);
                return m_run->webLog().mid(from).filter(closedLine).size() >= connections;
            },
            startTimeout);
        QStringList states;
        for (auto& client : clients)
            states << QStringLiteral("%1: state %2, %3 bytes buffered")
                          .arg(client->localAddress().toString())
                          .arg(int(client->state()))
                          .arg(client->bytesAvailable());
        QVERIFY2(allClosed, qPrintable(m_run->webLog().mid(from).join(QLatin1Char('\n')) + QLatin1Char('\n')
                                       + states.join(QLatin1Char('\n'))));
        const qint64 peakKiB = statusKiB(pid(), "VmHWM");
        // Per connection the bound (1 MiB) and a reply built alone past it,
        // and one more begun before it; the base: the workers' own memory.
        const qint64 allowedKiB = connections * (1024 + 2 * replyKiB) + workersOwnKiB;
        qInfo("%d connections of 16 unread replies of %lld KiB: RSS %lld KiB before, peak %lld KiB (allowed growth "
              "%lld KiB)",
              connections, replyKiB, beforeKiB, peakKiB, allowedKiB);
        QVERIFY2(peakKiB - beforeKiB < allowedKiB, qPrintable(QString::number(peakKiB - beforeKiB)));
        break;
    }
    case Hostile::OneAddressHoldsWorkers: {
        const auto timedTypes = [this] {
            QElapsedTimer served;
            served.start();
            return otherServiceAnswers("127.0.0.32") ? served.elapsed() : -1;
        };
        const qint64 usual = timedTypes();
        QVERIFY(usual >= 0);
        TableLock lock(m_db, QStringLiteral("mv_contacts"));
        QVERIFY(lock.lock());
        const QByteArray costly = operationRequest(QStringLiteral("/services/getContacts"),
                                                   "<getContacts><id>1</id></getContacts>");
        std::vector<std::unique_ptr<SoapClient>> flood;
        for (int n = 0; n < 32; ++n) {
            flood.push_back(std::make_unique<SoapClient>(m_webPort));
            flood.back()->setLocalAddress(QHostAddress(QStringLiteral("127.0.0.31")));
            QVERIFY(flood.back()->send(costly.repeated(6)));
        }
        // Three quarters of the 64 workers wait on the lock; the rest serve
        // the others.
        QTRY_VERIFY_WITH_TIMEOUT(lock.waiters() >= 48, stepTimeout);
        const qint64 flooded = timedTypes();
        qInfo("getTypes from another address in %lld ms alone, %lld ms beside the flood", usual, flooded);
        QVERIFY(flooded >= 0);
        QVERIFY2(flooded < 5000 + 10 * usual, qPrintable(QString::number(flooded)));
        QCOMPARE(lock.waiters(), 48);
        QVERIFY(lock.release());
        for (auto& client : flood) {
            for (int n = 0; n < 6; ++n)
                QCOMPARE(client->readReply(startTimeout).status, 200);
        }
        break;
    }
    case Hostile::FourAddressesFlood: {
        // Each address floods a service of its own, held by its table:
        // 264 requests on 24 connections, which run the 48 workers one
        // address may hold.
        const QList<QPair<QString, QByteArray>> services{
            {QStringLiteral("mv_contacts"),
             operationRequest(QStringLiteral("/services/getContacts"), "<getContacts><id>1</id></getContacts>")},
            {QStringLiteral("merovantis_lead_distribution_rules"),
             operationRequest(QStringLiteral("/services/getDistributionRules"), "<getDistributionRules/>")},
            {QStringLiteral("merovantis_lead_distribution_goals"),
             operationRequest(QStringLiteral("/services/getDistributionGoals"),
                              "<getDistributionGoals><idRule>1</idRule></getDistributionGoals>")},
            {QStringLiteral("merovantis_contacts"),
             operationRequest(QStringLiteral("/services/getAgenda"), "<getAgenda><id>1</id></getAgenda>")},
        };
        std::vector<std::unique_ptr<TableLock>> locks;
        std::vector<std::unique_ptr<SoapClient>> flood;
        for (qsizetype a = 0; a < services.size(); ++a) {
            locks.push_back(std::make_unique<TableLock>(m_db, services.at(a).first));
            QVERIFY(locks.back()->lock());
            for (int n = 0; n < 24; ++n) {
                flood.push_back(std::make_unique<SoapClient>(m_webPort));
                flood.back()->setLocalAddress(QHostAddress(QStringLiteral("127.0.0.%1").arg(41 + a)));
                QVERIFY(flood.back()->send(services.at(a).second.repeated(11)));
            }
        }
        // Each is held to its bound (250 running and waiting), its share of
        // the 1,000 waiting or its service's 250 waiting, whichever it meets
        // first: together they cannot fill the total bound.
        for (qsizetype a = 0; a < services.size(); ++a) {
            const QString prefix = QStringLiteral("Web client 127.0.0.%1: ").arg(41 + a);
            QVERIFY(QTest::qWaitFor(
                [&] {
                    const QStringList lines = m_run->webLog();
                    return std::any_of(lines.cbegin(), lines.cend(), [&](const QString& line) {
                        return line.startsWith(prefix) && line.endsWith(QLatin1String("; request refused"));
                    });
                },
                startTimeout));
        }
        QVERIFY(m_run->webLog().filter(QStringLiteral(": server busy; request refused")).isEmpty());
        // A fifth address is admitted and served in its turn once a worker
        // is free.
        SoapClient fifth(m_webPort);
        fifth.setLocalAddress(QHostAddress(QStringLiteral("127.0.0.45")));
        QVERIFY(fifth.send(getTypesRequest()));
        QVERIFY(!fifth.socket().waitForReadyRead(500));
        for (auto& lock : locks)
            QVERIFY(lock->release());
        const HttpReply reply = fifth.readReply(stepTimeout);
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.body.contains("getTypes"));
        QVERIFY(m_run->webLog().filter(QStringLiteral("Web client 127.0.0.45:")).isEmpty());
        // The flood's connections go unread: their requests still waiting
        // are dropped.
        flood.clear();
        break;
    }
    }
    QCOMPARE(m_run->daemon().process().state(), QProcess::Running);
    QVERIFY(otherServiceAnswers());
    reportMemory();
}

void TestDaemonHostileInput::unreadRepliesAreClosedAtTheIdleTimeout()
{
    // 100,000 pipelined requests (25 MB, more than the kernel's buffers
    // take) from a client that never reads a reply. Its receive buffer is
    // kept small, so the replies stay with the daemon instead of in the
    // kernel's buffers. Its send buffer is not: the client hands the kernel
    // a few KB per wake-up, and on a machine busy with other tests the
    // megabytes the daemon reads before it stops would take longer to send
    // than the wait allows.
    //
    // A connection that brings no request and has no reply held by the
    // daemon for the idle time is closed as idle, without a line: that is
    // not this close. The requests are made before connecting (making 25 MB
    // can take that long on a loaded machine), and the client measures how
    // long it left the daemon without new bytes; a connection it left that
    // long and that closed without the line is tried again.
    const QByteArray requests = getTypesRequest().repeated(100000);
    const QString closed = QStringLiteral("Web client 127.0.0.1: replies not read within %1 ms; connection closed")
                               .arg(idleTimeoutSecs * 1000);
    const auto closedLines = [&] { return m_run->webLog().count(closed); };
    const qsizetype closedBefore = closedLines();
    const QDeadlineTimer deadline(startTimeout);
    QStringList attempts;
    for (;;) {
        QTcpSocket client;
        QVERIFY(client.bind(QHostAddress::LocalHost));
        client.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        client.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 256 * 1024);
        client.setReadBufferSize(4096);
        // From before the connection (the daemon's idle time runs from its
        // accepting it) to the first write, then between writes.
        QElapsedTimer silent;
        silent.start();
        qint64 longestSilence = 0;
        client.connectToHost(QHostAddress::LocalHost, m_webPort);
        QVERIFY(client.waitForConnected(stepTimeout));
        client.write(requests);
        // What was still to send while connected (the close drops the rest),
        // and since when it has not moved.
        qint64 unsent = -1;
        QElapsedTimer unmoved;
        unmoved.start();
        bool logged = false;
        while (client.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            longestSilence = std::max(longestSilence, silent.elapsed());
            if (client.bytesToWrite() != unsent) {
                unsent = client.bytesToWrite();
                unmoved.restart();
            }
            // Goes on writing what the daemon takes.
            client.waitForBytesWritten(50);
            silent.restart();
            // The daemon no longer takes them: its close is due, which a
            // client whose read buffer is full may only see at its next
            // write.
            if (unmoved.elapsed() > idleTimeoutSecs * 1000 && (logged = closedLines() > closedBefore))
                break;
        }
        const bool gone = client.state() == QAbstractSocket::UnconnectedState;
        // Closed as idle at most when the client left it that long.
        const bool maybeIdle = longestSilence >= idleTimeoutSecs * 1000;
        if (gone && !logged && !maybeIdle)
            logged = QTest::qWaitFor([&] { return closedLines() > closedBefore; }, stepTimeout);
        if (!logged)
            logged = closedLines() > closedBefore;
        attempts << QStringLiteral("client %1 (%2), %3 bytes of requests unsent, longest without writing %4 ms")
                        .arg(int(client.state()))
                        .arg(client.errorString())
                        .arg(unsent)
                        .arg(longestSilence);
        if (logged) {
            // The daemon stopped reading long before the end of the requests.
            qInfo("requests left unsent before the connection closed: %lld bytes", unsent);
            QVERIFY(unsent > 0);
            QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, stepTimeout);
            break;
        }
        const QStringList web = m_run->webLog();
        QVERIFY2(gone && maybeIdle && !deadline.hasExpired(),
                 qPrintable(attempts.join(QLatin1String("; ")) + QStringLiteral("; the web-service log ends:\n  ")
                            + web.mid(qMax<qsizetype>(0, web.size() - 12)).join(QStringLiteral("\n  "))));
        qInfo("closed as idle after the client was silent for %lld ms; again", longestSilence);
    }
    QVERIFY(otherServiceAnswers());
    reportMemory();
}

void TestDaemonHostileInput::silentClientIsClosedAtTheIdleTimeoutAfterItsReply()
{
    // The reply of a lone request leaves from the worker that made it; the
    // connection's own thread still learns of it and closes the connection
    // once the client has been silent for the idle time after it.
    SoapClient client(m_webPort);
    const HttpReply reply = client.exchange(getTypesRequest(), stepTimeout);
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.body.contains("getTypes"));
    QElapsedTimer sinceReply;
    sinceReply.start();
    QVERIFY(client.waitForClose(stepTimeout));
    QVERIFY2(sinceReply.elapsed() >= idleTimeoutSecs * 1000 / 2, qPrintable(QString::number(sinceReply.elapsed())));
}

void TestDaemonHostileInput::requestLongerThanTheIdleTimeKeepsItsConnection()
{
    // A request that waits on the database past the idle time: its
    // connection is not idle, gets the reply and serves on.
    TableLock lock(m_db, QStringLiteral("merovantis_lead_type"));
    QVERIFY(lock.lock());
    SoapClient client(m_webPort);
    QVERIFY(client.send(getTypesRequest()));
    QTRY_VERIFY_WITH_TIMEOUT(lock.hasWaiter(), stepTimeout);
    QVERIFY(!client.socket().waitForReadyRead(idleTimeoutSecs * 1000 + 1000));
    QVERIFY(lock.release());
    const HttpReply reply = client.readReply(stepTimeout);
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.body.contains("getTypes"));
    QCOMPARE(client.exchange(getTypesRequest(), stepTimeout).status, 200);
}

void TestDaemonHostileInput::connectionsPerAddressAreBounded()
{
    // Each connection starts a request it never ends: the daemon waits the
    // request time for it (this run's is long: 120 connections take a while
    // to make on a loaded machine), not the short idle time this run has, so
    // only the bound can close one while the test looks.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int n = 0; n < connectionsPerClient + 20; ++n) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, m_webPort);
        idle.back()->write("POST /services/getTypes HTTP/1.1\r\n");
        QVERIFY(idle.back()->waitForConnected(stepTimeout));
    }
    QVERIFY(waitForWebLogStartingWith(
        QStringLiteral("Web client 127.0.0.1: over %1 connections from this client; connection closed")
            .arg(connectionsPerClient)));
    // The ones past the bound are closed at once, unread.
    QTRY_COMPARE_WITH_TIMEOUT(std::count_if(idle.cbegin(), idle.cend(),
                                            [](const auto& socket) {
                                                socket->waitForReadyRead(0);
                                                return socket->state() == QAbstractSocket::UnconnectedState;
                                            }),
                              qsizetype(20), stepTimeout);
    // Another address of the site still gets in.
    QVERIFY(otherServiceAnswers("127.0.0.2"));
    idle.clear();
    // Once they are gone the address gets in again.
    QTRY_VERIFY_WITH_TIMEOUT(otherServiceAnswers(), stepTimeout);
}

void TestDaemonHostileInput::webMemoryStayedBounded()
{
    const qint64 peakKiB = statusKiB(pid(), "VmHWM");
    qInfo("peak RSS of the daemon: %lld KiB with the web service up, %lld KiB after all hostile requests",
          m_webPeakKiB, peakKiB);
    // Several MiB of bodies were refused, 20,000 replies never read and
    // 1,100 requests queued: none of it is kept beyond the workers' own.
    QVERIFY2(peakKiB - m_webPeakKiB < workersOwnKiB, qPrintable(QString::number(peakKiB - m_webPeakKiB)));
    QCOMPARE(m_run->daemon().process().state(), QProcess::Running);
}

void TestDaemonHostileInput::idleConnectionsLeaveTheBusyClientsServed()
{
    // 9,000 connections that each begin a request and then say nothing (the
    // request time of this run is long, its idle time short), from 90
    // addresses under the bound per client, while 16 clients are served: an
    // idle connection must not slow the others.
    // The daemon admits them all only with room for a spool file each,
    // beside what it keeps for its workers and threads.
    if (openFileLimit < rlim_t(idleConnections + 1024)
        || WebTcpServer::connectionRoom(qint64(openFileLimit),
                                        WebTcpServer::reservedDescriptors(64, QThread::idealThreadCount()))
               < idleConnections + 16)
        QSKIP(qPrintable(QStringLiteral("open-file limit %1: too low for %2 connections")
                             .arg(openFileLimit)
                             .arg(idleConnections)));
    SilentConnections idle;
    const QByteArray start = "POST /services/getTypes HTTP/1.1\r\n";
    for (int n = 0; n < idleConnections; ++n) {
        const QByteArray local = "127.0.2." + QByteArray::number(1 + n / connectionsPerClient);
        QVERIFY2(idle.open(local.constData(), m_webPort, start), qPrintable(QString::number(n)));
    }
    // Each is held in the daemon: its socket.
    QTRY_VERIFY_WITH_TIMEOUT(openDescriptors(pid()) > idleConnections, startTimeout);
    qInfo("%d idle connections open; daemon RSS %lld KiB", idleConnections, statusKiB(pid(), "VmRSS"));

    std::vector<std::unique_ptr<SoapClient>> busy;
    for (int n = 0; n < 16; ++n) {
        busy.push_back(std::make_unique<SoapClient>(m_webPort));
        QVERIFY(busy.back()->connectToServer());
    }
    // Rounds of one request from each client at once: every reply comes,
    // whole and right, within the step time.
    QElapsedTimer served;
    served.start();
    qint64 slowestRound = 0;
    for (int round = 0; round < 50; ++round) {
        QElapsedTimer roundTime;
        roundTime.start();
        for (auto& client : busy)
            QVERIFY(client->send(getTypesRequest()));
        for (auto& client : busy) {
            const HttpReply reply = client->readReply(stepTimeout);
            QCOMPARE(reply.statusLine, QByteArray("HTTP/1.1 200 OK"));
            QVERIFY2(reply.body.contains("getTypes"), reply.body.left(300).constData());
        }
        slowestRound = std::max(slowestRound, roundTime.elapsed());
    }
    qInfo("800 requests from 16 clients beside %d idle connections in %lld ms, slowest round %lld ms",
          idleConnections, served.elapsed(), slowestRound);
    // Neither closed nor answered.
    QCOMPARE(idle.closed(), 0);
    QVERIFY(otherServiceAnswers("127.0.0.2"));
    QCOMPARE(m_run->daemon().process().state(), QProcess::Running);
}

} // namespace tst_daemonhostileinput

KESTROVANE_TEST_GUILESS_MAIN(tst_daemonhostileinput::TestDaemonHostileInput)
#include "tst_daemonhostileinput.moc"
