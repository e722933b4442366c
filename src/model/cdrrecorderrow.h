#ifndef CDRRECORDERROW_H
#define CDRRECORDERROW_H

#include <QChar>
#include <QDateTime>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

class CdrRecorderRowData;

// One finished call as it goes into the call-detail table: filled in the
// manager thread from an AMI Cdr event (or for a caller who abandoned a
// queue), then completed, classified and stored in the database thread.
//
// Implicitly shared value without a lock, copied between threads.
// A text is either unset (a null QString, stored as NULL) or set, possibly to
// the empty text (stored as ''); a time is either a valid date-time or null
// (stored as NULL). Defaults: every text unset, every time null, duration and
// billable seconds -1, campaign id 0 (none), separator the null character.
class CdrRecorderRow
{
public:
    CdrRecorderRow();
    CdrRecorderRow(const CdrRecorderRow& other);
    CdrRecorderRow& operator=(const CdrRecorderRow& other);
    ~CdrRecorderRow();

    // User name the call is booked to.
    QString accountCode() const;
    void setAccountCode(const QString& accountCode);
    // Caller id number of the calling side.
    QString source() const;
    void setSource(const QString& source);
    // The dialled extension.
    QString destination() const;
    void setDestination(const QString& destination);
    // The dialplan context in which the call ended.
    QString destinationContext() const;
    void setDestinationContext(const QString& context);
    QString callerId() const;
    void setCallerId(const QString& callerId);
    // The source channel text with its instance suffix.
    QString channel() const;
    void setChannel(const QString& channel);
    QString destinationChannel() const;
    void setDestinationChannel(const QString& channel);
    QString lastApplication() const;
    void setLastApplication(const QString& application);
    // Arguments of the last application, joined by separator().
    QString lastData() const;
    void setLastData(const QString& data);
    // When the call joined a queue.
    QDateTime joinTime() const;
    void setJoinTime(const QDateTime& time);
    QDateTime startTime() const;
    void setStartTime(const QDateTime& time);
    // Null when the call was not answered.
    QDateTime answerTime() const;
    void setAnswerTime(const QDateTime& time);
    QDateTime endTime() const;
    void setEndTime(const QDateTime& time);
    int billableSeconds() const;
    void setBillableSeconds(int seconds);
    // 0 for none.
    int campaignId() const;
    void setCampaignId(int campaignId);
    // Length of the call in seconds.
    int duration() const;
    void setDuration(int seconds);
    // Asterisk's disposition text while the call is classified; the decimal
    // hang-up cause when it is stored.
    QString disposition() const;
    void setDisposition(const QString& disposition);
    QString AMAFlags() const;
    void setAMAFlags(const QString& flags);
    // Asterisk's unique id of the source channel.
    QString uniqueId() const;
    void setUniqueId(const QString& uniqueId);
    // The call identifier the calls monitor wrote on the call, if any.
    QString userField() const;
    void setUserField(const QString& userField);
    // The call type word of the classification.
    QString type() const;
    void setType(const QString& type);
    QString queue() const;
    void setQueue(const QString& queue);
    // Separator of application arguments inside lastData(): ',' or, for
    // Asterisk 1.0 to 1.4, '|'.
    QChar separator() const;
    void setSeparator(QChar separator);
    QString dialedNumber() const;
    void setDialedNumber(const QString& number);
    // Dialplan context of the destination channel instance.
    QString destinationContextReal() const;
    void setDestinationContextReal(const QString& context);
    QString destinationUniqueId() const;
    void setDestinationUniqueId(const QString& uniqueId);
    // Call identifier.
    QString xepId() const;
    void setXepId(const QString& xepId);

    // One line for the log: 24 items joined by ", " (account code, source,
    // destination, destination context, caller id, channel, destination
    // channel, last application, last data, start, answer and end time as
    // "yyyy-MM-dd hh:mm" or empty, duration, billable seconds, disposition,
    // AMA flags, unique id, user field, dialled number, real destination
    // context, destination unique id, type, campaign id, call identifier).
    QString toString() const;

private:
    QSharedDataPointer<CdrRecorderRowData> d;
};

Q_DECLARE_METATYPE(CdrRecorderRow)

#endif // CDRRECORDERROW_H
