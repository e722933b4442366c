#include "getproductivityday.h"

#include "web/soapelement.h"

#include <QDomElement>

namespace {

// One count: its statement without a source and with one, and its log line.
struct DayCount
{
    QString tag;
    QString withoutSource;
    QString withSource;
    QString failureLine;
};

QString workedLeads(const QString& type, bool recycled, bool withSource)
{
    // The first attempt on the phone (within its recycling pass for a
    // recycled campaign) assigned to the agent in the period, and worked.
    QString statement = QStringLiteral(
        "SELECT COUNT(DISTINCT c.id) FROM merovantis_lead_data l, mv_contacts c, "
        "merovantis_predictivedialer_campaigns cm, merovantis_predictivedialer_phonenumbers n, "
        "merovantis_predictivedialer_phonestatus s "
        "WHERE s.assignationdate BETWEEN :startDate AND :endDate AND c.leadid = l.id AND l.type = '%1' "
        "AND s.campaignid = cm.campaignid AND cm.recycled = '%2' AND c.id = n.contactid "
        "AND s.phoneid = n.phoneid AND s.assignedto = :userName AND s.status != 'assigned' "
        "AND s.status != 'unassigned' AND s.status != 'canceled'%3 "
        "AND s.sequenceid = (SELECT MIN(s1.sequenceid) FROM merovantis_predictivedialer_phonestatus s1 "
        "WHERE s1.phoneid = s.phoneid%4)%5")
                            .arg(type, recycled ? QStringLiteral("t") : QStringLiteral("f"),
                                 withSource ? QStringLiteral(" AND l.source = :source") : QString());
    if (recycled)
        return statement.arg(QStringLiteral(" AND s1.recsequence = s.recsequence"),
                             QStringLiteral(" GROUP BY s.recsequence"));
    return statement.arg(QString(), QString());
}

QString mLeads(bool recycled, bool withSource)
{
    return QStringLiteral(
               "SELECT COUNT(DISTINCT a.answerid) FROM merovantis_flow_answers a, "
               "merovantis_predictivedialer_campaigns cm%1 "
               "WHERE a.campaignid = cm.campaignid%2 AND cm.leadtype = 'M' AND cm.recycled = '%3' "
               "AND a.day BETWEEN :startDate AND :endDate AND a.username = :userName")
        .arg(withSource ? QStringLiteral(", merovantis_lead_rel_campaign r") : QString(),
             withSource ? QStringLiteral(" AND cm.campaignid = r.campaignid AND r.source = :source") : QString(),
             recycled ? QStringLiteral("t") : QStringLiteral("f"));
}

QString eLeads(bool withSource)
{
    return QStringLiteral(
               "SELECT COUNT(DISTINCT a.answerid) FROM merovantis_lead_rel_campaign r, merovantis_flow_answers a "
               "WHERE a.campaignid = r.campaignid AND r.type = 'E'%1 AND a.username = :userName "
               "AND a.day BETWEEN :startDate AND :endDate")
        .arg(withSource ? QStringLiteral(" AND r.source = :source") : QString());
}

QList<DayCount> dayCounts()
{
    const QString missed = QStringLiteral(
        "SELECT COUNT(DISTINCT l.id) FROM merovantis_predictivedialer_phonestatus s, "
        "merovantis_predictivedialer_phonenumbers n, mv_contacts c, merovantis_lead_data l "
        "WHERE s.phoneid = n.phoneid AND n.contactid = c.id AND c.leadid = l.id "
        "AND s.status != 'assigned' AND s.status != 'unassigned' AND s.status != 'canceled' "
        "AND s.assignedto = :userName AND s.insertdate BETWEEN :startDate AND :endDate AND l.type = 'LL'");
    QList<DayCount> counts = {
        {QStringLiteral("outgoingCount"),
         QStringLiteral("SELECT COUNT(*) FROM mv_calls c, merovantis_predictivedialer_phonestatus p "
                        "WHERE p.xepid = c.xepid AND c.ringtime BETWEEN :startDate AND :endDate "
                        "AND c.username = :userName"),
         QStringLiteral("SELECT COUNT(*) FROM mv_calls c, merovantis_predictivedialer_phonestatus p, "
                        "merovantis_predictivedialer_phonenumbers n, mv_contacts cc, merovantis_lead_data l "
                        "WHERE p.xepid = c.xepid AND c.ringtime BETWEEN :startDate AND :endDate "
                        "AND c.username = :userName AND p.phoneid = n.phoneid AND cc.id = n.contactid "
                        "AND cc.leadid = l.id AND l.source = :source"),
         QStringLiteral(" ERROR: Error getting Outgoing Calls count: ")},
        {QStringLiteral("missedCount"), missed, missed + QStringLiteral(" AND l.source = :source"),
         QStringLiteral(" ERROR: Error getting Missed Calls count: ")},
        {QStringLiteral("salesCount"),
         QStringLiteral("SELECT COUNT(*) FROM merovantis_flow_answers a WHERE a.username = :userName "
                        "AND a.grosssaledate BETWEEN :startDate AND :endDate AND a.grosssale = 't' "
                        "AND a.status IS NOT NULL"),
         QStringLiteral("SELECT COUNT(DISTINCT a.answerid) FROM merovantis_flow_answers a, "
                        "mv_contacts_contracting cc, merovantis_lead_categories c "
                        "WHERE a.username = :userName AND a.grosssaledate BETWEEN :startDate AND :endDate "
                        "AND a.grosssale = 't' AND a.contractingid = cc.id AND cc.category = c.category "
                        "AND c.client = :source"),
         QStringLiteral(" ERROR: Error getting Sales count: ")},
        {QStringLiteral("eCount"), eLeads(false), eLeads(true),
         QStringLiteral(" ERROR: Error getting E Lead Calls count: ")},
    };
    for (const QString& type : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
        counts.append({type.toLower() + QStringLiteral("Count"), workedLeads(type, false, false),
                       workedLeads(type, false, true),
                       QStringLiteral(" ERROR: Error getting %1 lead Calls count: ").arg(type)});
    counts.append({QStringLiteral("mCount"), mLeads(false, false), mLeads(false, true),
                   QStringLiteral(" ERROR: Error getting M lead Calls count: ")});
    for (const QString& type : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
        counts.append({type.toLower() + QStringLiteral("RCount"), workedLeads(type, true, false),
                       workedLeads(type, true, true),
                       QStringLiteral(" ERROR: Error getting %1 Rec. lead Calls count: ").arg(type)});
    counts.append({QStringLiteral("mRCount"), mLeads(true, false), mLeads(true, true),
                   QStringLiteral(" ERROR: Error getting M Rec. lead Calls count: ")});
    return counts;
}

} // namespace

GetProductivityDay::GetProductivityDay(const QString& path, QObject* parent)
    : ProductivityReport(path, parent, QStringLiteral("getProductivityDay"))
{
}

QStringList GetProductivityDay::statements(bool withSource)
{
    QStringList all = timeStatements();
    for (const DayCount& count : dayCounts())
        all.append(withSource ? count.withSource : count.withoutSource);
    return all;
}

QByteArray GetProductivityDay::reply(const QDomElement& operation)
{
    const Request request = readRequest(operation, true);
    QByteArray failureReply;
    if (!openDatabase(failureReply, QStringLiteral(" ERROR: Internal error")))
        return failureReply;

    SoapElement report(QStringLiteral("getProductivityDay"));
    report.appendChild(QStringLiteral("userName"), request.userName);
    appendTimes(report, request);

    const bool withSource = !request.source.isNull();
    static const QList<DayCount> counts = dayCounts();
    for (const DayCount& count : counts) {
        const int value = countFigure(withSource ? count.withSource : count.withoutSource, request, withSource,
                                      count.failureLine);
        report.appendChild(count.tag, QString::number(value));
    }
    return SoapReply::document({report});
}
