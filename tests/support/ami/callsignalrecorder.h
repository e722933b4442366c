#ifndef CALLSIGNALRECORDER_H
#define CALLSIGNALRECORDER_H

#include "model/channel.h"
#include "model/channelinstance.h"

#include <QObject>
#include <QString>
#include <QStringList>

class AsteriskStatus;
class CallStatusExtension;
class ExtensionHarness;

// Test support for the call tracker: writes its signals, and the store's
// channels and relations, as short lines that a test compares with the
// lines it expects, and plays event scripts written one event per line.
//
// A channel instance is written as its channel text with instance part and
// its caller id number in brackets ("SIP/101-00000001[101]"); an instance
// without channel (the caller of an announcement) as the brackets alone
// ("[612]"). Signal lines are the signal's name and its arguments:
//     receivingIncomingCall [612] SIP/100-00000002[100]
//     hungUp SIP/100-00000002[100] 3
//     updateCdrHangUpCause 1700000000.2 4
//
// Script lines, played by play():
//     Event|Header=value|Header=value   an event (the first "=" splits)
//     +<seconds>                        the pinned clock moves forward
//     ~                                 waits until the pending delayed
//                                       unlinks have fired (give them a
//                                       short delay: UnlinkManager::setDelay)
class CallSignalRecorder : public QObject
{
    Q_OBJECT

public:
    explicit CallSignalRecorder(CallStatusExtension* tracker, QObject* parent = nullptr);

    QStringList lines() const { return m_lines; }
    void clear() { m_lines.clear(); }

    static QString text(const ChannelInstance& channel);
    // Every stored channel ("SIP/100-1 Up r2", relation -1 written "-"),
    // then every relation ("relation 2 Linked SIP/100-1 > SIP/101-2", several
    // destinations comma-separated), each group sorted.
    static QStringList storeLines(AsteriskStatus* status);
    // Plays the script into the harness's extensions; false (with a test
    // warning) when a "~" finds unlinks that do not fire.
    static bool play(ExtensionHarness& harness, CallStatusExtension* tracker, const QStringList& script);

private:
    void add(const QString& line) { m_lines.append(line); }

    QStringList m_lines;
};

#endif // CALLSIGNALRECORDER_H
