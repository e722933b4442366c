#ifndef STARTPLAYBACK_H
#define STARTPLAYBACK_H

#include "web/basewebservice.h"

// "startPlayback": plays `audioFile` (a plain base name) to both legs of the
// device's live call: the last live instance of `protocol`/`extension` found
// and the other leg of its relation. ERROR "Invalid audio file" before any
// lookup, ERROR "Invalid channel" when the device has no live instance. No
// lock, no database.
class StartPlayback : public BaseWebService
{
    Q_OBJECT

public:
    StartPlayback(const QString& path, QObject* parent);

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;
};

// "stopPlayback": hangs up the playback channel of `extension` (the Local
// channel <extension>@playback that a start placed) and then the other leg
// of its relation. OK whatever was found.
class StopPlayback : public BaseWebService
{
    Q_OBJECT

public:
    StopPlayback(const QString& path, QObject* parent);

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;
};

#endif // STARTPLAYBACK_H
