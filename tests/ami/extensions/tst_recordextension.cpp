#include "ami/extensions/calltracker/callstatusextension.h"
#include "ami/extensions/recordextension.h"
#include "ami/extensions/usereventextension.h"
#include "ami/extensions/versionextension.h"
#include "model/asteriskstatus.h"
#include "shell/metatypes.h"

#include "support/ami/amicapture.h"
#include "support/ami/extensionharness.h"
#include "support/testmain.h"

#include <QPair>
#include <QSignalSpy>
#include <QTest>

namespace tst_recordextension {

namespace {

// Stands in for the user-event extension where the recording extension
// sends its announcements: it attends no event, notes the announcements and
// sends nothing. Its userEvent() signal is the real extension's.
class FakeUserEventExtension : public UserEventExtension
{
    Q_OBJECT

public:
    using UserEventExtension::UserEventExtension;
    QStringList eventsAttended() const override { return {}; }

    void sendUserEvent(const QString& name, const QStringHash& headers) override
    {
        sent << qMakePair(name, headers);
    }

    QList<QPair<QString, QStringHash>> sent;
};

const QString channelText = QStringLiteral("SIP/100-0000000d");
const QString channelId = QStringLiteral("0~SIP/100-0000000d");
const QString uniqueId = QStringLiteral("1797238081.13");

ChannelInstance recordedChannel(const QString& id = uniqueId)
{
    ChannelInstance channel;
    channel.setServerId(0);
    channel.setChannel(channelText);
    channel.setUniqueId(id);
    return channel;
}

QStringHash parameters(const AmiAction& action)
{
    QStringHash headers = action.allValues();
    headers.remove(QStringLiteral("ActionID"));
    return headers;
}

ChannelInstance stored(const ExtensionHarness& h)
{
    return h.status()->channelInstanceFromId(channelId);
}

} // namespace

class TestRecordExtension : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void startRecord_data();
    void startRecord();
    void startRecordRefused_data();
    void startRecordRefused();
    void stopRecord();
    void confirmation_data();
    void confirmation();
    void nextRecordingGetsTheNextName();
    void hangUpWhileRecording();
    void failures_data();
    void failures();
    void foreignUserEventLeavesTheFlag();
    void replayOfMonitorAndStopMonitor();
};

void TestRecordExtension::initTestCase()
{
    registerMetaTypes();
}

void TestRecordExtension::startRecord_data()
{
    QTest::addColumn<QString>("uniqueId");
    QTest::addColumn<int>("sequence");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("mix"); // -1: the form without mix
    QTest::addColumn<bool>("isStored");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("sentMix");

    QTest::newRow("default name") << uniqueId << 0 << "" << -1 << true << "merovantis-1797238081-13-0" << "1";
    QTest::newRow("default name, third recording")
        << uniqueId << 2 << "" << 1 << true << "merovantis-1797238081-13-2" << "1";
    QTest::newRow("default name, every dot") << "1797238081.13.2" << 0 << "" << 1 << true
                                             << "merovantis-1797238081-13-2-0" << "1";
    QTest::newRow("caller's name, unmixed") << uniqueId << 3 << "testrec" << 0 << true << "testrec" << "0";
    QTest::newRow("caller's name with a dot") << uniqueId << 0 << "sales.2026-12-14" << -1 << true
                                              << "sales.2026-12-14" << "1";
    QTest::newRow("not stored") << uniqueId << 0 << "" << -1 << false << "merovantis-1797238081-13-0" << "1";
}

