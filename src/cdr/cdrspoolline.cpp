#include "cdrspoolline.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace {


// Texts keep the difference between unset (null: absent) and empty.
void spoolPutText(QJsonObject& object, const char* key, const QString& text)
{
    if (!text.isNull())
        object.insert(QLatin1String(key), text);
}

QString spoolTakeText(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return QString();
    const QString text = value.toString();
    return text.isNull() ? QString(QLatin1String("")) : text;
}

void spoolPutTime(QJsonObject& object, const char* key, const QDateTime& time)
{
    // With its offset from UTC, so that a change of the host's zone or of
    // daylight-saving time between the writing and the reading run keeps the
    // instant.
    if (time.isValid())
        object.insert(QLatin1String(key), time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs));
}

QDateTime spoolTakeTime(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return QDateTime();
    // Without an offset (older files) the text is a local time already.
    const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    return time.isValid() && time.timeSpec() != Qt::LocalTime ? time.toLocalTime() : time;
}

QByteArray spoolCallLine(const CdrPendingCall& call)
{
    const CdrRecorderRow& row = call.row;
    QJsonObject object;
    if (call.side) {
        // Another row about a call: its own fields, and its place.
        object.insert(QLatin1String("side"), call.side->toJson());
        spoolPutTime(object, "queuedAt", call.queuedAt);
        object.insert(QLatin1String("sequence"), call.sequence);
        return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    }
    spoolPutText(object, "accountCode", row.accountCode());
    spoolPutText(object, "source", row.source());
    spoolPutText(object, "destination", row.destination());
    spoolPutText(object, "destinationContext", row.destinationContext());
    spoolPutText(object, "callerId", row.callerId());
    spoolPutText(object, "channel", row.channel());
    spoolPutText(object, "destinationChannel", row.destinationChannel());
    spoolPutText(object, "lastApplication", row.lastApplication());
    spoolPutText(object, "lastData", row.lastData());
    spoolPutTime(object, "joinTime", row.joinTime());
    spoolPutTime(object, "startTime", row.startTime());
    spoolPutTime(object, "answerTime", row.answerTime());
    spoolPutTime(object, "endTime", row.endTime());
    object.insert(QLatin1String("billableSeconds"), row.billableSeconds());
    object.insert(QLatin1String("campaignId"), row.campaignId());
    object.insert(QLatin1String("duration"), row.duration());
    spoolPutText(object, "disposition", row.disposition());
    spoolPutText(object, "AMAFlags", row.AMAFlags());
    spoolPutText(object, "uniqueId", row.uniqueId());
    spoolPutText(object, "userField", row.userField());
    spoolPutText(object, "type", row.type());
    spoolPutText(object, "queue", row.queue());
    if (!row.separator().isNull())
        object.insert(QLatin1String("separator"), QString(row.separator()));
    spoolPutText(object, "dialedNumber", row.dialedNumber());
    spoolPutText(object, "destinationContextReal", row.destinationContextReal());
    spoolPutText(object, "destinationUniqueId", row.destinationUniqueId());
    spoolPutText(object, "xepId", row.xepId());
    if (call.held) {
        QJsonObject held;
        held.insert(QLatin1String("book"), call.held->book);
        held.insert(QLatin1String("serverId"), call.held->serverId);
        held.insert(QLatin1String("minorVersion"), call.held->minorVersion);
        spoolPutText(held, "externalPrefix", call.held->externalPrefix);
        held.insert(QLatin1String("microVersion"), call.held->microVersion);
        if (call.held->classified) {
            // Classified already: what it still asks of the users.
            const CdrUserSteps& steps = call.held->steps;
            QJsonObject users;
            users.insert(QLatin1String("book"), steps.book);
            spoolPutText(users, "bookSource", steps.bookSource);
            users.insert(QLatin1String("lookUpUser"), steps.lookUpUser);
            users.insert(QLatin1String("check"), int(steps.check));
            spoolPutText(users, "peerExtension", steps.peerExtension);
            spoolPutText(users, "peerName", steps.peerName);
            spoolPutText(users, "extension", steps.extension);
            spoolPutText(users, "otherAccountCode", steps.otherAccountCode);
            spoolPutText(users, "otherUniqueId", steps.otherUniqueId);
            users.insert(QLatin1String("snapshots"), steps.snapshots);
            held.insert(QLatin1String("users"), users);
        }
        object.insert(QLatin1String("held"), held);
    }
    spoolPutTime(object, "queuedAt", call.queuedAt);
    object.insert(QLatin1String("sequence"), call.sequence);
    object.insert(QLatin1String("lines"), QJsonArray::fromStringList(call.lines));
    QJsonArray snapshots;
    for (const CdrAbandonedAgentRow& snapshot : call.snapshots) {
        QJsonObject agent;
        spoolPutText(agent, "uniqueId", snapshot.uniqueId);
        agent.insert(QLatin1String("campaignId"), snapshot.campaignId);
        spoolPutText(agent, "userName", snapshot.userName);
        spoolPutText(agent, "loginStatus", snapshot.loginStatus);
        spoolPutText(agent, "userStatus", snapshot.userStatus);
        agent.insert(QLatin1String("speaking"), snapshot.speaking);
        spoolPutTime(agent, "moment", snapshot.moment);
        snapshots.append(agent);
    }
    object.insert(QLatin1String("snapshots"), snapshots);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// A sequence is a whole number from 0 on; anything else is no sequence.
std::optional<qint64> spoolTakeSequence(const QJsonObject& object)
{
    const QJsonValue value = object.value(QLatin1String("sequence"));
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number < 0 || number > 9007199254740992.0 || number != double(qint64(number)))
        return std::nullopt;
    return qint64(number);
}

