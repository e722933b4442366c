#ifndef GETDEALERSHOWFLOWS_H
#define GETDEALERSHOWFLOWS_H

#include "web/datawebservice.h"

// "getDealerShowFlows": the show-flow answers that carry a gross sale, each
// joined to its workflow, its agent, its contracting record, that record's
// category row (once per matching row) and contact, and the phone row of
// its phone id when there is one; per row an element "getDealerShowFlows"
// with thirteen children, the rows being the Body's children.
//
// Filters: a period of whole days on the gross-sale date (date_s and
// date_e both given, WebDate::DayRange), the agent, the contact and the
// record by equality, four "contains" patterns (document, phone, name,
// surname; "%" and "_" in a value keep their pattern meaning), and the
// categories named in status, separated by "$" (absent: only answers whose
// own status is set). orderBy picks one of eight columns by reply element
// name and order its direction ("asc", "ASC", "desc", "DESC"; anything
// else is ascending).
//
// Errors are ERROR elements holding the class name and a text; log lines
// are the path followed by an untranslated text. Read-only: no lock,
// requests are served in parallel; the rows are streamed.
class GetDealerShowFlows : public DataWebService
{
    Q_OBJECT

public:
    // The request's arguments; a null text is an argument not given.
    struct Arguments
    {
        QString status;
        QString agent;
        QString dateStart;
        QString dateEnd;
        QString contactId;
        QString contractingId;
        QString document;
        QString phone;
        QString name;
        QString surname;
        QString orderBy;
        QString order;
    };

    GetDealerShowFlows(const QString& path, QObject* parent);

    QByteArray buildResponse(const Arguments& arguments);

protected:
    QByteArray reply(const QDomElement& operation) override;
};

#endif // GETDEALERSHOWFLOWS_H
