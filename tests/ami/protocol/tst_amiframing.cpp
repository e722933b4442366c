#include "ami/protocol/amiframeparser.h"
#include "ami/protocol/amireader.h"
#include "support/testmain.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

namespace tst_amiframing {

namespace {

// One message as text: "E " or "R ", the headers in key order as key=value
// joined by "|", then every attachment line in brackets.
QString describe(const AmiCommand& message, const QStringList& attachment, bool isEvent)
{
    QStringList keys = message.allValues().keys();
    std::sort(keys.begin(), keys.end());
    QStringList headers;
    for (const QString& key : std::as_const(keys))
        headers.append(key + QLatin1Char('=') + message.value(key));
    QString text = QLatin1String(isEvent ? "E " : "R ") + headers.join(QLatin1Char('|'));
    for (const QString& line : attachment)
        text += QStringLiteral(" [") + line + QLatin1Char(']');
    return text;
}

QString describe(const AmiEvent& event)
{
    return describe(event, {}, true);
}

QString describe(const AmiResponse& response)
{
    return describe(response, response.attachment(), false);
}

QStringList describe(const QList<AmiFrameParser::Frame>& frames)
{
    QStringList out;
    for (const AmiFrameParser::Frame& frame : frames)
        out.append(frame.kind == AmiFrameParser::Frame::Event ? describe(frame.event) : describe(frame.response));
    return out;
}

// Collects what an AmiReader emits, in order.
class ReaderLog : public QObject
{
public:
    explicit ReaderLog(AmiReader* reader)
    {
        connect(reader, &AmiReader::eventRead, this, [this](const AmiEvent& e) { messages.append(describe(e)); });
        connect(reader, &AmiReader::responseRead, this,
                [this](const AmiResponse& r) { messages.append(describe(r)); });
    }
    QStringList messages;
};

}

class TestAmiFraming : public QObject
{
    Q_OBJECT

private slots:
    void splitTokens_data();
    void splitTokens();
    void splitHeader_data();
    void splitHeader();
    void framing_data();
    void framing();
    void framingSplitAnywhere_data() { framing_data(); }
    void framingSplitAnywhere();
    void readerByteByByte_data() { framing_data(); }
    void readerByteByByte();
    void readerLineByLine_data() { framing_data(); }
    void readerLineByLine();
    void deliveredAtEndingLine();
    void readerMayBeDeletedByReceiver();
    void framingStopsAfterMaxFrames_data();
    void framingStopsAfterMaxFrames();
    void readerHandsOutEveryMessageOfALongRead();
    void limits_data();
    void limits();
    void readerRejectsPastLimitsInAnyReads_data() { limits_data(); }
    void readerRejectsPastLimitsInAnyReads();
    void binaryNoiseIsFramedAndPassed();
};

void TestAmiFraming::splitTokens_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("isNull");
    QTest::newRow("plain") << "Event: Hangup" << "Event" << "Hangup" << false;
    QTest::newRow("blanks around colon") << "Key : value" << "Key" << "value" << false;
    QTest::newRow("empty value") << "Key:" << "Key" << "" << false;
    QTest::newRow("dot in value") << "Uniqueid: 1234.56" << "Uniqueid" << "1234.56" << false;
    QTest::newRow("colons in value") << "Time: 10:15:00" << "Time" << "10:15:00" << false;
    QTest::newRow("tabs trimmed") << "\tKey\t:\tvalue\t" << "Key" << "value" << false;
    QTest::newRow("empty key") << ": value" << "" << "value" << false;
    QTest::newRow("no colon") << "just text" << QString() << QString() << true;
    QTest::newRow("empty line") << "" << QString() << QString() << true;
}

void TestAmiFraming::splitTokens()
{
    QFETCH(QString, line);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, isNull);
    const auto [gotKey, gotValue] = AmiFrameParser::splitTokens(line);
    QCOMPARE(gotKey, key);
    QCOMPARE(gotValue, value);
    QCOMPARE(gotKey.isNull(), isNull);
    QCOMPARE(gotValue.isNull(), isNull);
}