CdrPendingCall spoolCallOf(const QJsonObject& object, qint64 sequence)
{
    CdrPendingCall call;
    CdrRecorderRow& row = call.row;
    row.setAccountCode(spoolTakeText(object, "accountCode"));
    row.setSource(spoolTakeText(object, "source"));
    row.setDestination(spoolTakeText(object, "destination"));
    row.setDestinationContext(spoolTakeText(object, "destinationContext"));
    row.setCallerId(spoolTakeText(object, "callerId"));
    row.setChannel(spoolTakeText(object, "channel"));
    row.setDestinationChannel(spoolTakeText(object, "destinationChannel"));
    row.setLastApplication(spoolTakeText(object, "lastApplication"));
    row.setLastData(spoolTakeText(object, "lastData"));
    row.setJoinTime(spoolTakeTime(object, "joinTime"));
    row.setStartTime(spoolTakeTime(object, "startTime"));
    row.setAnswerTime(spoolTakeTime(object, "answerTime"));
    row.setEndTime(spoolTakeTime(object, "endTime"));
    row.setBillableSeconds(object.value(QLatin1String("billableSeconds")).toInt(-1));
    row.setCampaignId(object.value(QLatin1String("campaignId")).toInt());
    row.setDuration(object.value(QLatin1String("duration")).toInt(-1));
    row.setDisposition(spoolTakeText(object, "disposition"));
    row.setAMAFlags(spoolTakeText(object, "AMAFlags"));
    row.setUniqueId(spoolTakeText(object, "uniqueId"));
    row.setUserField(spoolTakeText(object, "userField"));
    row.setType(spoolTakeText(object, "type"));
    row.setQueue(spoolTakeText(object, "queue"));
    const QString separator = spoolTakeText(object, "separator");
    if (!separator.isEmpty())
        row.setSeparator(separator.at(0));
    row.setDialedNumber(spoolTakeText(object, "dialedNumber"));
    row.setDestinationContextReal(spoolTakeText(object, "destinationContextReal"));
    row.setDestinationUniqueId(spoolTakeText(object, "destinationUniqueId"));
    row.setXepId(spoolTakeText(object, "xepId"));
    if (object.value(QLatin1String("held")).isObject()) {
        const QJsonObject held = object.value(QLatin1String("held")).toObject();
        CdrHeldCall values;
        values.book = held.value(QLatin1String("book")).toBool();
        values.serverId = held.value(QLatin1String("serverId")).toInt();
        values.minorVersion = held.value(QLatin1String("minorVersion")).toInt();
        values.externalPrefix = spoolTakeText(held, "externalPrefix");
        values.microVersion = held.value(QLatin1String("microVersion")).toInt();
        // A line without it (older files) holds the Cdr's row as it came.
        if (held.value(QLatin1String("users")).isObject()) {
            const QJsonObject users = held.value(QLatin1String("users")).toObject();
            CdrUserSteps& steps = values.steps;
            values.classified = true;
            steps.book = users.value(QLatin1String("book")).toBool();
            steps.bookSource = spoolTakeText(users, "bookSource");
            // A line without it (older files) looks up what it books.
            steps.lookUpUser = users.value(QLatin1String("lookUpUser")).toBool(steps.book);
            const int check = users.value(QLatin1String("check")).toInt();
            if (check >= int(CdrUserSteps::Check::None) && check <= int(CdrUserSteps::Check::OtherLegAccount))
                steps.check = CdrUserSteps::Check(check);
            steps.peerExtension = spoolTakeText(users, "peerExtension");
            steps.peerName = spoolTakeText(users, "peerName");
            steps.extension = spoolTakeText(users, "extension");
            steps.otherAccountCode = spoolTakeText(users, "otherAccountCode");
            steps.otherUniqueId = spoolTakeText(users, "otherUniqueId");
            steps.snapshots = users.value(QLatin1String("snapshots")).toBool();
        }
        call.held = values;
    }
    call.queuedAt = spoolTakeTime(object, "queuedAt");
    call.sequence = sequence;
    for (const QJsonValue& text : object.value(QLatin1String("lines")).toArray())
        call.lines.append(text.toString());
    for (const QJsonValue& value : object.value(QLatin1String("snapshots")).toArray()) {
        const QJsonObject agent = value.toObject();
        CdrAbandonedAgentRow snapshot;
        snapshot.uniqueId = spoolTakeText(agent, "uniqueId");
        snapshot.campaignId = agent.value(QLatin1String("campaignId")).toInt();
        snapshot.userName = spoolTakeText(agent, "userName");
        snapshot.loginStatus = spoolTakeText(agent, "loginStatus");
        snapshot.userStatus = spoolTakeText(agent, "userStatus");
        snapshot.speaking = agent.value(QLatin1String("speaking")).toBool();
        snapshot.moment = spoolTakeTime(agent, "moment");
        snapshot.attempted = true;
        call.snapshots.append(snapshot);
    }
    call.attempted = true;
    call.spooled = true;
    return call;
}

