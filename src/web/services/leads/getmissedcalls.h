#ifndef GETMISSEDCALLS_H
#define GETMISSEDCALLS_H

#include "web/datawebservice.h"

// "getMissedCalls": the calls of the last two hours that still have no lead.
// First the missed and abandoned calls of the campaigns tied to a lead
// source (one element per source of the call's campaign), then the call-me
// calls that ended in congestion and whose channel prefix no other call of
// the window used (the client would otherwise call back a lead that is
// being dialled again). The window runs from the daemon's clock minus
// 7200 s, taken before connecting and bound as an absolute instant, to the
// database's NOW(). Two statements per request, whatever the rows.
class GetMissedCalls : public DataWebService
{
    Q_OBJECT

public:
    GetMissedCalls(const QString& path, QObject* parent);

    QByteArray buildResponse();
    // The statements of one answer, in order; each binds :oneHourBefore.
    static QStringList statements();

    // What the reply shows of a call's texts.
    static QString sourceCallerId(const QString& sourceCallerId);
    static QString callMeSource(const QString& callerId);

protected:
    QByteArray reply(const QDomElement& operation) override;
};

#endif // GETMISSEDCALLS_H
