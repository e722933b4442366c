#include "ami/protocol/amiframeparser.h"
#include "ami/protocol/amireader.h"

#include "support/ami/amicapture.h"
#include "support/testmain.h"

#include <QTest>

namespace tst_amicaptures {

using Headers = QList<std::pair<QString, QString>>;

namespace {
const QString sessionCapture = QStringLiteral("asterisk-11.25.3-session.txt");
const QString callsCapture = QStringLiteral("asterisk-11.25.3-sip-calls.txt");

struct Message {
    bool isEvent = false;
    AmiEvent event;
    AmiResponse response;
    const AmiCommand& headers() const { return isEvent ? static_cast<const AmiCommand&>(event) : response; }
};

// Feeds the capture through a reader in reads of `chunk` bytes (0: all at once).
QList<Message> replay(const AmiCapture& capture, int chunk)
{
    QList<Message> messages;
    AmiReader reader;
    QObject::connect(&reader, &AmiReader::eventRead, [&messages](const AmiEvent& event) {
        messages.append({true, event, {}});
    });
    QObject::connect(&reader, &AmiReader::responseRead, [&messages](const AmiResponse& response) {
        messages.append({false, {}, response});
    });
    const QByteArray bytes = capture.wireBytes();
    const qsizetype step = chunk > 0 ? chunk : bytes.size();
    for (qsizetype pos = 0; pos < bytes.size(); pos += step)
        reader.readData(bytes.mid(pos, step));
    return messages;
}

AmiCapture load(const QString& fileName)
{
    AmiCapture capture;
    QString error;
    if (!capture.load(AmiCapture::path(fileName), &error))
        qFatal("cannot load %s: %s", qPrintable(fileName), qPrintable(error));
    return capture;
}
}

class TestAmiCaptures : public QObject
{
    Q_OBJECT

private slots:
    void loader();
    void everyMessageFramed_data();
    void everyMessageFramed();
    void knownMessages_data();
    void knownMessages();
};

void TestAmiCaptures::loader()
{
    const AmiCapture capture = load(callsCapture);
    QCOMPARE(capture.banner(), QStringLiteral("Asterisk Call Manager/1.3"));
    QCOMPARE(capture.messages().size(), 504);
    const AmiCapture::Message& first = capture.messages().constFirst();
    QCOMPARE(first.lines, QStringList({"Response: Success", "ActionID: a-login", "Message: Authentication accepted"}));
    QCOMPARE(first.time, 0.002);
    QVERIFY(first.scenario.isEmpty());
    const AmiCapture::Message& third = capture.messages().at(2);
    QVERIFY(third.scenario.startsWith(QLatin1String("0: setup")));
    QCOMPARE(third.lines.constFirst(), QStringLiteral("Event: PeerStatus"));
    QCOMPARE(third.fileLine, 16);
    QVERIFY(capture.wireBytes().startsWith(
        "Response: Success\r\nActionID: a-login\r\nMessage: Authentication accepted\r\n\r\nEvent: FullyBooted\r\n"));
    QVERIFY(!capture.wireBytes().contains('#'));

    AmiCapture missing;
    QString error;
    QVERIFY(!missing.load(AmiCapture::path(QStringLiteral("no-such-capture.txt")), &error));
    QVERIFY(!error.isEmpty());
}

void TestAmiCaptures::everyMessageFramed_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("chunk");
    for (const QString& fileName : {sessionCapture, callsCapture}) {
        for (const int chunk : {0, 1, 13, 1460}) {
            QTest::addRow("%s in reads of %d", qPrintable(fileName), chunk) << fileName << chunk;
        }
    }
}

