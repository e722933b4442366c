#ifndef GETTIMEWORKING_H
#define GETTIMEWORKING_H

#include "web/datawebservice.h"

// "getTimeWorking": the session rows, between `startDate` and `endDate`
// (both included), of the users who are available now, by user name and
// then newest first, for the front end to add up their working time. Both
// bounds must be exactly "yyyy-MM-dd hh:mm:ss" and a real local date-time;
// anything else is refused before any connection. No row
// answers the warning ERROR.
class GetTimeWorking : public DataWebService
{
    Q_OBJECT

public:
    GetTimeWorking(const QString& path, QObject* parent);

    // `start` and `end` as bound: "yyyy-MM-dd hh:mm:ss".
    QByteArray buildResponse(const QString& start, const QString& end);

protected:
    bool validate(const QDomElement& operation, WebRequestContext& context) override;
    QByteArray reply(const QDomElement& operation) override;
};

#endif // GETTIMEWORKING_H
