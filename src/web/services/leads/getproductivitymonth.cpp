#include "getproductivitymonth.h"

#include "web/soapelement.h"

#include <QDomElement>

namespace {

struct MonthCount
{
    QString tag;
    QString statement;
    QString failureLine;
};

QString recycledFlag(bool recycled)
{
    return recycled ? QStringLiteral("t") : QStringLiteral("f");
}

// A complete attempt launched in the period, the first of its recycling pass
// and, outside recycling campaigns, the first of its phone.
QString monthWorkedLeads(const QString& type, bool recycled)
{
    return QStringLiteral(
               "SELECT COUNT(DISTINCT c.id) FROM merovantis_predictivedialer_phonestatus s, "
               "merovantis_predictivedialer_campaigns ca, merovantis_predictivedialer_phonenumbers n, "
               "mv_contacts c, merovantis_lead_data l "
               "WHERE ca.campaignid = s.campaignid AND ca.recycled = '%1' AND s.phoneid = n.phoneid "
               "AND n.contactid = c.id AND c.leadid = l.id AND s.assignedto = :userName "
               "AND s.launchdate BETWEEN :startDate AND :endDate AND l.type = '%2' AND s.status = 'complete' "
               "AND s.sequenceid = (SELECT MIN(s1.sequenceid) FROM merovantis_predictivedialer_phonestatus s1 "
               "WHERE s1.phoneid = s.phoneid AND s1.recsequence = s.recsequence)%3")
        .arg(recycledFlag(recycled), type,
             recycled ? QStringLiteral(" GROUP BY s.recsequence")
                      : QStringLiteral(" AND s.sequenceid = (SELECT MIN(s1.sequenceid) "
                                       "FROM merovantis_predictivedialer_phonestatus s1 "
                                       "WHERE s1.phoneid = s.phoneid)"));
}

QString monthMLeads(bool recycled)
{
    return QStringLiteral(
               "SELECT COUNT(DISTINCT a.answerid) FROM merovantis_flow_answers a, "
               "merovantis_predictivedialer_campaigns cm "
               "WHERE a.campaignid = cm.campaignid AND cm.leadtype = 'M' AND cm.recycled = '%1' "
               "AND a.day BETWEEN :startDate AND :endDate AND a.username = :userName")
        .arg(recycledFlag(recycled));
}

QString leadNetSales(const QString& type, bool recycled)
{
    return QStringLiteral(
               "SELECT COUNT(DISTINCT l.id) FROM merovantis_predictivedialer_phonestatus s, "
               "merovantis_predictivedialer_campaigns ca, merovantis_predictivedialer_phonenumbers n, "
               "mv_contacts c, merovantis_lead_data l, merovantis_flow_answers a, mv_typology_history h "
               "WHERE ca.campaignid = s.campaignid AND ca.recycled = '%1' AND s.phoneid = n.phoneid "
               "AND n.contactid = c.id AND c.leadid = l.id AND s.assignedto = :userName "
               "AND a.netsaledate BETWEEN :startDate AND :endDate AND l.type = '%2' AND s.phoneid = a.phoneid "
               "AND a.grosssale = 't' AND a.netsaledate IS NOT NULL AND s.sequenceid = h.sequenceid "
               "AND s.phoneid = h.phoneid AND h.answerid = a.answerid")
        .arg(recycledFlag(recycled), type);
}

QString mNetSales(bool recycled)
{
    return QStringLiteral(
               "SELECT COUNT(DISTINCT c.id) FROM merovantis_flow_answers a, mv_contacts_contracting cc, "
               "mv_contacts c, merovantis_predictivedialer_campaigns cm "
               "WHERE a.campaignid = cm.campaignid AND cm.leadtype = 'M' AND cm.recycled = '%1' "
               "AND a.contractingid = cc.id AND cc.contactid = c.id "
               "AND a.netsaledate BETWEEN :startDate AND :endDate AND a.username = :userName "
               "AND a.grosssale = 't' AND a.netsaledate IS NOT NULL")
        .arg(recycledFlag(recycled));
}

QList<MonthCount> monthCounts()
{
    const QStringList types = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    QList<MonthCount> counts = {
        {QStringLiteral("eCount"),
         QStringLiteral("SELECT COUNT(DISTINCT a.answerid) FROM merovantis_lead_rel_campaign r, "
                        "merovantis_flow_answers a WHERE a.campaignid = r.campaignid AND r.type = 'E' "
                        "AND a.username = :userName AND a.day BETWEEN :startDate AND :endDate"),
         QStringLiteral(" ERROR: Error getting E Leads count: ")},
    };
    for (const QString& type : types)
        counts.append({type.toLower() + QStringLiteral("Count"), monthWorkedLeads(type, false),
                       QStringLiteral(" ERROR: Error getting %1 Leads count: ").arg(type)});
    counts.append({QStringLiteral("mCount"), monthMLeads(false), QStringLiteral(" ERROR: Error getting M Leads count: ")});
    for (const QString& type : types)
        counts.append({type.toLower() + QStringLiteral("RCount"), monthWorkedLeads(type, true),
                       QStringLiteral(" ERROR: Error getting %1 Rec. Leads count: ").arg(type)});
    counts.append({QStringLiteral("mRCount"), monthMLeads(true),
                   QStringLiteral(" ERROR: Error getting M Rec. Leads count: ")});

    counts.append({QStringLiteral("eCountNetas"),
                   QStringLiteral("SELECT COUNT(DISTINCT a.answerid) FROM merovantis_lead_rel_campaign r, "
                                  "merovantis_flow_answers a WHERE a.campaignid = r.campaignid AND r.type = 'E' "
                                  "AND a.username = :userName AND a.netsaledate BETWEEN :startDate AND :endDate "
                                  "AND a.grosssale = 't'"),
                   QStringLiteral(" ERROR: Error getting E Leads sales count: ")});
    for (const QString& type : types)
        counts.append({type.toLower() + QStringLiteral("CountNetas"), leadNetSales(type, false),
                       QStringLiteral(" ERROR: Error getting %1 Leads sales count: ").arg(type)});
    counts.append({QStringLiteral("mCountNetas"), mNetSales(false),
                   QStringLiteral(" ERROR: Error getting M Leads sales count: ")});
    for (const QString& type : types)
        counts.append({type.toLower() + QStringLiteral("RCountNetas"), leadNetSales(type, true),
                       QStringLiteral(" ERROR: Error getting %1 Rec. Leads sales count: ").arg(type)});
    counts.append({QStringLiteral("mRCountNetas"), mNetSales(true),
                   QStringLiteral(" ERROR: Error getting M Rec. Leads sales count: ")});

    const QString totalSales = QStringLiteral(
        "SELECT COUNT(DISTINCT a.answerid) FROM merovantis_flow_answers a WHERE a.username = :userName "
        "AND a.%1 BETWEEN :startDate AND :endDate AND a.grosssale = 't'");
    counts.append({QStringLiteral("totCountNetas"), totalSales.arg(QStringLiteral("netsaledate")),
                   QStringLiteral(" ERROR: Error getting Total sales count: ")});
    counts.append({QStringLiteral("totCountBrutas"), totalSales.arg(QStringLiteral("grosssaledate")),
                   QStringLiteral(" ERROR: Error getting Total sales count: ")});
    return counts;
}

} // namespace

GetProductivityMonth::GetProductivityMonth(const QString& path, QObject* parent)
    : ProductivityReport(path, parent, QStringLiteral("getProductivityMonth"))
{
}

QStringList GetProductivityMonth::statements()
{
    QStringList all = timeStatements();
    for (const MonthCount& count : monthCounts())
        all.append(count.statement);
    return all;
}

QByteArray GetProductivityMonth::reply(const QDomElement& operation)
{
    const Request request = readRequest(operation, false);
    QByteArray failureReply;
    if (!openDatabase(failureReply, QStringLiteral(" ERROR: Internal error")))
        return failureReply;

    SoapElement report(QStringLiteral("getProductivityMonth"));
    report.appendChild(QStringLiteral("userName"), request.userName);
    appendTimes(report, request);
    static const QList<MonthCount> counts = monthCounts();
    for (const MonthCount& count : counts)
        report.appendChild(count.tag, QString::number(countFigure(count.statement, request, false, count.failureLine)));
    return SoapReply::document({report});
}
