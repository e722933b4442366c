#include "channel.h"

#include "model/channeldata.h"

#include <charconv>

template <>
ChannelData* QSharedDataPointer<ChannelData>::clone()
{
    return d->clone();
}

namespace {

const QString asyncGotoPrefix = QStringLiteral("AsyncGoto/");

// A plain Channel never holds a derived value's data: otherwise an assignment
// into a derived value through a Channel reference could not tell the plain
// value from the derived one, and a plain copy would keep hidden fields alive.
QSharedDataPointer<ChannelData> channelPartOf(const QSharedDataPointer<ChannelData>& data)
{
    if (data->kind == ChannelData::PlainKind)
        return data;
    auto* plain = new ChannelData;
    plain->fields = data->fields;
    return QSharedDataPointer<ChannelData>(plain);
}

} // namespace

Channel::Channel()
    : d(new ChannelData)
{
}

Channel::Channel(int serverId, ChannelType type, const QString& name)
    : d(new ChannelData)
{
    d->fields.serverId = serverId;
    d->fields.channelType = type;
    d->fields.channelName = name;
}

Channel::Channel(const QString& text)
    : d(new ChannelData)
{
    const qsizetype separator = text.indexOf(serverIdSeparator());
    if (separator < 0) {
        Channel::setChannel(text);
        return;
    }
    bool ok = false;
    const int serverId = text.left(separator).toInt(&ok, 10);
    d->fields.serverId = ok ? serverId : -1;
    Channel::setChannel(text.mid(separator + 1));
}

Channel::Channel(const Channel& other)
    : d(channelPartOf(other.d))
{
}

Channel::Channel(ChannelData* data)
    : d(data)
{
}

Channel::Channel(const QSharedDataPointer<ChannelData>& data)
    : d(data)
{
}

Channel& Channel::operator=(const Channel& other)
{
    if (this == &other)
        return *this;
    if (d.constData()->kind == ChannelData::PlainKind)
        d = channelPartOf(other.d);
    else {
        d->fields = other.d->fields;
        d->channelPartChanged();
    }
    return *this;
}

Channel::~Channel() = default;

bool Channel::operator==(const Channel& other) const
{
    return d->fields == other.d->fields;
}

bool Channel::operator!=(const Channel& other) const
{
    return !(*this == other);
}

QString Channel::id() const
{
    if (d->fields.serverId == -1 || d->fields.channelName.isEmpty())
        return QString();
    return idFromChannel(d->fields.serverId, channel());
}

bool Channel::isValid() const
{
    return d->fields.serverId != -1 && d->fields.channelType != TypeNone && !d->fields.channelName.isNull();
}

QString Channel::channel() const
{
    return channelTypeString(d->fields.channelType) + QLatin1Char('/') + d->fields.channelName;
}

QString Channel::callerId() const
{
    if (d->fields.callerIdName.isEmpty())
        return d->fields.callerIdNumber;
    return QLatin1Char('"') + d->fields.callerIdName + QLatin1String("\" <") + d->fields.callerIdNumber
        + QLatin1Char('>');
}

QString Channel::callerIdName() const
{
    return d->fields.callerIdName;
}

QString Channel::callerIdNumber() const
{
    return d->fields.callerIdNumber;
}

QString Channel::context() const
{
    return d->fields.context;
}

bool Channel::isInQueue() const
{
    return !d->fields.queueIds.isEmpty();
}

bool Channel::isInternal() const
{
    return d->fields.internal;
}

bool Channel::isRegistered() const
{
    return d->fields.status == StatusRegistered;
}

QString Channel::lastQueueId() const
{
    return d->fields.lastQueueId;
}

QString Channel::lastQueueName() const
{
    return channelFromId(d->fields.lastQueueId);
}

QStringList Channel::queueIds() const
{
    return d->fields.queueIds;
}

int Channel::serverId() const
{
    return d->fields.serverId;
}

Channel::Status Channel::status() const
{
    return d->fields.status;
}