void TestAmiFraming::splitHeader_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("isHeader");
    QTest::newRow("plain") << QByteArray("Event: Hangup") << QByteArray("Event") << QByteArray("Hangup") << true;
    QTest::newRow("blanks around colon") << QByteArray("Key : value") << QByteArray("Key") << QByteArray("value") << true;
    QTest::newRow("empty value") << QByteArray("Key:") << QByteArray("Key") << QByteArray() << true;
    QTest::newRow("dot in value") << QByteArray("Uniqueid: 1234.56") << QByteArray("Uniqueid") << QByteArray("1234.56")
                                  << true;
    QTest::newRow("colons in value") << QByteArray("Time: 10:15:00") << QByteArray("Time") << QByteArray("10:15:00")
                                     << true;
    QTest::newRow("tabs trimmed") << QByteArray("\tKey\t:\tvalue\t") << QByteArray("Key") << QByteArray("value") << true;
    QTest::newRow("empty key") << QByteArray(": value") << QByteArray() << QByteArray("value") << true;
    QTest::newRow("NUL kept") << QByteArray("Key: a\0b", 8) << QByteArray("Key") << QByteArray("a\0b", 3) << true;
    QTest::newRow("no colon") << QByteArray("just text") << QByteArray() << QByteArray() << false;
    QTest::newRow("empty line") << QByteArray("") << QByteArray() << QByteArray() << false;
}

void TestAmiFraming::splitHeader()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(bool, isHeader);
    const auto header = AmiFrameParser::splitHeader(line);
    QCOMPARE(header.has_value(), isHeader);
    if (header) {
        QCOMPARE(header->first.toByteArray(), key);
        QCOMPARE(header->second.toByteArray(), value);
    }
}

void TestAmiFraming::framing_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QByteArray>("leftover");

    QTest::newRow("event")
        << QByteArray("Event: Hangup\r\nChannel: SIP/100-0001\r\nUniqueid: 1234.56\r\nCause: 16\r\n\r\n")
        << QStringList {"E Cause=16|Channel=SIP/100-0001|Event=Hangup|Uniqueid=1234.56"} << QByteArray();
    QTest::newRow("bare LF line ends")
        << QByteArray("Event: Newstate\nState: Up\n\n") << QStringList {"E Event=Newstate|State=Up"} << QByteArray();
    QTest::newRow("carriage return inside a line is dropped")
        << QByteArray("Event: New\rstate\r\n\r\r\n") << QStringList {"E Event=Newstate"} << QByteArray();
    QTest::newRow("two frames in one read, empty lines around")
        << QByteArray("\r\n\r\nResponse: Success\r\nMessage: Authentication accepted\r\n\r\n\r\n\r\n"
                      "Event: FullyBooted\r\nStatus: Fully Booted\r\n\r\n\r\n")
        << QStringList {"R Message=Authentication accepted|Response=Success", "E Event=FullyBooted|Status=Fully Booted"}
        << QByteArray();
    QTest::newRow("error response")
        << QByteArray("Response: Error\r\nActionID: a-1\r\nMessage: Permission denied\r\n\r\n")
        << QStringList {"R ActionID=a-1|Message=Permission denied|Response=Error"} << QByteArray();
    QTest::newRow("lower-case event key is an irregular response")
        << QByteArray("event: Hangup\r\nChannel: SIP/100\r\n\r\n") << QStringList {"R Channel=SIP/100|event=Hangup"}
        << QByteArray();
    QTest::newRow("repeated key: last wins")
        << QByteArray("Event: VarSet\r\nValue: one\r\nValue: two\r\n\r\n") << QStringList {"E Event=VarSet|Value=two"}
        << QByteArray();
    QTest::newRow("header without colon in an event")
        << QByteArray("Event: Odd\r\nno colon here\r\nKey:\r\n\r\n") << QStringList {"E =|Event=Odd|Key="} << QByteArray();
    QTest::newRow("header without colon in a normal response")
        << QByteArray("Response: Success\r\nstray text\r\n\r\n") << QStringList {"R =|Response=Success"} << QByteArray();
    QTest::newRow("command answer with empty lines inside")
        << QByteArray("Response: Follows\r\nPrivilege: Command\r\nEarly: header\r\nName  Type\r\n\r\n"
                      "100   SIP: friend\r\n\r\n--END COMMAND--\r\n\r\nEvent: After\r\n\r\n")
        << QStringList {"R Early=header|Privilege=Command|Response=Follows [Name  Type] [] [100   SIP: friend] []",
                        "E Event=After"}
        << QByteArray();
    QTest::newRow("end marker glued to the last output line")
        << QByteArray("Response: Follows\r\nPrivilege: Command\r\nAsterisk 1.8.32.3 built by root--END COMMAND--\r\n"
                      "\r\nEvent: After\r\n\r\n")
        << QStringList {"R Privilege=Command|Response=Follows [Asterisk 1.8.32.3 built by root]", "E Event=After"}
        << QByteArray();
    QTest::newRow("lower-case follows is a normal response")
        << QByteArray("Response: follows\r\nPrivilege: Command\r\n\r\nsome output\r\n--END COMMAND--\r\n\r\n")
        << QStringList {"R Privilege=Command|Response=follows", "R  [some output] [--END COMMAND--]"}
        << QByteArray();
    QTest::newRow("irregular message with free text")
        << QByteArray("Key: value\r\nsome text\r\nLater: colon line\r\n\r\n")
        << QStringList {"R Key=value [some text] [Later: colon line]"} << QByteArray();
    QTest::newRow("console table answer")
        << QByteArray("ActionID: 7\r\nName/Username    Host     Status\r\n200/200     (Unspecified)  OK (3 ms)\r\n"
                      "Server: pbx\r\n1 iax2 peers [0 online]\r\n\r\n")
        << QStringList {"R ActionID=7 [Name/Username    Host     Status] [200/200     (Unspecified)  OK (3 ms)] "
                        "[Server: pbx] [1 iax2 peers [0 online]]"}
        << QByteArray();
    QTest::newRow("irregular message starting without colon")
        << QByteArray("Asterisk Call Manager/1.1\r\n\r\n") << QStringList {"R  [Asterisk Call Manager/1.1]"}
        << QByteArray();
    QTest::newRow("UTF-8 value")
        << QByteArray("Event: Newchannel\r\nCallerIDName: Jos\xc3\xa9 Mu\xc3\xb1oz\r\n\r\n")
        << QStringList {QStringLiteral("E CallerIDName=Jos\u00e9 Mu\u00f1oz|Event=Newchannel")} << QByteArray();
    QTest::newRow("incomplete message is left over")
        << QByteArray("Event: A\r\n\r\nEvent: B\r\nChannel: x\r\n")
        << QStringList {"E Event=A"} << QByteArray("Event: B\r\nChannel: x\r\n");
    QTest::newRow("partial last line is left over")
        << QByteArray("Event: A\r\n\r\nEvent: B\r\nChan") << QStringList {"E Event=A"}
        << QByteArray("Event: B\r\nChan");
    QTest::newRow("command answer waits for its marker")
        << QByteArray("Response: Follows\r\nline one\r\n\r\n") << QStringList {}
        << QByteArray("Response: Follows\r\nline one\r\n\r\n");
}

