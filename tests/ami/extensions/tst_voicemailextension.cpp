#include "ami/extensions/voicemailextension.h"
#include "model/asteriskstatus.h"

#include "support/ami/extensionharness.h"
#include "support/ami/storefixture.h"
#include "support/testmain.h"

#include <QSignalSpy>
#include <QTest>

namespace tst_voicemailextension {

namespace {

typedef ExtensionHarness::Headers Headers;

const QString mailboxCount = QStringLiteral("MailboxCount");

// The devices of every test and their voicemail boxes: 100 shared by a SIP
// and an IAX2 device and 102, 101's box stored with its context, 103 none.
void storePeers(ExtensionHarness& h)
{
    StoreFixture store(h.status());
    const QList<QPair<QString, QString>> boxes{{"SIP/100", "100"},         {"IAX2/100", "100"},
                                               {"SIP/101", "101@default"}, {"SIP/102", "100"},
                                               {"SIP/103", ""},            {"SIP/104", ""}};
    for (const auto& [channel, box] : boxes) {
        Peer peer = store.peer(channel);
        peer.setVoiceMailBox(box);
        h.status()->updatePeer(peer);
    }
}

// "id new old" per report, in the order emitted.
QStringList reports(const QSignalSpy& spy)
{
    QStringList result;
    for (const QList<QVariant>& arguments : spy) {
        result << QStringLiteral("%1 %2 %3")
                      .arg(arguments.at(0).value<Peer>().id())
                      .arg(arguments.at(1).toInt())
                      .arg(arguments.at(2).toInt());
    }
    return result;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

class TestVoiceMailExtension : public QObject
{
    Q_OBJECT

private slots:
    void noticeWithCounts_data();
    void noticeWithCounts();
    void noticeWithoutCounts_data();
    void noticeWithoutCounts();
    void countAnswer_data();
    void countAnswer();
    void peerWithoutMailbox();
    void refusedCount();
};

void TestVoiceMailExtension::noticeWithCounts_data()
{
    QTest::addColumn<Headers>("notice");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("box with context") << Headers{{"Mailbox", "100@default"}, {"Waiting", "1"}, {"New", "2"}, {"Old", "5"}}
                                      << QStringList{"0~IAX2/100 2 5", "0~SIP/100 2 5", "0~SIP/102 2 5"};
    QTest::newRow("box without context") << Headers{{"Mailbox", "100"}, {"New", "0"}, {"Old", "1"}}
                                         << QStringList{"0~IAX2/100 0 1", "0~SIP/100 0 1", "0~SIP/102 0 1"};
    QTest::newRow("counts that are no numbers") << Headers{{"Mailbox", "100@default"}, {"New", "two"}, {"Old", ""}}
                                                << QStringList{"0~IAX2/100 0 0", "0~SIP/100 0 0", "0~SIP/102 0 0"};
    QTest::newRow("a box stored with its context is not matched")
        << Headers{{"Mailbox", "101@default"}, {"New", "1"}, {"Old", "0"}} << QStringList();
    QTest::newRow("a box nobody has") << Headers{{"Mailbox", "999@default"}, {"New", "1"}, {"Old", "0"}}
                                      << QStringList();
    QTest::newRow("no box: the devices without one")
        << Headers{{"New", "3"}, {"Old", "4"}} << QStringList{"0~SIP/103 3 4", "0~SIP/104 3 4"};
}

void TestVoiceMailExtension::noticeWithCounts()
{
    QFETCH(Headers, notice);
    QFETCH(QStringList, expected);

    ExtensionHarness h;
    storePeers(h);
    auto* voiceMail = h.add<VoiceMailExtension>();
    QCOMPARE(voiceMail->name(), QStringLiteral("VoiceMailExtension"));
    QSignalSpy status(voiceMail, &VoiceMailExtension::voiceMailStatus);
    h.event(QStringLiteral("MessageWaiting"), notice);

    QCOMPARE(sorted(reports(status)), expected);
    QVERIFY(h.written().isEmpty());
    QVERIFY(h.mainLogEntries().isEmpty());
}

void TestVoiceMailExtension::noticeWithoutCounts_data()
{
    QTest::addColumn<Headers>("notice");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QStringList>("logEntries");

    QTest::newRow("a shared box: one question")
        << Headers{{"Mailbox", "100@default"}, {"Waiting", "1"}} << "100"
        << QStringList{"Checking the mail box for new messages: 100"};
    QTest::newRow("a box nobody has") << Headers{{"Mailbox", "999@default"}, {"Waiting", "1"}} << "" << QStringList();
    QTest::newRow("an empty box: nothing to ask")
        << Headers{{"Mailbox", ""}, {"Waiting", "0"}} << ""
        << QStringList{"Tried to get the message count for the mailbox of the peer '0~SIP/103' but it doesn't have any "
                       "mailbox."};
}

void TestVoiceMailExtension::noticeWithoutCounts()
{
    QFETCH(Headers, notice);
    QFETCH(QString, asked);
    QFETCH(QStringList, logEntries);

    ExtensionHarness h;
    storePeers(h);
    auto* voiceMail = h.add<VoiceMailExtension>();
    QSignalSpy status(voiceMail, &VoiceMailExtension::voiceMailStatus);
    h.event(QStringLiteral("MessageWaiting"), notice);

    QVERIFY(status.isEmpty());
    QCOMPARE(h.mainLogEntries(), logEntries);
    if (asked.isEmpty()) {
        QVERIFY(h.written().isEmpty());
        return;
    }
    QCOMPARE(h.written().size(), 1);
    QCOMPARE(h.wireText(), QStringLiteral("Action: MailboxCount\r\nMailbox: %1\r\nActionID: Merovantis-1\r\n\r\n").arg(asked));

    // Asterisk 11's answer reports the counts for every device with the box.
    QVERIFY(h.replyToLast(mailboxCount, QStringLiteral("Response: Success\nMessage: Mailbox Message Count\n"
                                                       "Mailbox: 100@default\nUrgMessages: 0\nNewMessages: 1\n"
                                                       "OldMessages: 3\n")));
    QCOMPARE(sorted(reports(status)), QStringList({"0~IAX2/100 1 3", "0~SIP/100 1 3", "0~SIP/102 1 3"}));
}

void TestVoiceMailExtension::countAnswer_data()
{
    QTest::addColumn<Headers>("answer");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("a box stored with its context is not matched")
        << Headers{{"Message", "Mailbox Message Count"}, {"Mailbox", "101@default"}, {"NewMessages", "7"},
                   {"OldMessages", "x"}}
        << QStringList();
    QTest::newRow("box matched whole")
        << Headers{{"Message", "Mailbox Message Count"}, {"Mailbox", "100"}, {"NewMessages", "7"}, {"OldMessages", "8"}}
        << QStringList{"0~IAX2/100 7 8", "0~SIP/100 7 8", "0~SIP/102 7 8"};
    QTest::newRow("counts that are no numbers")
        << Headers{{"Message", "Mailbox Message Count"}, {"Mailbox", "100@x"}, {"NewMessages", ""}}
        << QStringList{"0~IAX2/100 0 0", "0~SIP/100 0 0", "0~SIP/102 0 0"};
    QTest::newRow("another answer") << Headers{{"Message", "Mailbox Status"}, {"Mailbox", "100"}, {"Waiting", "1"}}
                                    << QStringList();
    QTest::newRow("message in another case")
        << Headers{{"Message", "mailbox message count"}, {"Mailbox", "100"}, {"NewMessages", "1"}} << QStringList();
}

void TestVoiceMailExtension::countAnswer()
{
    QFETCH(Headers, answer);
    QFETCH(QStringList, expected);

    ExtensionHarness h;
    storePeers(h);
    auto* voiceMail = h.add<VoiceMailExtension>();
    QSignalSpy status(voiceMail, &VoiceMailExtension::voiceMailStatus);
    voiceMail->checkVoiceMailBox(h.status()->peerFromId(QStringLiteral("0~SIP/101")));
    QCOMPARE(h.lastAction(mailboxCount).value(QStringLiteral("Mailbox")), QStringLiteral("101@default"));
    QVERIFY(h.answerLast(mailboxCount, answer));
    QCOMPARE(sorted(reports(status)), expected);
}

void TestVoiceMailExtension::peerWithoutMailbox()
{
    ExtensionHarness h;
    storePeers(h);
    auto* voiceMail = h.add<VoiceMailExtension>();
    voiceMail->checkVoiceMailBox(h.status()->peerFromId(QStringLiteral("0~SIP/104")));
    QVERIFY(h.written().isEmpty());
    QCOMPARE(h.mainLogEntries(), QStringList{"Tried to get the message count for the mailbox of the peer '0~SIP/104' "
                                             "but it doesn't have any mailbox."});
}

void TestVoiceMailExtension::refusedCount()
{
    ExtensionHarness h;
    storePeers(h);
    auto* voiceMail = h.add<VoiceMailExtension>();
    QSignalSpy status(voiceMail, &VoiceMailExtension::voiceMailStatus);
    QSignalSpy errors(voiceMail, &AmiExtension::errorHappened);
    voiceMail->checkVoiceMailBox(h.status()->peerFromId(QStringLiteral("0~SIP/101")));
    QVERIFY(h.refuseLast(mailboxCount, QStringLiteral("Permission denied")));

    const QString text = QStringLiteral("Error while trying to check the mailbox '101@default': Permission denied");
    QCOMPARE(errors.size(), 1);
    const AmiError error = errors.first().first().value<AmiError>();
    QCOMPARE(error.errorCode(), int(AmiError::UnknownError));
    QCOMPARE(error.errorDescription(), text);
    QCOMPARE(error.extensionName(), QStringLiteral("VoiceMailExtension"));
    QCOMPARE(h.mainLogEntries().last(), text);
    QVERIFY(status.isEmpty());
}

} // namespace tst_voicemailextension

KESTROVANE_TEST_GUILESS_MAIN(tst_voicemailextension::TestVoiceMailExtension)
#include "tst_voicemailextension.moc"