void TestRecordExtension::startRecord()
{
    QFETCH(QString, uniqueId);
    QFETCH(int, sequence);
    QFETCH(QString, fileName);
    QFETCH(int, mix);
    QFETCH(bool, isStored);
    QFETCH(QString, file);
    QFETCH(QString, sentMix);

    ExtensionHarness h;
    auto* record = h.add<RecordExtension>();
    ChannelInstance channel = recordedChannel(uniqueId);
    channel.setRecordingSequence(sequence);
    if (isStored)
        h.status()->updateChannelInstance(channel);

    if (mix < 0)
        record->startRecord(channel, fileName);
    else
        record->startRecord(channel, fileName, mix);

    QCOMPARE(h.written().size(), 1);
    QCOMPARE(parameters(h.lastAction()), (QStringHash{{"Action", "Monitor"}, {"Channel", channelText}, {"File", file},
                                                      {"Format", "WAV"}, {"Mix", sentMix}}));
    QCOMPARE(h.mainLogEntries(), QStringList{QStringLiteral("Started monitoring on channel '0~SIP/100-0000000d'.")});
    QCOMPARE(h.status()->containsChannelInstanceFromId(channelId), isStored);
    if (isStored) {
        QCOMPARE(stored(h).recordName(), file);
        QVERIFY(!stored(h).isRecording()); // only Asterisk's confirmation sets it
    }
}

void TestRecordExtension::startRecordRefused_data()
{
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("uniqueId");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("log"); // empty: silently ignored

    const QString notPlain = QStringLiteral("Refused to record the channel '0~SIP/100-0000000d' into '%1': the file "
                                            "name must be a plain name, without folders.");
    QTest::newRow("invalid channel") << false << uniqueId << "" << QString();
    QTest::newRow("no unique id") << true << "" << ""
                                  << "Tried to monitor on channel '0~SIP/100-0000000d' but it doesn't have a uniqueid.";
    QTest::newRow("absolute path") << true << uniqueId << "/etc/asterisk/manager"
                                   << notPlain.arg(QStringLiteral("/etc/asterisk/manager"));
    QTest::newRow("parent folder") << true << uniqueId << "../../lib/x" << notPlain.arg(QStringLiteral("../../lib/x"));
    QTest::newRow("sub-folder") << true << uniqueId << "sales/rec1" << notPlain.arg(QStringLiteral("sales/rec1"));
    QTest::newRow("bare ..") << true << uniqueId << ".." << notPlain.arg(QStringLiteral(".."));
    QTest::newRow("double dot inside") << true << uniqueId << "rec..1" << notPlain.arg(QStringLiteral("rec..1"));
    QTest::newRow("hidden file") << true << uniqueId << ".rec1" << notPlain.arg(QStringLiteral(".rec1"));
    QTest::newRow("tab") << true << uniqueId << "rec\t1" << notPlain.arg(QStringLiteral("rec\\x091"));
    QTest::newRow("line break") << true << uniqueId << "rec\n1" << notPlain.arg(QStringLiteral("rec\\n1"));
    QTest::newRow("blank") << true << uniqueId << "sales rec" << notPlain.arg(QStringLiteral("sales rec"));
    QTest::newRow("Asterisk's own separator") << true << uniqueId << "rec,x" << notPlain.arg(QStringLiteral("rec,x"));
}

void TestRecordExtension::startRecordRefused()
{
    QFETCH(bool, valid);
    QFETCH(QString, uniqueId);
    QFETCH(QString, fileName);
    QFETCH(QString, log);

    ExtensionHarness h;
    auto* record = h.add<RecordExtension>();
    QSignalSpy errorSpy(record, &RecordExtension::startRecordError);
    ChannelInstance channel = valid ? recordedChannel(uniqueId) : ChannelInstance();
    channel.setRecordName(QStringLiteral("earlier"));
    if (valid)
        h.status()->updateChannelInstance(channel);

    record->startRecord(channel, fileName, 1);

    QVERIFY(h.written().isEmpty());
    QCOMPARE(h.mainLogEntries(), log.isEmpty() ? QStringList() : QStringList{log});
    QCOMPARE(errorSpy.count(), log.isEmpty() ? 0 : 1);
    if (!log.isEmpty()) {
        QCOMPARE(errorSpy.first().at(0).value<ChannelInstance>().id(), channelId);
        QCOMPARE(errorSpy.first().at(1).toString(), log);
        QCOMPARE(stored(h).recordName(), QStringLiteral("earlier"));
    }
}

