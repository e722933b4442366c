#ifndef RECORDEXTENSION_H
#define RECORDEXTENSION_H

#include "ami/client/amiextension.h"
#include "ami/client/amiextensionfactory.h"
#include "model/channelinstance.h"
#include "base/qstringhash.h"

#include <QString>

class UserEventExtension;

// Starts and stops Asterisk's recording of a channel ("Monitor" and
// "StopMonitor"), keeps the recording flag, record name and recording
// sequence number of the stored channel instances, and tells the program
// and the agent clients when a recording starts or stops.
//
// Registry name "RecordExtension". Thread: the manager thread. Other threads
// reach startRecord() and stopRecord() by queued calls (ManagerThread); the
// call tracker calls notifyRecordStop() directly when a recording channel
// hangs up or loses its relation.
//
// The recording flag is set only when Asterisk confirms the start ("Started
// monitoring channel") and cleared on the confirmed stop or the tracker's
// notifyRecordStop(); each stop advances the channel's recording sequence,
// which numbers the default file names "merovantis-<uniqueid>-<sequence>".
// The store is changed through its single-mark operations, one entry at a
// time, and no lock is held while a signal is emitted or a user event is
// sent.
//
// Partner: the UserEventExtension, found by class once and called directly
// in this thread (sendUserEvent); its userEvent signal is followed from
// slotReady() on. A confirmed start sends the user event "Monitor", a confirmed stop
// "StopMonitor", each with the header "MonitoredChannel" (the channel's full
// name with instance suffix). Without that extension nothing is announced.
//
// Failures: every refused action is logged to the main log, reported with
// errorHappened() and then startRecordError() ("Monitor") or
// stopRecordError() ("StopMonitor"); a refused action changes nothing on
// the channel.
class RecordExtension : public AmiExtension
{
    Q_OBJECT

public:
    explicit RecordExtension(AmiExtensionManager* manager);

    QString name() const override;
    void actionFailed(const AmiResponse& response) override;
    // The confirmations of "Monitor" and "StopMonitor".
    void attendResponse(const AmiResponse& response) override;

    // Set the recording flag of the stored instance with the channel's id
    // (stop: clear it and advance its recording sequence) and emit
    // recordStarted() or recordStopped() with a copy of it. A channel that
    // is not stored changes nothing and emits nothing. notifyRecordStop() is
    // virtual for the stand-ins of tests, which take the tracker's calls.
    Q_INVOKABLE void notifyRecordStart(const ChannelInstance& channel);
    Q_INVOKABLE virtual void notifyRecordStop(const ChannelInstance& channel);

    // The default file name: "merovantis-" + the unique id with every "."
    // turned into "-" + "-" + the recording sequence.
    static QString defaultFileName(const ChannelInstance& channel);

public slots:
    // Asks Asterisk to record the channel into `fileName` (the default name
    // when empty) in WAV, both directions mixed when `mix` is 1. An invalid
    // channel is ignored; one without unique id, or a file name that is not
    // a plain base name (AmiInputCheck::isPlainBaseName: no folder, no "..",
    // no leading ".", no control character), is refused with a log line and
    // startRecordError().
    void startRecord(const ChannelInstance& channel, const QString& fileName, int mix);
    void startRecord(const ChannelInstance& channel, const QString& fileName);
    // Asks Asterisk to stop recording the channel; an invalid channel is ignored.
    void stopRecord(const ChannelInstance& channel);
    // Connects the user-event extension's userEvent() to notifyRecordEvent().
    void slotReady() override;

signals:
    void startRecordError(const ChannelInstance& channel, const QString& text);
    void stopRecordError(const ChannelInstance& channel, const QString& text);
    // A copy of the stored instance after its flag was set.
    void recordStarted(const ChannelInstance& channel);
    // A copy of the stored instance after its flag was cleared and its
    // sequence advanced.
    void recordStopped(const ChannelInstance& channel);

private slots:
    void notifyRecordEvent(const ChannelInstance& channel, const QString& name, const QStringHash& headers, bool own);

private:
    void sendUserEvent(const QString& name, const ChannelInstance& channel);
    void refuseStart(const ChannelInstance& channel, const QString& text);

    SiblingExtension<UserEventExtension> m_userEvents{this};
};

class RecordExtensionFactory : public AmiExtensionFactoryFor<RecordExtension>
{
};

#endif // RECORDEXTENSION_H
