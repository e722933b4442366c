#ifndef DATAWEBSERVICE_H
#define DATAWEBSERVICE_H

#include "web/basewebservice.h"
#include "web/soapreplywriter.h"
#include "web/webdate.h"
#include "web/weblisting.h"

#include <QByteArray>
#include <QSqlError>
#include <QString>

#include <functional>

// The request cycle of the data services (campaigns, leads, CRM, reports):
// the operation check, the arguments, the reply builder on the request's
// database connection, the end of the connection's use and the one reply.
//
// The services differ only in the order of the cycle's first steps and in
// the form of the "Wrong Service" reply, chosen by the constructor:
// - Lock::WholeRequest: the framework holds the service lock around the whole
//   request (the usual writer);
// - Lock::AfterChecks: the operation check and validate() run first, without
//   the lock; the lock is taken for writing around the reply builder only;
// - Lock::None: no lock (read-only services).
// WrongService::Translated answers the "Wrong Service" error with the
// translated text instead of the fixed one. The log line is the same.
//
// Replies and log lines in the forms these services share:
// - classError(): ERROR holding the class name (through the translation
//   mechanism, which has no entry for it) directly followed by a text;
// - log() (inherited): the path, ": " and a translated text;
//   logRaw(): the path directly followed by an untranslated text that
//   begins with a blank; logClass(): a text, translated with the class name
//   as context, that begins with the class name itself;
// - databaseFailure(): the failure line and reply of a connection that does
//   not open.
class DataWebService : public BaseWebService
{
    Q_OBJECT

public:
    enum class Lock { WholeRequest, AfterChecks, None };
    enum class WrongService { Fixed, Translated };

    DataWebService(const QString& path, QObject* parent, const QString& operationName, Lock lock,
                   WrongService wrongService = WrongService::Fixed);

    QString operationName() const { return m_operationName; }
    // The service's class name, the context of its translations.
    QString className() const;

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) final;

    // Checks the arguments before anything else runs (and before the lock
    // for Lock::AfterChecks); false after sending the refusal. The default
    // accepts every request.
    virtual bool validate(const QDomElement& operation, WebRequestContext& context);
    // Reads the arguments of `operation` and returns the whole reply.
    virtual QByteArray reply(const QDomElement& operation) = 0;

    QString translate(const char* text) const;
    QByteArray classError(const QString& message) const;
    void logRaw(const QString& text) const;
    void logClass(const QString& text) const;

    // How one step of a service fails: the line logged after the path
    // (`line`, beginning with a blank, is followed by the database's error
    // text, escaped onto one line) and the message of the class-name error.
    // Request values quoted in `line` go through Log::escaped().
    struct FailureAnswer
    {
        QString line;
        QString message;
    };
    // Logs `answer` with `error` and returns its reply.
    QByteArray failure(const FailureAnswer& answer, const QSqlError& error) const;

    // The reply of a listing streamed into `writer`: its rows, or the
    // class-name error with `emptyMessage` or with `failureMessage`.
    QByteArray listingReply(WebListing::Outcome outcome, SoapReplyWriter& writer, const QString& emptyMessage,
                            const QString& failureMessage) const;

    // Runs one statement of a change on the request's connection, each
    // placeholder of `values` bound as text (a null text binds NULL); false
    // with `error` set when it fails. The rows it changed are given in
    // `changedRows` when the caller asks for them.
    bool runChange(const QString& statement, const QList<QPair<QString, QString>>& values, QSqlError& error,
                   int* changedRows = nullptr);
    // A change answered in the simple form: runChange(), then Response
    // "Success" after logging `successLine` after the path (no line when it
    // is null); on failure the line `failureLine` makes of the error, after
    // the path, and classError(`failureMessage`).
    QByteArray changeReply(const QString& statement, const QList<QPair<QString, QString>>& values,
                           const QString& successLine, const std::function<QString(const QSqlError&)>& failureLine,
                           const QString& failureMessage);

    // Opens the request's connection. On failure logs the path and
    // " ERROR: Error connecting database" and sets `failureReply` to
    // classError(`message`).
    bool openDatabase(QByteArray& failureReply, const QString& message = QStringLiteral("ERROR: Internal error"));

    // The date check of validate(): true when `text`, the argument `tag` as
    // received, is a date of `form` (WebDate). Otherwise logs the path and
    // " ERROR: Invalid date in <tag>: '<text>'", answers ERROR with the
    // class name and " ERROR: Invalid date in <tag>" (both translated with
    // the class as context) and returns false: no connection is opened.
    // With `replyElement`, the refusal is that element holding the same text
    // instead of ERROR (services whose clients read every failure in their
    // own element).
    bool checkDate(const QString& tag, const QString& text, WebDate::Form form, WebRequestContext& context,
                   const QString& replyElement = QString());
    // checkDate() on the arguments `tags` of `operation`, in order, up to the
    // first refused one. An absent or empty argument is refused when
    // `presence` is Required and passes unchecked when it is Optional.
    enum class DatePresence { Required, Optional };
    bool checkDates(const QDomElement& operation, const QStringList& tags, WebDate::Form form, DatePresence presence,
                    WebRequestContext& context, const QString& replyElement = QString());

private:
    const QString m_operationName;
    const Lock m_lock;
    const WrongService m_wrongService;
};

#endif // DATAWEBSERVICE_H