// Every captured block comes out as one message of the right kind with the
// block's headers, in the captured order.
void TestAmiCaptures::everyMessageFramed()
{
    QFETCH(QString, fileName);
    QFETCH(int, chunk);

    const AmiCapture capture = load(fileName);
    const QList<Message> messages = replay(capture, chunk);
    QCOMPARE(messages.size(), capture.messages().size());

    for (int i = 0; i < messages.size(); ++i) {
        const AmiCapture::Message& block = capture.messages().at(i);
        const Message& message = messages.at(i);
        const QString where = QStringLiteral("%1:%2").arg(fileName).arg(block.fileLine);
        QVERIFY2(message.isEvent == block.lines.constFirst().startsWith(QLatin1String("Event: ")), qPrintable(where));

        QHash<QString, QString> expected;
        for (const QString& line : block.lines)
            expected.insert(line.section(QLatin1Char(':'), 0, 0), line.section(QLatin1Char(':'), 1).trimmed());
        QVERIFY2(message.headers().allValues() == expected, qPrintable(where));
        if (!message.isEvent)
            QVERIFY2(message.response.attachment().isEmpty(), qPrintable(where));
        // Asterisk marks every event it sends on its own with its class;
        // only the items of a list answer (which carry the ActionID) go without.
        if (message.isEvent && !message.event.contains(QStringLiteral("ActionID")))
            QVERIFY2(message.event.contains(QStringLiteral("Privilege")), qPrintable(where));
    }
}

void TestAmiCaptures::knownMessages_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("firstLine");
    QTest::addColumn<QString>("actionId");
    QTest::addColumn<bool>("success");
    QTest::addColumn<Headers>("headers");

    QTest::newRow("unknown action answered with Error")
        << sessionCapture << "Response: Error" << "a-bogus" << false
        << Headers {{"Message", "Invalid/unknown command: NoSuchAction. Use Action: ListCommands to show available "
                                "commands."}};
    QTest::newRow("core settings with empty values")
        << sessionCapture << "Response: Success" << "a-coresettings" << true
        << Headers {{"AsteriskVersion", "11.25.3"}, {"SystemName", ""}, {"CoreMaxLoadAvg", "0.000000"}};
    QTest::newRow("parked call list item") << sessionCapture << "Event: ParkedCall" << "a-parked-busy" << true
                                           << Headers {{"Exten", "701"},
                                                       {"Channel", "Local/603@local-test-00000004;2"},
                                                       {"From", ""},
                                                       {"Timeout", "19"}};
    QTest::newRow("parked call list item while a call is parked")
        << callsCapture << "Event: ParkedCall" << "a-parkedcalls" << true
        << Headers {{"Channel", "SIP/100-0000000f"}, {"From", "SIP/100-0000000f"}, {"CallerIDName", "Alice 100"}};
    QTest::newRow("originate into a missing context")
        << sessionCapture << "Event: OriginateResponse" << "o-fail" << true
        << Headers {{"Privilege", "call,all"}, {"Response", "Failure"}, {"Uniqueid", "<null>"}, {"Reason", "0"}};
    QTest::newRow("logoff") << sessionCapture << "Response: Goodbye" << "a-logoff" << true
                            << Headers {{"Message", "Thanks for all the fish."}};
}

void TestAmiCaptures::knownMessages()
{
    QFETCH(QString, fileName);
    QFETCH(QString, firstLine);
    QFETCH(QString, actionId);
    QFETCH(bool, success);
    QFETCH(Headers, headers);

    const AmiCapture capture = load(fileName);
    const QList<Message> messages = replay(capture, 0);
    QCOMPARE(messages.size(), capture.messages().size());
    int found = -1;
    for (int i = 0; i < capture.messages().size() && found < 0; ++i) {
        const QStringList& lines = capture.messages().at(i).lines;
        if (lines.constFirst() == firstLine && lines.contains(QStringLiteral("ActionID: ") + actionId))
            found = i;
    }
    QVERIFY(found >= 0);

    const Message& message = messages.at(found);
    QCOMPARE(message.headers().value(QStringLiteral("ActionID")), actionId);
    if (message.isEvent)
        QCOMPARE(message.event.eventName(), firstLine.mid(7));
    else
        QCOMPARE(message.response.success(), success);
    for (const auto& [key, value] : headers) {
        QVERIFY2(message.headers().contains(key), qPrintable(key));
        QCOMPARE(message.headers().value(key), value);
    }
}

} // namespace tst_amicaptures

KESTROVANE_TEST_GUILESS_MAIN(tst_amicaptures::TestAmiCaptures)
#include "tst_amicaptures.moc"