void TestAmiFraming::framing()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, expected);
    QFETCH(QByteArray, leftover);

    const AmiFrameParser::Result result = AmiFrameParser::parse(input);
    QCOMPARE(describe(result.frames), expected);
    QCOMPARE(input.mid(result.consumed), leftover);
}

// The caller's loop: keep what was not consumed, append the next read, parse again.
void TestAmiFraming::framingSplitAnywhere()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, expected);
    QFETCH(QByteArray, leftover);

    for (qsizetype cut = 0; cut <= input.size(); ++cut) {
        QByteArray buffer = input.left(cut);
        AmiFrameParser::Result first = AmiFrameParser::parse(buffer);
        buffer.remove(0, first.consumed);
        buffer += input.mid(cut);
        const AmiFrameParser::Result second = AmiFrameParser::parse(buffer);
        const QStringList got = describe(first.frames) + describe(second.frames);
        QVERIFY2(got == expected, qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(got.join(QLatin1String(" / ")))));
        QCOMPARE(buffer.mid(second.consumed), leftover);
    }
}

void TestAmiFraming::readerByteByByte()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, expected);

    AmiReader reader;
    ReaderLog log(&reader);
    for (const char byte : std::as_const(input))
        reader.readData(QByteArray(1, byte));
    QCOMPARE(log.messages, expected);
}

// Reads that end exactly at line ends.
void TestAmiFraming::readerLineByLine()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, expected);

    AmiReader reader;
    ReaderLog log(&reader);
    QList<QByteArray> lines = input.split('\n');
    lines.removeLast(); // no line feed after it: not a line yet
    for (const QByteArray& line : std::as_const(lines))
        reader.readData(line + '\n');
    QCOMPARE(log.messages, expected);
}

void TestAmiFraming::deliveredAtEndingLine()
{
    AmiReader reader;
    QSignalSpy events(&reader, &AmiReader::eventRead);
    QSignalSpy responses(&reader, &AmiReader::responseRead);
    reader.readData("Response: Follows\r\n");
    reader.readData("output\r\n");
    reader.readData("\r\n");
    QCOMPARE(responses.count(), 0);
    reader.readData("--END COMMAND--\r\n");
    QCOMPARE(responses.count(), 1);
    reader.readData("Event: Hangup\r\n");
    QCOMPARE(events.count(), 0);
    reader.readData("\r\n");
    QCOMPARE(events.count(), 1);
    QCOMPARE(events.at(0).at(0).value<AmiEvent>().eventName(), QStringLiteral("Hangup"));
    QCOMPARE(responses.at(0).at(0).value<AmiResponse>().attachment(), QStringList({"output", ""}));
}

