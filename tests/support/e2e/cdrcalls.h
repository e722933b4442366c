#ifndef CDRCALLS_H
#define CDRCALLS_H

// Whole calls of the simulated PBX's phones for the call-record fault runs
// (the end-to-end test and the benchmark): the AMI events of one call and the
// row it gets in mv_calls in quiet times.

#include "cdr/cdrwritebacklog.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariantList>

namespace CdrCalls {

// The statements that give the calls their user: bob, logged in at the
// phone 100.
inline QString loggedInUser()
{
    return QStringLiteral("INSERT INTO merovantis_users (username, password) VALUES ('bob', 'pw');\n"
                          "INSERT INTO mv_user_status (username, context, extension, userstatus, loginstatus) VALUES "
                          "('bob', 'from-internal', '100', 'available', 'login')");
}

inline int callerOf(int call)
{
    return 100 + call % 3;
}

inline int calleeOf(int call)
{
    return 100 + (call + 1) % 3;
}

inline QString uniqueIdOf(int call, int leg)
{
    return QStringLiteral("1800000000.%1").arg(2 * call + leg);
}

// One whole call between two of the simulated PBX's phones, as Asterisk
// reports it: both legs, the dialplan step, the bridge, the hang-ups (cause
// 16) and the Cdr.
inline QByteArray callEvents(int call)
{
    QByteArray text =
        "Event: Newchannel\nPrivilege: call,all\nChannel: SIP/%A%-%C%\nChannelState: 0\nChannelStateDesc: Down\n"
        "CallerIDNum: %A%\nCallerIDName: Phone %A%\nAccountCode: \nExten: %B%\nContext: from-internal\n"
        "Uniqueid: %UA%\n\n"
        "Event: Newexten\nPrivilege: dialplan,all\nChannel: SIP/%A%-%C%\nContext: from-internal\nExtension: %B%\n"
        "Priority: 1\nApplication: Dial\nAppData: SIP/%B%,20\nUniqueid: %UA%\n\n"
        "Event: Newchannel\nPrivilege: call,all\nChannel: SIP/%B%-%D%\nChannelState: 0\nChannelStateDesc: Down\n"
        "CallerIDNum: %B%\nCallerIDName: Phone %B%\nAccountCode: \nExten: \nContext: from-internal\n"
        "Uniqueid: %UB%\n\n"
        "Event: Dial\nPrivilege: call,all\nSubEvent: Begin\nChannel: SIP/%A%-%C%\nDestination: SIP/%B%-%D%\n"
        "CallerIDNum: %A%\nCallerIDName: Phone %A%\nConnectedLineNum: <unknown>\nConnectedLineName: <unknown>\n"
        "UniqueID: %UA%\nDestUniqueID: %UB%\nDialstring: %B%\n\n"
        "Event: Newstate\nPrivilege: call,all\nChannel: SIP/%B%-%D%\nChannelState: 6\nChannelStateDesc: Up\n"
        "CallerIDNum: %B%\nCallerIDName: Phone %B%\nConnectedLineNum: %A%\nConnectedLineName: Phone %A%\n"
        "Uniqueid: %UB%\n\n"
        "Event: Newstate\nPrivilege: call,all\nChannel: SIP/%A%-%C%\nChannelState: 6\nChannelStateDesc: Up\n"
        "CallerIDNum: %A%\nCallerIDName: Phone %A%\nConnectedLineNum: %B%\nConnectedLineName: Phone %B%\n"
        "Uniqueid: %UA%\n\n"
        "Event: Bridge\nPrivilege: call,all\nBridgestate: Link\nBridgetype: core\nChannel1: SIP/%A%-%C%\n"
        "Channel2: SIP/%B%-%D%\nUniqueid1: %UA%\nUniqueid2: %UB%\nCallerID1: %A%\nCallerID2: %B%\n\n"
        "Event: Hangup\nPrivilege: call,all\nChannel: SIP/%B%-%D%\nUniqueid: %UB%\nCallerIDNum: %B%\n"
        "CallerIDName: Phone %B%\nAccountCode: \nCause: 16\nCause-txt: Normal Clearing\n\n"
        "Event: Hangup\nPrivilege: call,all\nChannel: SIP/%A%-%C%\nUniqueid: %UA%\nCallerIDNum: %A%\n"
        "CallerIDName: Phone %A%\nAccountCode: \nCause: 16\nCause-txt: Normal Clearing\n\n"
        "Event: Cdr\nPrivilege: cdr,all\nAccountCode: \nSource: %A%\nDestination: %B%\n"
        "DestinationContext: from-internal\nCallerID: \"Phone %A%\" <%A%>\nChannel: SIP/%A%-%C%\n"
        "DestinationChannel: SIP/%B%-%D%\nLastApplication: Dial\nLastData: SIP/%B%,20\n"
        "StartTime: 2026-03-05 10:00:00\nAnswerTime: 2026-03-05 10:00:02\nEndTime: 2026-03-05 10:00:30\n"
        "Duration: 30\nBillableSeconds: 28\nDisposition: ANSWERED\nAMAFlags: DOCUMENTATION\nUniqueID: %UA%\n"
        "UserField: \n\n";
    text.replace("%A%", QByteArray::number(callerOf(call)));
    text.replace("%B%", QByteArray::number(calleeOf(call)));
    text.replace("%C%", QByteArray::number(2 * call, 16).rightJustified(8, '0'));
    text.replace("%D%", QByteArray::number(2 * call + 1, 16).rightJustified(8, '0'));
    text.replace("%UA%", uniqueIdOf(call, 0).toLatin1());
    text.replace("%UB%", uniqueIdOf(call, 1).toLatin1());
    return text;
}

// Asterisk 11's order: the Cdr before the Hangups, whose cause then reaches a
// record that waits, is in flight or is stored.
inline QByteArray cdrFirstEvents(int call)
{
    const QByteArray events = callEvents(call);
    const qsizetype hangups = events.indexOf("Event: Hangup\n");
    const qsizetype cdr = events.indexOf("Event: Cdr\n");
    return events.left(hangups) + events.mid(cdr) + events.mid(hangups, cdr - hangups);
}

// The row a call gets in quiet times: unique id, type, user (bob works at
// 100), disposition (cause 16 is normal clearing, 3), destination unique id,
// destination context, dialled number, campaign, queue, join time, answer
// time.
inline QVariantList quietRow(int call)
{
    return {uniqueIdOf(call, 0),
            QStringLiteral("Internal"),
            callerOf(call) == 100 ? QStringLiteral("bob") : QStringLiteral("-"),
            QStringLiteral("3"),
            uniqueIdOf(call, 1),
            QStringLiteral("from-internal"),
            QString::number(calleeOf(call)),
            0,
            QStringLiteral("-"),
            true,
            QStringLiteral("2026-03-05 10:00:02")};
}

inline const QString storedRows = QStringLiteral(
    "SELECT sourceuniqueid, type, COALESCE(username, '-'), disposition, COALESCE(destinationuniqueid, '-'), "
    "COALESCE(destinationcontext, '-'), COALESCE(dialednumber, '-'), campaignid, COALESCE(queue, '-'), "
    "jointime IS NULL, to_char(answertime, 'YYYY-MM-DD HH24:MI:SS') FROM mv_calls ORDER BY callid");

// A call as the spool of an earlier run holds it: classified, with the row
// it gets in quiet times, numbered `sequence`.
inline CdrPendingCall spooledCall(int call, qint64 sequence)
{
    CdrPendingCall pending;
    CdrRecorderRow& row = pending.row;
    const QString caller = QString::number(callerOf(call));
    const QString callee = QString::number(calleeOf(call));
    row.setUniqueId(uniqueIdOf(call, 0));
    row.setChannel(QStringLiteral("SIP/%1-%2").arg(caller).arg(2 * call, 8, 16, QLatin1Char('0')));
    row.setDestinationChannel(QStringLiteral("SIP/%1-%2").arg(callee).arg(2 * call + 1, 8, 16, QLatin1Char('0')));
    row.setSource(caller);
    row.setDestination(callee);
    row.setDestinationContext(QStringLiteral("from-internal"));
    row.setDestinationContextReal(QStringLiteral("from-internal"));
    row.setDestinationUniqueId(uniqueIdOf(call, 1));
    row.setDialedNumber(callee);
    row.setCallerId(QStringLiteral("\"Phone %1\" <%1>").arg(caller));
    row.setLastApplication(QStringLiteral("Dial"));
    row.setLastData(QStringLiteral("SIP/%1,20").arg(callee));
    row.setStartTime(QDateTime(QDate(2026, 3, 5), QTime(10, 0, 0)));
    row.setAnswerTime(QDateTime(QDate(2026, 3, 5), QTime(10, 0, 2)));
    row.setEndTime(QDateTime(QDate(2026, 3, 5), QTime(10, 0, 30)));
    row.setDuration(30);
    row.setBillableSeconds(28);
    row.setDisposition(QStringLiteral("3"));
    row.setAMAFlags(QStringLiteral("DOCUMENTATION"));
    row.setType(QStringLiteral("Internal"));
    row.setAccountCode(callerOf(call) == 100 ? QStringLiteral("bob") : QString());
    row.setUserField(QString(QLatin1String("")));
    row.setXepId(QString(QLatin1String("")));
    row.setCampaignId(0);
    pending.queuedAt = row.endTime();
    pending.sequence = sequence;
    return pending;
}

} // namespace CdrCalls

#endif // CDRCALLS_H