void TestRecordExtension::stopRecord()
{
    ExtensionHarness h;
    auto* record = h.add<RecordExtension>();
    record->stopRecord(ChannelInstance());
    QVERIFY(h.written().isEmpty());
    QVERIFY(h.mainLogEntries().isEmpty());

    record->stopRecord(recordedChannel());
    QCOMPARE(h.written().size(), 1);
    QCOMPARE(parameters(h.lastAction()), (QStringHash{{"Action", "StopMonitor"}, {"Channel", channelText}}));
    QCOMPARE(h.mainLogEntries(), QStringList{QStringLiteral("Stopped monitoring on channel '0~SIP/100-0000000d'.")});
}

void TestRecordExtension::confirmation_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("isStored");
    QTest::addColumn<bool>("withUserEvents");
    QTest::addColumn<bool>("recording");     // afterwards
    QTest::addColumn<int>("sequence");       // afterwards
    QTest::addColumn<QString>("signal");     // "started", "stopped" or empty
    QTest::addColumn<QString>("userEvent");  // sent user event, or empty

    QTest::newRow("start confirmed") << "Monitor" << "Started monitoring channel" << true << true << true << 0
                                     << "started" << "Monitor";
    QTest::newRow("stop confirmed") << "StopMonitor" << "Stopped monitoring channel" << true << true << false << 1
                                    << "stopped" << "StopMonitor";
    QTest::newRow("start confirmed, no user-event extension")
        << "Monitor" << "Started monitoring channel" << true << false << true << 0 << "started" << "";
    QTest::newRow("start confirmed, channel gone") << "Monitor" << "Started monitoring channel" << false << true
                                                   << false << 0 << "" << "";
    QTest::newRow("stop confirmed, channel gone") << "StopMonitor" << "Stopped monitoring channel" << false << true
                                                  << false << 0 << "" << "";
    QTest::newRow("other message") << "Monitor" << "Monitoring" << true << true << false << 0 << "" << "";
    QTest::newRow("start message compared case-sensitively")
        << "Monitor" << "started monitoring channel" << true << true << false << 0 << "" << "";
}

void TestRecordExtension::confirmation()
{
    QFETCH(QString, action);
    QFETCH(QString, message);
    QFETCH(bool, isStored);
    QFETCH(bool, withUserEvents);
    QFETCH(bool, recording);
    QFETCH(int, sequence);
    QFETCH(QString, signal);
    QFETCH(QString, userEvent);

    ExtensionHarness h;
    FakeUserEventExtension* userEvents = withUserEvents ? h.add<FakeUserEventExtension>() : nullptr;
    auto* record = h.add<RecordExtension>();
    QSignalSpy startedSpy(record, &RecordExtension::recordStarted);
    QSignalSpy stoppedSpy(record, &RecordExtension::recordStopped);
    ChannelInstance channel = recordedChannel();
    channel.setRecording(action == QLatin1String("StopMonitor"));
    h.status()->updateChannelInstance(channel);

    if (action == QLatin1String("Monitor"))
        record->startRecord(channel, QString());
    else
        record->stopRecord(channel);
    if (!isStored)
        h.status()->removeChannel(channelId);
    QVERIFY(h.answerLast(action, {{"Message", message}}));

    QCOMPARE(startedSpy.count(), signal == QLatin1String("started") ? 1 : 0);
    QCOMPARE(stoppedSpy.count(), signal == QLatin1String("stopped") ? 1 : 0);
    if (!signal.isEmpty()) {
        const auto signalled = (signal == QLatin1String("started") ? startedSpy : stoppedSpy)
                                   .first()
                                   .first()
                                   .value<ChannelInstance>();
        QCOMPARE(signalled.id(), channelId);
        QCOMPARE(signalled.isRecording(), recording);
        QCOMPARE(signalled.recordingSequence(), sequence);
    }
    if (isStored) {
        QCOMPARE(stored(h).isRecording(), recording);
        QCOMPARE(stored(h).recordingSequence(), sequence);
    } else {
        QVERIFY(!h.status()->containsChannelInstanceFromId(channelId));
    }
    if (userEvents) {
        const QList<QPair<QString, QStringHash>> expected =
            userEvent.isEmpty() ? QList<QPair<QString, QStringHash>>()
                                : QList<QPair<QString, QStringHash>>{qMakePair(userEvent, QStringHash{{"MonitoredChannel", channelText}})};
        QCOMPARE(userEvents->sent, expected);
    }
    QVERIFY(h.errors().isEmpty());
}

