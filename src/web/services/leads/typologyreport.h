#ifndef TYPOLOGYREPORT_H
#define TYPOLOGYREPORT_H

#include "web/datawebservice.h"

#include <QList>
#include <QPair>

// "typologyReport" (w3k only): the flow answers counted per decision
// typology. The tree is the types (`idpadre` 0), restricted to the
// campaign's workflow for any `campaignid` other than 0, each with all its
// sub-types (never restricted). An answer's `actionid` names its typology:
// "T_<type>" or "T_<type>--<sub-type>". A type counts the answers whose
// action id is "T_<type>" or begins with "T_<type>--"; a sub-type those
// whose action id is exactly "T_<type>--<sub-type>". The counts are
// filtered by `agent` when given, by `campaignid` when above 0, and by the
// answer day when `startDate` is given (up to `endDate`, or today by Clock
// when none is given). A date that is present and not "yyyy-MM-dd" is
// refused before any connection.
//
// Work per request is constant: the types, the sub-types of all types and
// the counts of all typologies are one statement each. A failed sub-type or
// count statement marks every figure it would have given (no sub-types, a
// count of 0) and logs the line of each.
class TypologyReport : public DataWebService
{
    Q_OBJECT

public:
    TypologyReport(const QString& path, QObject* parent);

    // The three statements of a request, in the order they run, for these
    // filters (no day filter for a null `startDate`); ":campaignid",
    // ":parents" (the type ids as an array text, "{5,7}"), ":username",
    // ":startDate" and ":endDate" as bound.
    static QStringList statements(int campaignId, const QString& agent, const QString& startDate,
                                  const QString& endDate);

protected:
    bool validate(const QDomElement& operation, WebRequestContext& context) override;
    QByteArray reply(const QDomElement& operation) override;

private:
    struct Typology
    {
        QString name;
        int id = 0;
    };

    QList<Typology> types(int campaignId);
};

#endif // TYPOLOGYREPORT_H