QString Channel::statusString() const
{
    switch (d->fields.status) {
    case StatusUnregistered:
        return tr("Unregistered");
    case StatusRegistered:
        return tr("Registered");
    default:
        return tr("Unknown");
    }
}

QString Channel::channelName() const
{
    return d->fields.channelName;
}

Channel::ChannelType Channel::channelType() const
{
    return d->fields.channelType;
}

QString Channel::channelTypeString() const
{
    return channelTypeString(d->fields.channelType);
}

void Channel::addQueueId(const QString& queueId)
{
    d->fields.queueIds.append(queueId);
    d->fields.lastQueueId = queueId;
}

void Channel::removeQueueId(const QString& queueId)
{
    if (std::as_const(d)->fields.queueIds.contains(queueId))
        d->fields.queueIds.removeAll(queueId);
}

void Channel::setInternal(bool internal)
{
    d->fields.internal = internal;
}

void Channel::setServerId(int serverId)
{
    d->fields.serverId = serverId;
    d->channelPartChanged();
}

void Channel::setChannel(const QString& text)
{
    setChannelType(text);
    setChannelName(nameFromChannel(text));
}

void Channel::setChannelType(ChannelType type)
{
    d->fields.channelType = type;
    d->channelPartChanged();
}

void Channel::setChannelType(const QString& text)
{
    d->fields.channelType = channelTypeFromString(text);
    d->channelPartChanged();
}

void Channel::setChannelName(const QString& name)
{
    d->fields.channelName = name;
    d->channelPartChanged();
}

void Channel::setContext(const QString& context)
{
    d->fields.context = context;
}

void Channel::setCallerIdName(const QString& name)
{
    d->fields.callerIdName = name;
}

void Channel::setCallerIdNumber(const QString& number)
{
    d->fields.callerIdNumber = number;
}