void TestAmiFraming::readerMayBeDeletedByReceiver()
{
    auto* reader = new AmiReader;
    int seen = 0;
    connect(reader, &AmiReader::eventRead, this, [&seen, reader] {
        ++seen;
        delete reader;
    });
    reader->readData("Event: A\r\n\r\nEvent: B\r\n\r\n");
    QCOMPARE(seen, 1);
}

void TestAmiFraming::framingStopsAfterMaxFrames_data()
{
    QTest::addColumn<qsizetype>("maxFrames");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QByteArray>("leftover");
    const QByteArray second("Response: Success\r\nMessage: ok\r\n\r\n");
    const QByteArray third("Event: C\r\n\r\n");
    QTest::newRow("none") << qsizetype(0) << QStringList() << "\r\nEvent: A\r\n\r\n" + second + third;
    QTest::newRow("one") << qsizetype(1) << QStringList {"E Event=A"} << second + third;
    QTest::newRow("two") << qsizetype(2) << QStringList {"E Event=A", "R Message=ok|Response=Success"} << third;
    QTest::newRow("as many as there are")
        << qsizetype(3) << QStringList {"E Event=A", "R Message=ok|Response=Success", "E Event=C"} << QByteArray();
    QTest::newRow("no limit") << qsizetype(-1)
                              << QStringList {"E Event=A", "R Message=ok|Response=Success", "E Event=C"}
                              << QByteArray();
}

void TestAmiFraming::framingStopsAfterMaxFrames()
{
    QFETCH(qsizetype, maxFrames);
    QFETCH(QStringList, expected);
    QFETCH(QByteArray, leftover);
    const QByteArray input = "\r\nEvent: A\r\n\r\nResponse: Success\r\nMessage: ok\r\n\r\nEvent: C\r\n\r\n";
    const AmiFrameParser::Result result = AmiFrameParser::parse(input, maxFrames);
    QCOMPARE(describe(result.frames), expected);
    QCOMPARE(input.mid(result.consumed), leftover);
}

void TestAmiFraming::readerHandsOutEveryMessageOfALongRead()
{
    // Far more messages in one read than the reader frames at a time, an
    // answer among them and a message cut at the end of the read.
    QByteArray input;
    QStringList expected;
    for (int i = 0; i < 50; ++i) {
        input += "Event: Newstate\r\nUniqueid: " + QByteArray::number(i) + "\r\n\r\n";
        expected << QStringLiteral("E Event=Newstate|Uniqueid=%1").arg(i);
        if (i == 20) {
            input += "Response: Success\r\nActionID: 7\r\n\r\n";
            expected << QStringLiteral("R ActionID=7|Response=Success");
        }
    }
    AmiReader reader;
    ReaderLog log(&reader);
    reader.readData(input + "Event: Hangup\r\nCha");
    QCOMPARE(log.messages, expected);
    reader.readData("nnel: SIP/100-1\r\n\r\n");
    QCOMPARE(log.messages, expected << QStringLiteral("E Channel=SIP/100-1|Event=Hangup"));

    // A receiver that deletes the reader halfway hears of nothing after it.
    auto* doomed = new AmiReader;
    int seen = 0;
    connect(doomed, &AmiReader::eventRead, this, [&seen, doomed] {
        if (++seen == 30)
            delete doomed;
    });
    doomed->readData(input);
    QCOMPARE(seen, 30);
}

namespace {

// Small limits, so that each case shows its limit with a few bytes.
AmiFrameParser::Limits smallLimits()
{
    AmiFrameParser::Limits limits;
    limits.maxLineBytes = 64;
    limits.maxMessageBytes = 256;
    limits.maxMessageLines = 10;
    return limits;
}

QByteArray lines(int count, const QByteArray& line)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += line;
    return text;
}

} // namespace