// The sequence advanced by a stop names the next recording of the channel.
void TestRecordExtension::nextRecordingGetsTheNextName()
{
    ExtensionHarness h;
    auto* record = h.add<RecordExtension>();
    h.status()->updateChannelInstance(recordedChannel());

    record->startRecord(stored(h), QString());
    QVERIFY(h.answerLast(QStringLiteral("Monitor"), {{"Message", "Started monitoring channel"}}));
    record->stopRecord(stored(h));
    QVERIFY(h.answerLast(QStringLiteral("StopMonitor"), {{"Message", "Stopped monitoring channel"}}));
    record->startRecord(stored(h), QString());

    const QList<AmiAction> monitors = h.actions(QStringLiteral("Monitor"));
    QCOMPARE(monitors.size(), 2);
    QCOMPARE(monitors.at(0).value(QStringLiteral("File")), QStringLiteral("merovantis-1797238081-13-0"));
    QCOMPARE(monitors.at(1).value(QStringLiteral("File")), QStringLiteral("merovantis-1797238081-13-1"));
    QCOMPARE(stored(h).recordName(), QStringLiteral("merovantis-1797238081-13-1"));
}

// The call tracker reports the hang-up of a recording channel by name: the
// flag is cleared and the sequence advanced, but nothing is announced.
void TestRecordExtension::hangUpWhileRecording()
{
    ExtensionHarness h;
    auto* userEvents = h.add<FakeUserEventExtension>();
    h.add<CallStatusExtension>();
    auto* record = h.add<RecordExtension>();
    QSignalSpy stoppedSpy(record, &RecordExtension::recordStopped);
    ChannelInstance channel = recordedChannel();
    channel.setRecording(true);
    channel.setRecordName(QStringLiteral("merovantis-1797238081-13-0"));
    h.status()->updateChannelInstance(channel);

    h.event(QStringLiteral("Hangup"), {{"Channel", channelText}, {"Uniqueid", uniqueId}, {"Cause", "16"},
                                       {"Cause-txt", "Normal Clearing"}});

    QCOMPARE(stoppedSpy.count(), 1);
    const auto signalled = stoppedSpy.first().first().value<ChannelInstance>();
    QCOMPARE(signalled.id(), channelId);
    QVERIFY(!signalled.isRecording());
    QCOMPARE(signalled.recordingSequence(), 1);
    QVERIFY(!stored(h).isRecording());
    QCOMPARE(stored(h).recordingSequence(), 1);
    QCOMPARE(stored(h).recordName(), QStringLiteral("merovantis-1797238081-13-0"));
    QVERIFY(userEvents->sent.isEmpty());
    QVERIFY(h.actions(QStringLiteral("StopMonitor")).isEmpty());

    // A channel the store does not hold: nothing to report.
    ChannelInstance unknown;
    unknown.setServerId(0);
    unknown.setChannel(QStringLiteral("SIP/102-00000020"));
    record->notifyRecordStop(unknown);
    QCOMPARE(stoppedSpy.count(), 1);
    QVERIFY(!h.status()->containsChannelInstanceFromId(unknown.id()));
}

