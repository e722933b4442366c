#ifndef GETPENDINGLEADS_H
#define GETPENDINGLEADS_H

#include "web/datawebservice.h"

// "getPendingLeads": the registered leads of merovantis_lead_data, each as
// an element "getPendingLeads" with sixteen children, its phone and mobile
// number taken from merovantis_lead_phones in the same statement, in the
// database's order.
//
// forceAll chooses the processing state (absent: the pending leads;
// otherwise never the ones set aside as duplicates or do-not-call numbers,
// "0" only unprocessed, "2" only processed); iDateRange and fDateRange,
// both given, a period of whole days (WebDate::DayRange), and seven exact
// text filters narrow it.
//
// Unlike the other listings it answers the empty result and its failures
// with one "getPendingLeads" element holding the message, and its log lines
// are translated texts that begin with the class name, without the path.
// Read-only: no lock, requests are served in parallel; the rows are
// streamed.
class GetPendingLeads : public DataWebService
{
    Q_OBJECT

public:
    // The request's arguments; a null text is an argument not given.
    struct Arguments
    {
        QString type;
        QString name;
        QString surname;
        QString eMail;
        QString source;
        QString subSource;
        QString tSource;
        QString forceAll;
        QString iDateRange;
        QString fDateRange;
    };

    GetPendingLeads(const QString& path, QObject* parent);

    QByteArray buildResponse(const Arguments& arguments);

protected:
    QByteArray reply(const QDomElement& operation) override;
};

#endif // GETPENDINGLEADS_H
