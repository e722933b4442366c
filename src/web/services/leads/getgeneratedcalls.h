#ifndef GETGENERATEDCALLS_H
#define GETGENERATEDCALLS_H

#include "web/datawebservice.h"

// "getGeneratedCalls": the leads of one `tSource` (an absent one is the
// empty text) counted per lead type, one `getGeneratedCalls` element of
// `type` and `count` per type, by type (leads without a type last). Leads set aside as "DUPLICATED" or "ROBINSON"
// are left out. `source` restricts the leads when given; the insertion days
// `iDateRange` to `fDateRange` (whole local days) only when both are given.
// No lead gives a body without children.
//
// Every failure is answered inside a `getGeneratedCalls` element, not as
// ERROR, as its clients read it: a malformed day (before any connection),
// a connection that does not open and a failed statement.
class GetGeneratedCalls : public DataWebService
{
    Q_OBJECT

public:
    GetGeneratedCalls(const QString& path, QObject* parent);

protected:
    bool validate(const QDomElement& operation, WebRequestContext& context) override;
    QByteArray reply(const QDomElement& operation) override;
};

#endif // GETGENERATEDCALLS_H
