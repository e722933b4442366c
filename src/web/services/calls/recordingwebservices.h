#ifndef RECORDINGWEBSERVICES_H
#define RECORDINGWEBSERVICES_H

#include "web/basewebservice.h"

// "startRecording" and "startRecordingExtension": hands every live channel of
// the device (or, with a `callerId`, every live channel with that caller-id
// number) to the calls monitor for recording, named `fileName` + "_0",
// "_1"... in the order found. The plain key names the device by `channel`
// and keeps the external id "-1"; the extension key by `protocol` (SIP when
// empty) and `extension`, keeps the client's `id`, and answers ERROR "Channel
// not available" when nothing was handed over. `fileName` must be a plain
// base name (or empty). No lock, no database.
class StartRecordingWebService : public BaseWebService
{
    Q_OBJECT

public:
    StartRecordingWebService(const QString& path, QObject* parent);

    QByteArray buildResponse(const QByteArray&, const QByteArray&) const { return okResponse(); }

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;

private:
    // True when at least one recording was handed to the calls monitor.
    bool startRecordingWebServiceAction(const QString& channel, const QString& callerId, const QString& id,
                                        const QString& fileName, int mix);
};

// "endRecording" (a channel text, with or without instance suffix) and
// "endRecordingExtension" (`protocol`, SIP when empty, and `extension`; `id`
// has no effect): asks the manager thread to stop the recording of every live
// instance of that channel that has a caller id. Always OK.
class EndRecordignWebService : public BaseWebService
{
    Q_OBJECT

public:
    EndRecordignWebService(const QString& path, QObject* parent);

    QByteArray buildResponse(const QByteArray&, const QByteArray&) const { return okResponse(); }

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;

private:
    void endRecordingWebServiceAction(const QString& channel);
};

#endif // RECORDINGWEBSERVICES_H