void Channel::setCallerId(const QString& text)
{
    const qsizetype open = text.indexOf(QLatin1Char('<'));
    if (open < 0) {
        d->fields.callerIdNumber = text.isEmpty() ? QString() : text;
        d->fields.callerIdName = QString();
        return;
    }
    const qsizetype close = text.indexOf(QLatin1Char('>'), open + 1);
    d->fields.callerIdNumber = close < 0 ? text.mid(open + 1) : text.mid(open + 1, close - open - 1);
    QString name = text.left(open).trimmed();
    if (name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
        name = name.size() >= 2 ? name.mid(1, name.size() - 2) : QString(QLatin1String(""));
    d->fields.callerIdName = name;
}

void Channel::setLastQueueId(const QString& queueId)
{
    d->fields.lastQueueId = queueId;
}

void Channel::setQueueIds(const QStringList& queueIds)
{
    d->fields.queueIds = queueIds;
}

void Channel::setStatus(Status status)
{
    d->fields.status = status;
}

void Channel::setStatus(const QString& text)
{
    // Case-sensitive on purpose: "Unreachable" must not count as "Reachable",
    // nor "Unregistered" as "Registered". A reachable SIP peer reads "OK (5 ms)".
    if (text.startsWith(QLatin1String("OK")) || text.contains(QLatin1String("Reachable"))
        || text.contains(QLatin1String("Registered")))
        d->fields.status = StatusRegistered;
    else if (text.contains(QLatin1String("Unreachable")) || text.contains(QLatin1String("Unregistered")))
        d->fields.status = StatusUnregistered;
    else
        d->fields.status = StatusUnknown;
}

QChar Channel::serverIdSeparator()
{
    return QLatin1Char('~');
}

QString Channel::idFromChannel(int serverId, const QString& channel)
{
    // Built for every lookup of a channel by its text: one allocation
    // instead of one per part. Same text as QString::number(serverId).
    char digits[16];
    const std::to_chars_result number = std::to_chars(digits, digits + sizeof(digits), serverId);
    QString id;
    id.reserve((number.ptr - digits) + 1 + channel.size());
    id.append(QLatin1StringView(digits, number.ptr - digits)).append(serverIdSeparator()).append(channel);
    return id;
}

QString Channel::channelFromId(const QString& id)
{
    const qsizetype separator = id.indexOf(serverIdSeparator());
    return separator < 0 ? id : id.mid(separator + 1);
}

Channel::ChannelType Channel::channelTypeFromString(const QString& text)
{
    QStringView view(text);
    const qsizetype separator = view.indexOf(serverIdSeparator());
    if (separator >= 0)
        view = view.mid(separator + 1);
    if (view.startsWith(asyncGotoPrefix))
        view = view.mid(asyncGotoPrefix.size());

    // A prefix test only: no "/" is required after the type.
    if (view.startsWith(QLatin1String("SIP")))
        return TypeSip;
    if (view.startsWith(QLatin1String("IAX")))
        return TypeIax2;
    if (view.startsWith(QLatin1String("Agent"), Qt::CaseInsensitive))
        return TypeAgent;
    if (view.startsWith(QLatin1String("Zap"), Qt::CaseInsensitive))
        return TypeZap;
    if (view.startsWith(QLatin1String("DAHDI"), Qt::CaseInsensitive))
        return TypeDahdi;
    if (view.startsWith(QLatin1String("mISDN"), Qt::CaseInsensitive))
        return TypeMisdn;
    if (view.startsWith(QLatin1String("WOOMERA"), Qt::CaseInsensitive))
        return TypeWoomera;
    if (view.startsWith(QLatin1String("Local")))
        return TypeLocal;
    if (view.startsWith(QLatin1String("Console"), Qt::CaseInsensitive))
        return TypeConsole;
    return TypeNone;
}

QString Channel::nameFromChannel(const QString& text)
{
    // Positions are taken in the text as given, server part and AsyncGoto/
    // included, so an AsyncGoto/ prefix stays inside the name.
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    QChar separator = QLatin1Char('-');
    // Local channels are "Local/200@ctx-ab12;1" (or ",1" on newer servers);
    // a dial string "Local/200@ctx/n" carries no instance part, and its
    // context may hold hyphens.
    if (channelTypeFromString(text) == TypeLocal && !text.contains(QLatin1Char(';'))
        && !text.contains(QLatin1Char(',')))
        separator = QLatin1Char('/');
    const qsizetype end = separatorChannelName(text, separator);
    if (end <= slash)
        return text.mid(slash + 1);
    return text.mid(slash + 1, end - slash - 1);
}

int Channel::separatorChannelName(const QString& text, QChar separator)
{
    const qsizetype position = text.lastIndexOf(separator);
    return int(position < 0 ? text.size() : position);
}

QString Channel::channelTypeString(ChannelType type)
{
    switch (type) {
    case TypeSip:
        return QStringLiteral("SIP");
    case TypeIax2:
        return QStringLiteral("IAX2");
    case TypeAgent:
        return QStringLiteral("Agent");
    case TypeZap:
        return QStringLiteral("Zap");
    case TypeDahdi:
        return QStringLiteral("DAHDI");
    case TypeMisdn:
        return QStringLiteral("mISDN");
    case TypeWoomera:
        return QStringLiteral("WOOMERA");
    case TypeLocal:
        return QStringLiteral("Local");
    case TypeConsole:
        return QStringLiteral("Console");
    default:
        return QString();
    }
}

QString Channel::failureReasonString(FailureReason reason)
{
    switch (reason) {
    case UnknownFailure:
        return QStringLiteral("UnknownFailure");
    case NoExtensionOrNumber:
        return QStringLiteral("NoExtensionOrNumber");
    case UserHungup:
        return QStringLiteral("UserHungup");
    case RingTimeout:
        return QStringLiteral("RingTimeout");
    case UserBusy:
        return QStringLiteral("UserBusy");
    case ChannelCongestion:
        return QStringLiteral("ChannelCongestion");
    default:
        return QString();
    }
}

QList<Channel::ChannelType> Channel::validChannelTypes()
{
    return {TypeSip, TypeIax2, TypeAgent, TypeZap, TypeDahdi, TypeMisdn, TypeWoomera, TypeConsole, TypeLocal};
}
