#include "datawebservice.h"

#include "db/dbquery.h"
#include "log/log.h"
#include "web/webspool.h"

#include <QCoreApplication>
#include <QWriteLocker>

#include <memory>
#include <utility>

namespace {

// A listing reply kept in a spool file, on its way from listingReply() to
// the request's reply: reply() returns the marker below in its place, and
// requestProcessing() sends the file when the body it gets is that marker.
// Both run in the request's worker thread, one request at a time.
thread_local std::shared_ptr<WebSpool> spooledListing;
const char spooledListingMarker[] = "spooled listing";

QByteArray spooledListingBody()
{
    return QByteArray::fromRawData(spooledListingMarker, sizeof spooledListingMarker - 1);
}

BaseWebService::LockPolicy frameworkPolicy(DataWebService::Lock lock)
{
    switch (lock) {
    case DataWebService::Lock::WholeRequest:
        return BaseWebService::LockPolicy::WholeRequest;
    case DataWebService::Lock::AfterChecks:
        return BaseWebService::LockPolicy::Partial;
    case DataWebService::Lock::None:
        break;
    }
    return BaseWebService::LockPolicy::None;
}

} // namespace

DataWebService::DataWebService(const QString& path, QObject* parent, const QString& operationName, Lock lock,
                               WrongService wrongService)
    : BaseWebService(path, parent, frameworkPolicy(lock))
    , m_operationName(operationName)
    , m_lock(lock)
    , m_wrongService(wrongService)
{
}

QString DataWebService::className() const
{
    return QString::fromLatin1(metaObject()->className());
}

void DataWebService::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    if (operation.tagName() != m_operationName) {
        log(translate("Wrong Service"));
        sendResponse(context, errorResponse(m_wrongService == WrongService::Translated
                                                ? translate("Wrong Service")
                                                : QStringLiteral("Wrong Service")));
        return;
    }
    if (!validate(operation, context))
        return;
    spooledListing.reset();
    QByteArray body;
    if (m_lock == Lock::AfterChecks) {
        QWriteLocker locker(&serviceLock);
        body = reply(operation);
    } else {
        body = reply(operation);
    }
    disconnectDB();
    std::shared_ptr<WebSpool> spool = std::exchange(spooledListing, nullptr);
    if (spool && body.constData() == spooledListingMarker) {
        sendSpooledResponse(context, std::move(spool));
        return;
    }
    sendResponse(context, body);
}

bool DataWebService::validate(const QDomElement&, WebRequestContext&)
{
    return true;
}

QString DataWebService::translate(const char* text) const
{
    return QCoreApplication::translate(metaObject()->className(), text);
}

QByteArray DataWebService::classError(const QString& message) const
{
    // The catalogue has no entry for a class name: the name stands as it is
    // unless a translator adds one.
    return errorResponse(QCoreApplication::translate(metaObject()->className(), metaObject()->className())
                         + message);
}

void DataWebService::logRaw(const QString& text) const
{
    Log::append(path() + text, Log::WebServiceLog);
}

void DataWebService::logClass(const QString& text) const
{
    Log::append(text, Log::WebServiceLog);
}

QByteArray DataWebService::failure(const FailureAnswer& answer, const QSqlError& error) const
{
    logRaw(answer.line + Log::databaseText(error.databaseText()));
    return classError(answer.message);
}

QByteArray DataWebService::listingReply(WebListing::Outcome outcome, SoapReplyWriter& writer,
                                       const QString& emptyMessage, const QString& failureMessage) const
{
    switch (outcome) {
    case WebListing::Outcome::Rows: {
        // A listing over its connection's bound leaves from its file.
        SoapReplyWriter::Finished finished = writer.finishReply();
        if (!finished.spool)
            return std::move(finished.bytes);
        spooledListing = std::move(finished.spool);
        return spooledListingBody();
    }
    case WebListing::Outcome::Empty:
        return classError(emptyMessage);
    case WebListing::Outcome::Failed:
        break;
    }
    return classError(failureMessage);
}

bool DataWebService::openDatabase(QByteArray& failureReply, const QString& message)
{
    if (connectDB())
        return true;
    logRaw(QStringLiteral(" ERROR: Error connecting database"));
    failureReply = classError(message);
    return false;
}

bool DataWebService::runChange(const QString& statement, const QList<QPair<QString, QString>>& values,
                               QSqlError& error, int* changedRows)
{
    DbQuery query(currentDatabase(), className());
    query.prepare(statement);
    for (const auto& value : values)
        query.bindValue(value.first, DbQuery::nullableText(value.second));
    if (query.run()) {
        if (changedRows)
            *changedRows = query.numRowsAffected();
        return true;
    }
    error = query.lastError();
    return false;
}

QByteArray DataWebService::changeReply(const QString& statement, const QList<QPair<QString, QString>>& values,
                                       const QString& successLine,
                                       const std::function<QString(const QSqlError&)>& failureLine,
                                       const QString& failureMessage)
{
    QSqlError error;
    if (!runChange(statement, values, error)) {
        logRaw(failureLine(error));
        return classError(failureMessage);
    }
    if (!successLine.isNull())
        logRaw(successLine);
    return simpleResponse(QStringLiteral("Response"), QStringLiteral("Success"));
}

bool DataWebService::checkDate(const QString& tag, const QString& text, WebDate::Form form,
                               WebRequestContext& context, const QString& replyElement)
{
    if (WebDate::read(text, form).isValid())
        return true;
    Log::append(translate("%1 ERROR: Invalid date in %2: '%3'").arg(path(), tag, Log::requestValue(text)),
                Log::WebServiceLog);
    const QString message = translate("%1 ERROR: Invalid date in %2").arg(className(), tag);
    sendResponse(context, replyElement.isNull() ? errorResponse(message) : simpleResponse(replyElement, message));
    return false;
}

bool DataWebService::checkDates(const QDomElement& operation, const QStringList& tags, WebDate::Form form,
                                DatePresence presence, WebRequestContext& context, const QString& replyElement)
{
    for (const QString& tag : tags) {
        const QString text = getArgumentByTagName(operation, tag);
        if (text.isEmpty() && presence == DatePresence::Optional)
            continue;
        if (!checkDate(tag, text, form, context, replyElement))
            return false;
    }
    return true;
}
