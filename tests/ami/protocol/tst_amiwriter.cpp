#include "ami/protocol/amiframeparser.h"
#include "ami/protocol/amiwriter.h"
#include "log/log.h"

#include "support/testenvironment.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

namespace tst_amiwriter {

using Headers = QList<std::pair<QString, QString>>;

namespace {
AmiAction makeAction(const QString& type, const Headers& headers)
{
    AmiAction action(type);
    for (const auto& [key, value] : headers)
        action.setParameter(key, value);
    return action;
}
}

class TestAmiWriter : public QObject
{
    Q_OBJECT

private slots:
    void wireText_data();
    void wireText();
    void nothingForUntypedAction();
    void refusesLineBreaks_data();
    void refusesLineBreaks();
    void refusedRawLines_data();
    void refusedRawLines();
    void messageInItsOwnOrder();
    void refusedMessage_data();
    void refusedMessage();
    void roundTrip();
};

void TestAmiWriter::wireText_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("ping with id") << "Ping" << Headers {{"ActionID", "x"}}
                                  << QByteArray("Action: Ping\r\nActionID: x\r\n\r\n");
    QTest::newRow("ping without id") << "Ping" << Headers {} << QByteArray("Action: Ping\r\nActionID: \r\n\r\n");
    QTest::newRow("parameters between Action and ActionID, in key order")
        << "Originate"
        << Headers {{"ActionID", "Merovantis-77-Kestrovane-12-3"}, {"Channel", "Local/600@from-internal"},
                    {"Async", "true"}, {"Variable", "PhoneId=12,SequenceId=3"}, {"Context", "merovantis"}}
        << QByteArray("Action: Originate\r\nAsync: true\r\nChannel: Local/600@from-internal\r\nContext: merovantis\r\n"
                      "Variable: PhoneId=12,SequenceId=3\r\nActionID: Merovantis-77-Kestrovane-12-3\r\n\r\n");
    QTest::newRow("lower-case action key is an ordinary header")
        << "Status" << Headers {{"action", "other"}} << QByteArray("Action: Status\r\naction: other\r\nActionID: \r\n\r\n");
    QTest::newRow("empty value and UTF-8")
        << "Setvar" << Headers {{"Value", ""}, {"Variable", QStringLiteral("N\u00famero")}}
        << QByteArray("Action: Setvar\r\nValue: \r\nVariable: N\xc3\xbamero\r\nActionID: \r\n\r\n");
}

void TestAmiWriter::wireText()
{
    QFETCH(QString, type);
    QFETCH(Headers, headers);
    QFETCH(QByteArray, wire);

    const AmiAction action = makeAction(type, headers);
    AmiWriter writer;
    QSignalSpy written(&writer, &AmiWriter::linesWritten);
    QVERIFY(writer.sendAction(action));
    QCOMPARE(written.count(), 1);
    const QStringList lines = written.at(0).at(0).toStringList();
    QCOMPARE(lines, AmiWriter::actionLines(action));
    QCOMPARE(AmiWriter::wireBytes(lines), wire);
    QCOMPARE(AmiWriter::wireBytes(action), wire);
}

void TestAmiWriter::nothingForUntypedAction()
{
    AmiAction action;
    action.setParameter(QStringLiteral("Channel"), QStringLiteral("SIP/100"));
    AmiWriter writer;
    QSignalSpy written(&writer, &AmiWriter::linesWritten);
    QSignalSpy refused(&writer, &AmiWriter::actionRefused);
    QVERIFY(!writer.sendAction(action));
    QVERIFY(AmiWriter::wireBytes(action).isEmpty());
    QCOMPARE(written.count(), 0);
    QCOMPARE(refused.count(), 0);
}