void TestRecordExtension::failures_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("start, permission")
        << "Monitor" << "Permission denied" << 1
        << "Permission to start recording the channel '0~SIP/100-0000000d' denied.\n\nPlease set the \"call\" "
           "permission of your user in the manager.conf configuration file if you want to be able to record calls.";
    QTest::newRow("start, unsupported")
        << "Monitor" << "Invalid/unknown command: Monitor" << 2
        << "Couldn't record the channel '0~SIP/100-0000000d' because Asterisk doesn't support it.";
    QTest::newRow("start, no such channel") << "Monitor" << "No such channel" << 4
                                            << "Tried to start recording channel '0~SIP/100-0000000d' but it doesn't "
                                               "exist.";
    QTest::newRow("start, channel does not exist is no missing channel here")
        << "Monitor" << "Channel does not exist" << 0
        << "Error while trying to record channel '0~SIP/100-0000000d': Channel does not exist";
    QTest::newRow("start, other") << "Monitor" << "Could not start monitoring channel" << 0
                                  << "Error while trying to record channel '0~SIP/100-0000000d': Could not start "
                                     "monitoring channel";
    QTest::newRow("stop, permission")
        << "StopMonitor" << "Permission denied" << 1
        << "Permission to stop recording the channel '0~SIP/100-0000000d' denied.\n\nPlease set the \"call\" "
           "permission of your user in the manager.conf configuration file if you want to be able to record calls.";
    QTest::newRow("stop, unsupported")
        << "StopMonitor" << "Invalid/unknown command" << 2
        << "Couldn't stop recording the channel '0~SIP/100-0000000d' because Asterisk doesn't support it.";
    QTest::newRow("stop, no such channel") << "StopMonitor" << "No such channel" << 4
                                           << "Tried to stop recording channel '0~SIP/100-0000000d' but it doesn't "
                                              "exist.";
    QTest::newRow("stop, other") << "StopMonitor" << "Could not stop monitoring channel" << 0
                                 << "Error while trying to stop recording channel '0~SIP/100-0000000d': Could not "
                                    "stop monitoring channel";
}

void TestRecordExtension::failures()
{
    QFETCH(QString, action);
    QFETCH(QString, message);
    QFETCH(int, code);
    QFETCH(QString, text);

    ExtensionHarness h;
    auto* record = h.add<RecordExtension>();
    QSignalSpy startErrorSpy(record, &RecordExtension::startRecordError);
    QSignalSpy stopErrorSpy(record, &RecordExtension::stopRecordError);
    QSignalSpy startedSpy(record, &RecordExtension::recordStarted);
    QSignalSpy stoppedSpy(record, &RecordExtension::recordStopped);
    const bool start = action == QLatin1String("Monitor");
    ChannelInstance channel = recordedChannel();
    channel.setRecording(!start);
    channel.setCallerIdNumber(QStringLiteral("100"));
    h.status()->updateChannelInstance(channel);

    if (start)
        record->startRecord(channel, QStringLiteral("testrec"));
    else
        record->stopRecord(channel);
    QVERIFY(h.refuseLast(action, message));

    QCOMPARE(h.errors().size(), 1);
    QCOMPARE(h.errors().first().errorCode(), code);
    QCOMPARE(h.errors().first().errorDescription(), text);
    QCOMPARE(h.errors().first().extensionName(), QStringLiteral("RecordExtension"));
    QCOMPARE(h.mainLogEntries().last(), text);
    QSignalSpy& errorSpy = start ? startErrorSpy : stopErrorSpy;
    QCOMPARE(startErrorSpy.count() + stopErrorSpy.count(), 1);
    QCOMPARE(errorSpy.count(), 1);
    // The stored instance: the caller id shows it is not a bare rebuild from the name.
    QCOMPARE(errorSpy.first().at(0).value<ChannelInstance>().callerIdNumber(), QStringLiteral("100"));
    QCOMPARE(errorSpy.first().at(1).toString(), text);

    QCOMPARE(stored(h).isRecording(), !start);
    QCOMPARE(stored(h).recordingSequence(), 0);
    QCOMPARE(stored(h).recordName(), start ? QStringLiteral("testrec") : QString());
    QCOMPARE(startedSpy.count() + stoppedSpy.count(), 0);
}

// Another program announcing a recording changes nothing here. The
// extension listens once ready; a listener it cannot attach warns.
void TestRecordExtension::foreignUserEventLeavesTheFlag()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    ExtensionHarness h;
    auto* userEvents = h.add<FakeUserEventExtension>();
    auto* record = h.add<RecordExtension>();
    QSignalSpy startedSpy(record, &RecordExtension::recordStarted);
    QSignalSpy stoppedSpy(record, &RecordExtension::recordStopped);
    h.status()->updateChannelInstance(recordedChannel());
    h.manager()->setReady();

    emit userEvents->userEvent(recordedChannel(), QStringLiteral("Monitor"), {{"MonitoredChannel", channelText}}, false);
    emit userEvents->userEvent(recordedChannel(), QStringLiteral("StopMonitor"), {{"MonitoredChannel", channelText}},
                               false);

    QVERIFY(!stored(h).isRecording());
    QCOMPARE(stored(h).recordingSequence(), 0);
    QCOMPARE(startedSpy.count() + stoppedSpy.count(), 0);
    QVERIFY(h.written().isEmpty());
}

