#include "getspreadleads.h"

#include "db/dbquery.h"
#include "log/log.h"
#include "web/soapelement.h"

#include <QDomElement>

#include <limits>

namespace {

const QString spreadStartTag = QStringLiteral("fecha_st");
const QString spreadEndTag = QStringLiteral("fecha_ed");

struct SpreadCount
{
    QString tag;
    QString label;
    bool spread;
    bool recycled;
};

// In the reply's order, which is also the order the statements run in.
const QList<SpreadCount> spreadCounts = {
    {QStringLiteral("suma_norep_norec"), QStringLiteral("No Spread and No Recycled Leads"), false, false},
    {QStringLiteral("suma_rep_rec"), QStringLiteral("Spread and Recycled Leads"), true, true},
    {QStringLiteral("suma_rep_norec"), QStringLiteral("Spread and No Recycled Leads"), true, false},
    {QStringLiteral("suma_norep_rec"), QStringLiteral("No Spread and Recycled Leads"), false, true},
};

// Contacts per recycling pass. Not spread is judged on the latest attempt of
// the pass, spread on its first one, within the period. The "R_" family is
// matched as its clients have always counted it: "R" and at least one more
// character.
QString spreadStatement(const SpreadCount& count)
{
    return QStringLiteral(
               "SELECT COUNT(DISTINCT c.id) FROM merovantis_lead_data l "
               "JOIN mv_contacts c ON c.leadid = l.id "
               "JOIN merovantis_predictivedialer_phonenumbers n ON n.contactid = c.id "
               "JOIN merovantis_predictivedialer_phonestatus s ON s.phoneid = n.phoneid "
               "JOIN merovantis_predictivedialer_campaigns cm ON cm.campaignid = s.campaignid "
               "WHERE l.type = :type AND l.source = :source AND cm.recycled = '%1'%2 "
               "AND s.firstincontact = 1 AND s.status != 'canceled' AND s.status NOT LIKE 'R_%' "
               "AND s.sequenceid = (SELECT %3(s1.sequenceid) FROM merovantis_predictivedialer_phonestatus s1 "
               "WHERE s1.phoneid = s.phoneid AND s1.recsequence = s.recsequence) "
               "GROUP BY s.recsequence")
        .arg(count.recycled ? QStringLiteral("t") : QStringLiteral("f"),
             count.spread ? QStringLiteral(" AND s.assignedto IS NOT NULL AND s.assignationdate >= :startDate "
                                           "AND s.assignationdate < :endDate")
                          : QStringLiteral(" AND s.assignedto IS NULL"),
             count.spread ? QStringLiteral("MIN") : QStringLiteral("MAX"));
}

} // namespace

GetSpreadLeads::GetSpreadLeads(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("getSpreadLeads"), Lock::None)
{
}

QStringList GetSpreadLeads::statements()
{
    QStringList texts;
    for (const SpreadCount& count : spreadCounts)
        texts << spreadStatement(count);
    return texts;
}

bool GetSpreadLeads::validate(const QDomElement& operation, WebRequestContext& context)
{
    return checkDates(operation, {spreadStartTag, spreadEndTag}, WebDate::Form::Date, DatePresence::Required, context);
}

QByteArray GetSpreadLeads::reply(const QDomElement& operation)
{
    // An absent type or source is the empty text, not NULL: it counts the
    // leads stored with an empty one.
    const QString type = getArgumentByTagName(operation, QStringLiteral("type"));
    const QString source = getArgumentByTagName(operation, QStringLiteral("source"));
    // Checked in validate(): whole days, up to the midnight after the last.
    const WebDate::DayRange period =
        WebDate::readDayRange(spreadStartTag, getArgumentByTagName(operation, spreadStartTag), spreadEndTag,
                              getArgumentByTagName(operation, spreadEndTag));
    const QString startDate = period.from;
    const QString endDate = period.until;
    if (!connectDB()) {
        logClass(translate("GetSpreadLeads ERROR: Error connecting database"));
        return simpleResponse(operationName(), QStringLiteral("GetSpreadLeads ERROR: Internal error"));
    }

    SoapElement counts(operationName());
    for (const SpreadCount& count : spreadCounts) {
        DbQuery query(currentDatabase(), className());
        query.prepare(spreadStatement(count));
        query.bindValue(QStringLiteral(":type"), type.isNull() ? QStringLiteral("") : type);
        query.bindValue(QStringLiteral(":source"), source.isNull() ? QStringLiteral("") : source);
        if (count.spread) {
            query.bindValue(QStringLiteral(":startDate"), startDate);
            query.bindValue(QStringLiteral(":endDate"), endDate);
        }
        if (!query.run())
            return failure({QStringLiteral(" ERROR: Error getting ") + count.label + QStringLiteral(": "),
                            QStringLiteral(" ERROR: Error ") + count.label},
                           query.lastError());
        qint64 sum = 0;
        bool anyRow = false;
        while (query.next()) {
            anyRow = true;
            sum += query.value(0).toLongLong();
        }
        if (!anyRow)
            logRaw(QStringLiteral(" WARNING: ") + count.label + QStringLiteral(": ")
                   + Log::databaseText(query.lastError().databaseText()));
        counts.appendChild(count.tag, QString::number(static_cast<int>(qMin<qint64>(sum, std::numeric_limits<int>::max()))));
    }
    return SoapReply::document({counts});
}
