#include "gettimeworking.h"

#include "db/dbrowstream.h"
#include "log/log.h"
#include "web/soapreplywriter.h"
#include "web/weblisting.h"
#include "web/webvalue.h"

namespace {

const QString timeWorkingStartTag = QStringLiteral("startDate");
const QString timeWorkingEndTag = QStringLiteral("endDate");

} // namespace

GetTimeWorking::GetTimeWorking(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("getTimeWorking"), Lock::None, WrongService::Translated)
{
}

bool GetTimeWorking::validate(const QDomElement& operation, WebRequestContext& context)
{
    // The whole text of each element, however the client split it.
    for (const QString& tag : {timeWorkingStartTag, timeWorkingEndTag}) {
        if (!checkDate(tag, getElementTextByTagName(operation, tag), WebDate::Form::ExactDateTime, context))
            return false;
    }
    return true;
}

QByteArray GetTimeWorking::reply(const QDomElement& operation)
{
    const auto bound = [&operation](const QString& tag) {
        return WebDate::read(getElementTextByTagName(operation, tag), WebDate::Form::ExactDateTime).bound;
    };
    return buildResponse(bound(timeWorkingStartTag), bound(timeWorkingEndTag));
}

QByteArray GetTimeWorking::buildResponse(const QString& start, const QString& end)
{
    if (!connectDB()) {
        logRaw(translate(" ERROR: Error connecting database"));
        return classError(translate(" ERROR: Internal error"));
    }

    WebListing listing(currentDatabase(),
                       QStringLiteral("SELECT username,action, date, length FROM merovantis_sessions WHERE username in "
                                      "(select username from mv_user_status where userstatus = 'available') AND "
                                      "date between :startDateTime and :endDateTime order by username, id desc"));
    listing.bindValue(QStringLiteral(":startDateTime"), start);
    listing.bindValue(QStringLiteral(":endDateTime"), end);
    SoapReplyWriter writer = SoapReplyWriter::envelope();
    const WebListing::Outcome outcome = listing.run(
        [this](const QSqlError& error) {
            logRaw(translate(" ERROR: Error getting time working users information: %1")
                       .arg(Log::databaseText(error.databaseText())));
        },
        [&writer](const DbRowStream& row) {
            writer.startElement(QStringLiteral("getTimeWorking"));
            writer.textElement(QStringLiteral("username"), WebValue::text(row.value(0)));
            writer.textElement(QStringLiteral("action"), WebValue::text(row.value(1)));
            writer.textElement(QStringLiteral("date"),
                               row.value(2).toDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")));
            // NULL while the state was never closed: "".
            writer.textElement(QStringLiteral("length"), WebValue::text(row.value(3)));
            writer.endElement();
        });
    switch (outcome) {
    case WebListing::Outcome::Rows:
        return writer.finish();
    case WebListing::Outcome::Empty:
        logRaw(translate(" WARNING: time working users information"));
        return classError(translate(" WARNING: No time working users in these date-time"));
    case WebListing::Outcome::Failed:
        break;
    }
    return classError(QLatin1Char(' ') + translate("ERROR: Error getting time working users information"));
}