// Scenario g of the Asterisk 11 capture: Monitor on SIP/100-0000000d with the
// file testrec, then StopMonitor, with Asterisk's own answers; the starts and stops are
// announced through the real user-event extension.
void TestRecordExtension::replayOfMonitorAndStopMonitor()
{
    AmiCapture capture;
    QString error;
    QVERIFY2(capture.load(AmiCapture::path(QStringLiteral("asterisk-11.25.3-sip-calls.txt")), &error),
             qPrintable(error));
    QHash<QString, QString> answers; // by the capture's ActionID
    QStringList unsolicited;
    for (const AmiCapture::Message& message : capture.messages()) {
        if (!message.scenario.startsWith(QLatin1String("g:")))
            continue;
        QStringList lines = message.lines;
        const int idLine = lines.indexOf(QRegularExpression(QStringLiteral("^ActionID: .*")));
        if (idLine >= 0) {
            const QString id = lines.at(idLine).mid(10);
            lines[idLine] = QStringLiteral("ActionID: ${ActionID}");
            answers.insert(id, lines.join(QLatin1Char('\n')));
        } else {
            unsolicited << lines.join(QLatin1Char('\n'));
        }
    }
    QVERIFY(answers.contains(QStringLiteral("monitor-g")));
    QVERIFY(answers.contains(QStringLiteral("stopmonitor-g")));

    // The real user-event extension, on the recorded Asterisk's version.
    ExtensionHarness h;
    auto* version = h.add<VersionExtension>();
    h.add<UserEventExtension>();
    auto* record = h.add<RecordExtension>();
    QSignalSpy startedSpy(record, &RecordExtension::recordStarted);
    QSignalSpy stoppedSpy(record, &RecordExtension::recordStopped);
    version->queryAsteriskVersion();
    QVERIFY(h.answerLast(QStringLiteral("CoreSettings"), {{"AsteriskVersion", "11.25.3"}}));
    h.status()->updateChannelInstance(recordedChannel());
    for (const QString& script : unsolicited)
        h.receive(script); // MonitorStart, MonitorStop and the rest are not ours to follow

    record->startRecord(stored(h), QStringLiteral("testrec"), 1);
    h.reply(h.lastAction(QStringLiteral("Monitor")), answers.value(QStringLiteral("monitor-g")));
    QCOMPARE(startedSpy.count(), 1);
    QVERIFY(stored(h).isRecording());
    QCOMPARE(parameters(h.lastAction(QStringLiteral("UserEvent"))),
             (QStringHash{{"Action", "UserEvent"}, {"UserEvent", "Monitor"}, {"MonitoredChannel", channelText}}));

    record->stopRecord(stored(h));
    h.reply(h.lastAction(QStringLiteral("StopMonitor")), answers.value(QStringLiteral("stopmonitor-g")));
    QCOMPARE(stoppedSpy.count(), 1);
    QVERIFY(!stored(h).isRecording());
    QCOMPARE(stored(h).recordingSequence(), 1);
    QCOMPARE(parameters(h.lastAction(QStringLiteral("UserEvent"))),
             (QStringHash{{"Action", "UserEvent"}, {"UserEvent", "StopMonitor"}, {"MonitoredChannel", channelText}}));
    QCOMPARE(h.actions(QStringLiteral("UserEvent")).size(), 2);
    QVERIFY(h.errors().isEmpty());
}

} // namespace tst_recordextension

KESTROVANE_TEST_GUILESS_MAIN(tst_recordextension::TestRecordExtension)
#include "tst_recordextension.moc"