void TestAmiFraming::limits_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("overflow");
    QTest::addColumn<qsizetype>("size");

    QTest::newRow("endless line between messages")
        << QByteArray("Event: A\r\n\r\n") + QByteArray(100, 'x') << QStringList{"E Event=A"}
        << int(AmiFrameParser::LineTooLong) << qsizetype(100);
    QTest::newRow("endless line inside a message")
        << QByteArray("Event: A\r\n\r\nEvent: B\r\nValue: ") + QByteArray(100, 'x') << QStringList{"E Event=A"}
        << int(AmiFrameParser::LineTooLong) << qsizetype(107);
    QTest::newRow("long line that did end")
        << QByteArray("Event: C\r\nKey: ") + QByteArray(70, 'x') + "\r\n\r\n" << QStringList{}
        << int(AmiFrameParser::LineTooLong) << qsizetype(76);
    QTest::newRow("line at the limit passes")
        << QByteArray("Event: C\r\nKey: ") + QByteArray(58, 'x') + "\r\n\r\n"
        << QStringList{"E Event=C|Key=" + QString(58, QLatin1Char('x'))} << int(AmiFrameParser::NoOverflow)
        << qsizetype(0);
    QTest::newRow("command answer without its end marker")
        << QByteArray("Response: Follows\r\n") + lines(20, "0123456789abcdef0123456789abcdef0123456789\r\n")
        << QStringList{} << int(AmiFrameParser::MessageTooLarge) << qsizetype(283);
    QTest::newRow("event of too many lines")
        << QByteArray("Event: D\r\n") + lines(12, "a: b\r\n") << QStringList{} << int(AmiFrameParser::TooManyLines)
        << qsizetype(11);
    QTest::newRow("empty lines between messages count for nothing")
        << lines(300, "\r\n") + "Event: E\r\n\r\n" + lines(300, "\n") << QStringList{"E Event=E"}
        << int(AmiFrameParser::NoOverflow) << qsizetype(0);
}

void TestAmiFraming::limits()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, expected);
    QFETCH(int, overflow);
    QFETCH(qsizetype, size);

    const AmiFrameParser::Result result = AmiFrameParser::parse(input, -1, smallLimits(), {});
    QCOMPARE(describe(result.frames), expected);
    QCOMPARE(int(result.overflow), overflow);
    QCOMPARE(result.overflowSize, size);
}

// However the socket cuts the input, the reader rejects it once, after the
// messages before the fault, and reads nothing more.
void TestAmiFraming::readerRejectsPastLimitsInAnyReads()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, expected);
    QFETCH(int, overflow);

    for (const qsizetype readSize : {qsizetype(1), qsizetype(7), qsizetype(64), input.size()}) {
        AmiReader reader;
        reader.setLimits(smallLimits());
        ReaderLog log(&reader);
        QList<int> rejections;
        connect(&reader, &AmiReader::inputRejected, this,
                [&rejections](AmiFrameParser::Overflow kind, qint64) { rejections.append(int(kind)); });
        for (qsizetype pos = 0; pos < input.size(); pos += readSize)
            reader.readData(input.mid(pos, readSize));
        reader.readData("Event: Later\r\n\r\n");
        const QString where = QStringLiteral("reads of %1 bytes").arg(readSize);
        if (overflow == AmiFrameParser::NoOverflow) {
            QVERIFY2(rejections.isEmpty(), qPrintable(where));
            QVERIFY2(log.messages == expected + QStringList{"E Event=Later"}, qPrintable(where));
        } else {
            QVERIFY2(rejections == QList<int>{overflow}, qPrintable(where));
            QVERIFY2(log.messages == expected, qPrintable(where));
            QVERIFY2(reader.hasRejectedInput() && reader.pendingBytes() == 0, qPrintable(where));
        }
    }
}

// Random bytes with NUL characters are framed as irregular responses (no
// limit is near) and never hold up the messages after them.
void TestAmiFraming::binaryNoiseIsFramedAndPassed()
{
    QRandomGenerator random(24);
    QByteArray noise(256 * 1024, Qt::Uninitialized);
    for (char& byte : noise)
        byte = char(random.bounded(256));
    noise.replace('\n', QByteArray(1, '\0')); // no line ends but those below
    for (qsizetype pos = 100; pos < noise.size(); pos += 100 + random.bounded(900))
        noise[pos] = '\n';

    AmiReader reader;
    int events = 0;
    int responses = 0;
    QString last;
    connect(&reader, &AmiReader::eventRead, this, [&](const AmiEvent& event) {
        ++events;
        last = event.eventName();
    });
    connect(&reader, &AmiReader::responseRead, this, [&responses] { ++responses; });
    QSignalSpy rejected(&reader, &AmiReader::inputRejected);
    for (qsizetype pos = 0; pos < noise.size(); pos += 4096)
        reader.readData(noise.mid(pos, 4096));
    reader.readData("\r\n\r\nEvent: After\r\nChannel: SIP/100-1\r\n\r\n");
    QCOMPARE(rejected.count(), 0);
    QCOMPARE(last, QStringLiteral("After"));
    QVERIFY(responses + events >= 1);
    QCOMPARE(reader.pendingBytes(), qsizetype(0));
}

} // namespace tst_amiframing

KESTROVANE_TEST_GUILESS_MAIN(tst_amiframing::TestAmiFraming)
#include "tst_amiframing.moc"
