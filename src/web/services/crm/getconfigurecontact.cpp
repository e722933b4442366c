#include "getconfigurecontact.h"

#include "log/log.h"
#include "web/soapreplywriter.h"
#include "web/weblisting.h"

GetConfigureContact::GetConfigureContact(const QString& path, QObject* parent)
    : DataWebService(path, parent, QStringLiteral("getConfigureContact"), Lock::None)
{
}

QByteArray GetConfigureContact::reply(const QDomElement& operation)
{
    // No validity test: what is not a decimal integer reads as campaign 0.
    return buildResponse(getArgumentByTagName(operation, QStringLiteral("campaignid")).toInt());
}

QByteArray GetConfigureContact::buildResponse(int campaignId)
{
    if (!connectDB()) {
        logClass(translate("GetConfigureContact ERROR: Error connecting database"));
        return errorResponse(QStringLiteral("GetConfigureContact ERROR: Internal error"));
    }

    const QString select = QStringLiteral(
        "SELECT atribute, name FROM merovantis_predictivedialer_decisionconfigurecontact WHERE campaignid = ");
    const QStringList columns{QStringLiteral("atribute"), QStringLiteral("name")};
    SoapReplyWriter writer = SoapReplyWriter::envelope();

    WebListing own(currentDatabase(), select + QStringLiteral(":campaignid"));
    own.bindValue(QStringLiteral(":campaignid"), campaignId);
    const WebListing::Outcome outcome = own.run(
        [&](const QSqlError& error) {
            logClass(translate("GetConfigureContact ERROR: Error getting configure contact. Campaignid: %1: %2")
                         .arg(QString::number(campaignId), Log::databaseText(error.databaseText())));
        },
        WebListing::elementPerRow(writer, QStringLiteral("getConfigureContact"), columns));
    if (outcome == WebListing::Outcome::Failed)
        return errorResponse(QStringLiteral("GetConfigureContact ERROR: Error getting configure contact."));
    if (outcome == WebListing::Outcome::Rows)
        return writer.finish();

    // The default set stands in only for a campaign without any row.
    WebListing defaults(currentDatabase(), select + QStringLiteral("-1"));
    if (defaults.run([](const QSqlError&) {},
                     WebListing::elementPerRow(writer, QStringLiteral("getConfigureContact"), columns))
        == WebListing::Outcome::Failed) {
        // Rows read before the failure are dropped with the partial reply.
        return SoapReplyWriter::envelope().finish();
    }
    return writer.finish();
}