void TestAmiWriter::refusesLineBreaks_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<QString>("logged");

    QTest::newRow("CR LF and a second action in a value")
        << "Setvar"
        << Headers {{"Channel", "SIP/100-1"},
                    {"Value", "x\r\n\r\nAction: Originate\r\nChannel: SIP/999\r\nApplication: Dial\r\n"}}
        << "ERROR: AMI action 'Setvar' not sent: its header 'Value' holds a line break or a NUL character.";
    QTest::newRow("bare LF in a value")
        << "UserEvent" << Headers {{"UserEvent", "A\nAction: Hangup"}}
        << "ERROR: AMI action 'UserEvent' not sent: its header 'UserEvent' holds a line break or a NUL character.";
    QTest::newRow("bare CR in a value")
        << "Hangup" << Headers {{"Channel", "SIP/1\rx"}}
        << "ERROR: AMI action 'Hangup' not sent: its header 'Channel' holds a line break or a NUL character.";
    QTest::newRow("NUL in a value")
        << "Hangup" << Headers {{"Channel", QString::fromLatin1("SIP/1\0x", 7)}}
        << "ERROR: AMI action 'Hangup' not sent: its header 'Channel' holds a line break or a NUL character.";
    QTest::newRow("line break in a header name")
        << "Hangup" << Headers {{"Channel\r\nAction: Originate", "SIP/1"}}
        << "ERROR: AMI action 'Hangup' not sent: its header 'Channel\\r\\nAction: Originate' holds a line break or "
           "a NUL character.";
    QTest::newRow("line break in the type")
        << "Ping\r\nAction: Originate" << Headers {}
        << "ERROR: AMI action 'Ping\\r\\nAction: Originate' not sent: its header 'Action' holds a line break or "
           "a NUL character.";
    QTest::newRow("line break in the ActionID")
        << "Ping" << Headers {{"ActionID", "Merovantis-1\r\n"}}
        << "ERROR: AMI action 'Ping' not sent: its header 'ActionID' holds a line break or a NUL character.";
}

void TestAmiWriter::refusesLineBreaks()
{
    QFETCH(QString, type);
    QFETCH(Headers, headers);
    QFETCH(QString, logged);

    TestEnvironment env;
    const AmiAction action = makeAction(type, headers);
    AmiWriter writer;
    QSignalSpy written(&writer, &AmiWriter::linesWritten);
    QSignalSpy refused(&writer, &AmiWriter::actionRefused);
    QVERIFY(!writer.sendAction(action));
    QCOMPARE(written.count(), 0);
    QCOMPARE(refused.count(), 1);
    QCOMPARE(refused.at(0).at(0).value<AmiAction>(), action);
    QVERIFY(AmiWriter::actionLines(action).isEmpty());
    QVERIFY(AmiWriter::wireBytes(action).isEmpty());
    Log::closeLog();

    const QString mainLog = QString::fromUtf8(env.readLogFile(QStringLiteral("mainlog")));
    QVERIFY2(mainLog.contains(QStringLiteral("] ") + logged + QLatin1Char('\n')), qPrintable(mainLog));
    // Three refusals were asked for (sendAction, actionLines, wireBytes): three lines.
    QCOMPARE(mainLog.count(QStringLiteral("] ERROR: ")), 3);
    QVERIFY(!mainLog.contains(QStringLiteral("SIP/999")));
}

void TestAmiWriter::refusedRawLines_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("logged"); // empty: refused without a line

    QTest::newRow("line break in a line")
        << QStringList{"Action: Redirect", "Channel: SIP/1\r\nAction: Originate", "ActionID: "}
        << "ERROR: AMI message not sent: its line 'Channel' holds a line break or a NUL character.";
    QTest::newRow("empty line inside")
        << QStringList{"Action: Redirect", "Channel: SIP/1", "", "Action: Originate", "Channel: SIP/999"}
        << "ERROR: AMI message not sent: it holds an empty line, which would end it early.";
    QTest::newRow("empty line at the end") << QStringList{"Action: Ping", ""}
                                           << "ERROR: AMI message not sent: it holds an empty line, which would end "
                                              "it early.";
    QTest::newRow("no lines") << QStringList{} << QString();
}

void TestAmiWriter::refusedRawLines()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, logged);

    TestEnvironment env;
    QVERIFY(AmiWriter::wireBytes(lines).isEmpty());
    Log::closeLog();
    const QString mainLog = QString::fromUtf8(env.readLogFile(QStringLiteral("mainlog")));
    if (logged.isEmpty())
        QVERIFY(!mainLog.contains(QStringLiteral("ERROR")));
    else
        QVERIFY2(mainLog.contains(QStringLiteral("] ") + logged + QLatin1Char('\n')), qPrintable(mainLog));
}

