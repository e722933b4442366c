#include "getmissedcalls.h"

#include "base/clock.h"
#include "db/dbrowstream.h"
#include "web/soapreplywriter.h"
#include "web/weblisting.h"
#include "web/webvalue.h"

namespace {

constexpr qint64 missedCallsWindowSecs = 7200;

const char* const missedCallsStatement =
    "SELECT c.callid, c.sourcecallerid, r.source FROM mv_calls c, merovantis_lead_rel_campaign r"
    " WHERE (c.type = 'Missed' OR c.type = 'Abandoned') AND c.campaignid = r.campaignid"
    " AND c.jointime BETWEEN :oneHourBefore AND NOW()"
    " AND NOT EXISTS (SELECT d.callid FROM merovantis_lead_data d where d.callid=c.callid)";

// The channel prefix is the name up to its first "," (Local channels of
// Asterisk 1.4) or ";" (1.6 and later), matched literally (starts_with): a
// context or device name may hold "_" or "%". A call is kept only when no
// other call of the window rang over a channel of that prefix; counting it
// here keeps the request at two statements. The range on sourcechannel is
// implied by starts_with and lets the pattern index of the column serve
// each prefix.
const char* const congestedCallMeStatement =
    "SELECT c.callid, c.dialednumber, c.callerid, c.sourcechannel FROM mv_calls c"
    " WHERE ((c.type = 'Outgoing') OR (c.type = 'Unknown')) AND lastapplication = 'Congestion'"
    " AND c.ringtime BETWEEN :oneHourBefore AND NOW() AND callerid LIKE '%-c2c-%'"
    " AND NOT EXISTS (SELECT d.callid FROM merovantis_lead_data d where d.callid=c.callid)"
    " AND (SELECT count(*) FROM mv_calls o, (SELECT substring(c.sourcechannel from '^[^,;]*') AS prefix) p"
    " WHERE o.sourcechannel ~>=~ p.prefix AND o.sourcechannel ~<~ (p.prefix || chr(1114111))"
    " AND starts_with(o.sourcechannel, p.prefix) AND o.ringtime BETWEEN :oneHourBefore AND NOW()) <= 1";

} // namespace

GetMissedCalls::GetMissedCalls(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("getMissedCalls"), Lock::None)
{
}

QByteArray GetMissedCalls::reply(const QDomElement&)
{
    return buildResponse();
}

QStringList GetMissedCalls::statements()
{
    return {QLatin1String(missedCallsStatement), QLatin1String(congestedCallMeStatement)};
}

QString GetMissedCalls::sourceCallerId(const QString& sourceCallerId)
{
    return sourceCallerId.section(QLatin1Char('-'), 0, 0);
}

QString GetMissedCalls::callMeSource(const QString& callerId)
{
    // "600999888-c2c-WebY" or "\"600999888-c2c-WebY\" <600999888>".
    return callerId.section(QLatin1Char('-'), 2, 2).section(QLatin1Char('"'), 0, 0);
}

QByteArray GetMissedCalls::buildResponse()
{
    // An absolute instant: the same moment whatever the session's time zone.
    const QString windowStart =
        Clock::currentDateTime().addSecs(-missedCallsWindowSecs).toUTC().toString(Qt::ISODateWithMs);
    QByteArray failed;
    if (!openDatabase(failed))
        return failed;

    SoapReplyWriter writer = SoapReplyWriter::envelope();
    const auto element = [&writer](const QString& callId, const QString& caller, const QString& ddi) {
        writer.startElement(QStringLiteral("getMissedCalls"));
        writer.textElement(QStringLiteral("callId"), callId);
        writer.textElement(QStringLiteral("sourceCallerId"), caller);
        writer.textElement(QStringLiteral("sourceDDI"), ddi);
        writer.endElement();
    };

    WebListing missed(currentDatabase(), QLatin1String(missedCallsStatement));
    missed.bindValue(QStringLiteral(":oneHourBefore"), windowStart);
    QSqlError error;
    const WebListing::Outcome missedOutcome = missed.run(
        [&error](const QSqlError& failure) { error = failure; },
        [&](const DbRowStream& row) {
            element(WebValue::text(row.value(0)), sourceCallerId(WebValue::text(row.value(1))),
                    WebValue::text(row.value(2)));
        });
    if (missedOutcome == WebListing::Outcome::Failed)
        return failure({QStringLiteral(" ERROR: Error getting Missed calls: "),
                        QStringLiteral(" ERROR: Error getting Missed calls id")},
                       error);
    if (missedOutcome == WebListing::Outcome::Empty)
        logRaw(QStringLiteral(": No Missed calls."));

    WebListing congested(currentDatabase(), QLatin1String(congestedCallMeStatement));
    congested.bindValue(QStringLiteral(":oneHourBefore"), windowStart);
    const WebListing::Outcome congestedOutcome = congested.run(
        [&error](const QSqlError& failure) { error = failure; },
        [&](const DbRowStream& row) {
            // The number as stored: a country prefix or leading zeros are
            // what the client must call back.
            element(WebValue::text(row.value(0)), WebValue::text(row.value(1)),
                    callMeSource(WebValue::text(row.value(2))));
        });
    if (congestedOutcome == WebListing::Outcome::Failed)
        return failure({QStringLiteral(" ERROR: Error getting M Missed calls: "),
                        QStringLiteral(" ERROR: Error getting M Missed calls id")},
                       error);
    if (congestedOutcome == WebListing::Outcome::Empty)
        logRaw(QStringLiteral(": No M Missed calls."));
    return writer.finish();
}