// One whole line of either kind, or nothing.
std::optional<CdrSpoolLine::Parsed> spoolParseWhole(const QByteArray& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    CdrSpoolLine::Parsed parsed;
    const QJsonValue cause = object.value(QLatin1String("hangupCause"));
    if (cause.isDouble() && !object.contains(QLatin1String("sequence"))) {
        parsed.uniqueId = spoolTakeText(object, "uniqueId");
        if (parsed.uniqueId.isEmpty())
            return std::nullopt;
        parsed.kind = CdrSpoolLine::Kind::Cause;
        parsed.cause = cause.toInt();
        parsed.causeIfNone = object.value(QLatin1String("ifNone")).toBool();
        return parsed;
    }
    if (!object.contains(QLatin1String("sequence")) && object.contains(QLatin1String("dropped"))) {
        QJsonObject asSequence;
        asSequence.insert(QLatin1String("sequence"), object.value(QLatin1String("dropped")));
        const std::optional<qint64> dropped = spoolTakeSequence(asSequence);
        if (!dropped)
            return std::nullopt;
        parsed.kind = CdrSpoolLine::Kind::Drop;
        parsed.dropped = *dropped;
        const QJsonValue record = object.value(QLatin1String("record"));
        if (record.isString())
            parsed.droppedRecord = record.toString().isNull() ? QString(QLatin1String("")) : record.toString();
        return parsed;
    }
    const std::optional<qint64> sequence = spoolTakeSequence(object);
    if (!sequence)
        return std::nullopt;
    if (object.contains(QLatin1String("side"))) {
        std::optional<CdrSideRow> side = CdrSideRow::fromJson(object.value(QLatin1String("side")).toObject());
        if (!side)
            return std::nullopt;
        parsed.kind = CdrSpoolLine::Kind::Call;
        parsed.call.side = std::move(side);
        parsed.call.queuedAt = spoolTakeTime(object, "queuedAt");
        parsed.call.sequence = *sequence;
        parsed.call.attempted = true;
        parsed.call.spooled = true;
        return parsed;
    }
    parsed.kind = CdrSpoolLine::Kind::Call;
    parsed.call = spoolCallOf(object, *sequence);
    return parsed;
}

} // namespace

QByteArray CdrSpoolLine::ofCall(const CdrPendingCall& call)
{
    return spoolCallLine(call);
}

QByteArray CdrSpoolLine::ofCause(const QString& uniqueId, int cause, bool ifNone)
{
    QJsonObject object;
    object.insert(QLatin1String("hangupCause"), cause);
    spoolPutText(object, "uniqueId", uniqueId);
    if (ifNone)
        object.insert(QLatin1String("ifNone"), true);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray CdrSpoolLine::ofDrop(qint64 sequence, const QString& record)
{
    QJsonObject object;
    object.insert(QLatin1String("dropped"), sequence);
    object.insert(QLatin1String("record"), record.isNull() ? QString(QLatin1String("")) : record);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

CdrSpoolLine::Parsed CdrSpoolLine::parse(const QByteArray& line)
{
    if (std::optional<Parsed> whole = spoolParseWhole(line))
        return *whole;
    // A short write whose line the next append went on: the whole line is
    // the first object after the torn piece that runs to the line's end.
    for (qsizetype at = line.indexOf("{\"", 1); at > 0; at = line.indexOf("{\"", at + 1)) {
        if (std::optional<Parsed> whole = spoolParseWhole(line.mid(at))) {
            whole->tornBefore = true;
            return *whole;
        }
    }
    return Parsed();
}