// Messages built outside the extension framework keep their order on the wire.
void TestAmiWriter::messageInItsOwnOrder()
{
    const AmiWriter::Headers headers{{"Action", "Redirect"}, {"Channel", "SIP/100-1"}, {"Exten", "701"},
                                     {"Context", "parkedcalls"}, {"Priority", "1"}, {"ActionID", "Redirect-SIP/100-1"}};
    QCOMPARE(AmiWriter::messageLines(headers),
             QStringList({"Action: Redirect", "Channel: SIP/100-1", "Exten: 701", "Context: parkedcalls",
                          "Priority: 1", "ActionID: Redirect-SIP/100-1"}));
    QCOMPARE(AmiWriter::wireBytes(headers),
             QByteArray("Action: Redirect\r\nChannel: SIP/100-1\r\nExten: 701\r\nContext: parkedcalls\r\n"
                        "Priority: 1\r\nActionID: Redirect-SIP/100-1\r\n\r\n"));
    QCOMPARE(AmiWriter::wireBytes(AmiWriter::Headers{{"Action", "login"}, {"Username", "u"}, {"Secret", ""}}),
             QByteArray("Action: login\r\nUsername: u\r\nSecret: \r\n\r\n"));
    QVERIFY(AmiWriter::messageLines({}).isEmpty());
}

void TestAmiWriter::refusedMessage_data()
{
    QTest::addColumn<AmiWriter::Headers>("headers");
    QTest::addColumn<QString>("logged");

    QTest::newRow("an empty line and a second action in a value")
        << AmiWriter::Headers{{"Action", "Redirect"},
                              {"Channel", "SIP/100-1\n\nAction: Originate\nChannel: SIP/999\nApplication: Dial"},
                              {"Exten", "701"}}
        << "ERROR: AMI action 'Redirect' not sent: its header 'Channel' holds a line break or a NUL character.";
    QTest::newRow("bare CR in the last value")
        << AmiWriter::Headers{{"Action", "login"}, {"Username", "u"}, {"Secret", "s\rAction: Originate"}}
        << "ERROR: AMI action 'login' not sent: its header 'Secret' holds a line break or a NUL character.";
    QTest::newRow("NUL in a header name")
        << AmiWriter::Headers{{"Action", "Redirect"}, {QStringLiteral("Exten") + QChar(0), "701"}}
        << "ERROR: AMI action 'Redirect' not sent: its header 'Exten\\x00' holds a line break or a NUL character.";
}

void TestAmiWriter::refusedMessage()
{
    QFETCH(AmiWriter::Headers, headers);
    QFETCH(QString, logged);

    TestEnvironment env;
    QVERIFY(AmiWriter::messageLines(headers).isEmpty());
    QVERIFY(AmiWriter::wireBytes(headers).isEmpty());
    Log::closeLog();
    const QString mainLog = QString::fromUtf8(env.readLogFile(QStringLiteral("mainlog")));
    QCOMPARE(mainLog.count(QStringLiteral("] ") + logged + QLatin1Char('\n')), 2);
    QVERIFY(!mainLog.contains(QStringLiteral("SIP/999")));
}

// What the writer sends is read back as the same headers.
void TestAmiWriter::roundTrip()
{
    const AmiAction action = makeAction(QStringLiteral("Originate"),
                                        {{"Channel", "SIP/100"}, {"Data", "a:b:c"}, {"ActionID", "Merovantis-5"}});
    const AmiFrameParser::Result result = AmiFrameParser::parse(AmiWriter::wireBytes(action));
    QCOMPARE(result.frames.size(), 1);
    QCOMPARE(result.frames.at(0).response.allValues(), action.allValues());
}

} // namespace tst_amiwriter

KESTROVANE_TEST_GUILESS_MAIN(tst_amiwriter::TestAmiWriter)
#include "tst_amiwriter.moc"
