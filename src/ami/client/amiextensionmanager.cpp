#include "amiextensionmanager.h"

#include "ami/client/amiextension.h"
#include "ami/client/amiextensionfactory.h"
#include "base/appconstants.h"

#include <QDebug>
#include <QRandomGenerator>

#include <climits>

namespace {

const QString prefix = QStringLiteral("Merovantis-");
const QString actionIdKey = QStringLiteral("ActionID");
// Asterisk knows a few hundred event names at most; a peer that sent ever
// new ones would only make the table start again.
constexpr qsizetype maxCachedEventNames = 1000;

// The "-" that ends the number, searched from the end of the prefix; -1 when none.
qsizetype numberEnd(const QString& actionId)
{
    return actionId.indexOf(QLatin1Char('-'), prefix.size());
}

bool isEventName(const QString& entry)
{
    static const QRegularExpression word(QStringLiteral("^\\w+$"));
    return word.match(entry).hasMatch();
}

} // namespace

AmiExtensionManager::AmiExtensionManager(int serverId, AsteriskStatus* status, QObject* parent)
    : QObject(parent)
    , m_status(status)
    , m_serverId(serverId)
{
}

AmiExtensionManager::~AmiExtensionManager()
{
    // The extensions are children and go with QObject's destructor; their
    // destroyed() signals must not reach forget() on a half-destroyed manager.
    for (const QPointer<AmiExtension>& extension : std::as_const(m_extensions)) {
        if (extension)
            extension->disconnect(this);
    }
}

void AmiExtensionManager::addExtension(AmiExtensionFactory* factory)
{
    if (!factory) {
        qDebug("Warning: Tried to add a null extension!");
        return;
    }
    AmiExtension* extension = factory->createInstance(this);
    if (!extension)
        return;
    const QString name = extension->name();

    if (AmiExtension* old = m_extensions.value(name)) {
        qDebug().noquote() << QStringLiteral("Warning: adding \"%1\", though it had already been added before. "
                                             "Deleting the old one.")
                                  .arg(name);
        // Its registrations and owned answers go with it: it is never called again.
        forget(old);
        old->disconnect(this);
        delete old;
    }
    m_extensions.insert(name, extension);

    const QStringList entries = extension->eventsAttended();
    for (const QString& entry : entries) {
        if (isEventName(entry)) {
            m_exactListeners[entry].append(extension);
        } else {
            Pattern pattern;
            pattern.expression = QRegularExpression(QRegularExpression::anchoredPattern(entry),
                                                    QRegularExpression::CaseInsensitiveOption);
            pattern.extension = extension;
            m_patternListeners.append(pattern);
            m_patternMatches.clear();
        }
    }

    connect(extension, &AmiExtension::errorHappened, this, &AmiExtensionManager::errorHappened);
    connect(extension, &AmiExtension::warningHappened, this, &AmiExtensionManager::warningHappened);
    // An extension deleted by anyone else must not be called afterwards either.
    connect(extension, &QObject::destroyed, this, [this, extension] { forget(extension); });
}

void AmiExtensionManager::forget(AmiExtension* extension)
{
    for (auto it = m_extensions.begin(); it != m_extensions.end();) {
        if (it.value() == extension || it.value().isNull())
            it = m_extensions.erase(it);
        else
            ++it;
    }
    for (auto it = m_exactListeners.begin(); it != m_exactListeners.end();) {
        it->removeIf([extension](const QPointer<AmiExtension>& listener) {
            return listener == extension || listener.isNull();
        });
        if (it->isEmpty())
            it = m_exactListeners.erase(it);
        else
            ++it;
    }
    m_patternListeners.removeIf([extension](const Pattern& pattern) {
        return pattern.extension == extension || pattern.extension.isNull();
    });
    m_patternMatches.clear();
    for (auto it = m_owners.begin(); it != m_owners.end();) {
        if (it.value() == extension || it.value().isNull())
            it = m_owners.erase(it);
        else
            ++it;
    }
}

AmiExtension* AmiExtensionManager::extension(const QString& name) const
{
    return m_extensions.value(name).data();
}

QStringList AmiExtensionManager::extensionNames() const
{
    return m_extensions.keys();
}

void AmiExtensionManager::setActionCompleted(const AmiAction& action)
{
    m_pending.remove(action.id());
}

QString AmiExtensionManager::actionIdPrefix()
{
    return prefix;
}

bool AmiExtensionManager::isMerovantisActionId(const QString& actionId)
{
    return actionId.startsWith(prefix);
}

QString AmiExtensionManager::removeMerovantisActionId(const QString& actionId)
{
    if (!isMerovantisActionId(actionId))
        return actionId;
    const qsizetype end = numberEnd(actionId);
    return end < 0 ? QString() : actionId.mid(end + 1);
}

int AmiExtensionManager::findMerovantisActionId(const QString& actionId)
{
    if (!isMerovantisActionId(actionId))
        return -1;
    const qsizetype end = numberEnd(actionId);
    if (end < 0)
        return actionId.mid(prefix.size()).toInt(); // no number gives 0
    bool ok = false;
    const int number = actionId.mid(prefix.size(), end - prefix.size()).toInt(&ok);
    return ok ? number : -1;
}

void AmiExtensionManager::setActionNumberSource(const std::function<int()>& source)
{
    m_numberSource = source;
}

int AmiExtensionManager::nextActionNumber()
{
    // Drawn again while the number is still in use: a repeated number would
    // hand the pending action's answer to the wrong caller. Numbers start at
    // 1 because an ActionID such as "Merovantis-abc" reads as number 0.
    for (;;) {
        const int number = m_numberSource ? m_numberSource()
                                          : int(QRandomGenerator::global()->bounded(1, INT_MAX));
        if (number >= 0 && !m_pending.contains(number) && !m_owners.contains(number))
            return number;
    }
}

void AmiExtensionManager::sendAction(const AmiAction& action, AmiExtension* owner)
{
    if (action.actionType().isEmpty())
        return;

    const int number = nextActionNumber();
    AmiAction sent = action;
    sent.m_id = number;
    m_pending.insert(number, sent);
    if (owner)
        m_owners.insert(number, owner);

    const QString callerPart = sent.value(actionIdKey);
    QString actionId = prefix + QString::number(number);
    if (!callerPart.isEmpty())
        actionId += QLatin1Char('-') + callerPart;
    sent.setParameter(actionIdKey, actionId);
    emit actionSent(sent);
}

void AmiExtensionManager::actionRefused(const AmiAction& action)
{
    const int number = action.id();
    const auto pending = m_pending.constFind(number);
    if (pending == m_pending.constEnd())
        return;
    AmiResponse failure;
    failure.setValue(QStringLiteral("Response"), QStringLiteral("Error"));
    failure.setValue(QStringLiteral("Message"),
                            tr("The action was not sent: one of its headers holds a line break or a NUL character."));
    const QString callerPart = pending->value(actionIdKey);
    if (!callerPart.isEmpty())
        failure.setValue(actionIdKey, callerPart);
    failure.m_action = *pending;
    m_pending.erase(pending);
    if (const QPointer<AmiExtension> owner = m_owners.take(number))
        owner->actionFailed(failure);
}

void AmiExtensionManager::dispatchResponse(const AmiResponse& response)
{
    const QString actionId = response.value(actionIdKey);
    const int number = findMerovantisActionId(actionId);
    if (number == -1) {
        if (response.value(QStringLiteral("Ping")) == QLatin1String("Pong")) {
            qDebug("WARNING: Handlind a response of a Ping. This version of Asterisk is likely buggy");
            if (AmiExtension* keepAlive = extension(QStringLiteral("KeepAliveExtension")))
                keepAlive->attendResponse(response);
        }
        return;
    }

    AmiResponse routed = response;
    const qsizetype end = numberEnd(actionId);
    if (end < 0)
        routed.removeValue(actionIdKey);
    else
        routed.setValue(actionIdKey, actionId.mid(end + 1));
    routed.m_action = m_pending.value(number);

    const bool success = routed.success();
    if (!routed.m_action.hasAssociatedEvents() || !success)
        m_pending.remove(number);

    const QPointer<AmiExtension> owner = m_owners.take(number);
    if (!owner)
        return;
    if (success)
        owner->attendResponse(routed);
    else
        owner->actionFailed(routed);
}

void AmiExtensionManager::dispatchEvent(const AmiEvent& event)
{
    AmiEvent routed = event;
    const QString actionId = routed.value(actionIdKey);
    const int number = findMerovantisActionId(actionId);
    if (number != -1) {
        const auto pending = m_pending.constFind(number);
        if (pending != m_pending.constEnd()) {
            routed.m_action = *pending;
            routed.m_origin = AmiEvent::PendingAction;
        } else {
            routed.m_origin = AmiEvent::EndedAction;
        }
        const QString callerPart = removeMerovantisActionId(actionId);
        if (callerPart.isEmpty())
            routed.removeValue(actionIdKey);
        else
            routed.setValue(actionIdKey, callerPart);
    }

    // Snapshots: an extension added while the event is handed out does not
    // get it; one deleted meanwhile is skipped through its guard.
    const QString name = routed.eventName();
    const QList<QPointer<AmiExtension>> exact = m_exactListeners.value(name);
    const QList<QPointer<AmiExtension>> matching = patternListeners(name);

    for (auto it = exact.crbegin(); it != exact.crend(); ++it) {
        if (*it && (*it)->eventsEnabled())
            (*it)->attendEvent(routed);
    }
    for (const QPointer<AmiExtension>& listener : matching) {
        if (listener && listener->eventsEnabled())
            listener->attendEvent(routed);
    }
}

QList<QPointer<AmiExtension>> AmiExtensionManager::patternListeners(const QString& eventName)
{
    // A regular expression match per pattern and event cost more than many
    // an extension's whole handling; the answer depends on the name alone.
    const auto known = m_patternMatches.constFind(eventName);
    if (known != m_patternMatches.cend())
        return known.value();
    QList<QPointer<AmiExtension>> matching;
    for (const Pattern& pattern : std::as_const(m_patternListeners)) {
        if (pattern.expression.match(eventName).hasMatch())
            matching.append(pattern.extension);
    }
    if (m_patternMatches.size() >= maxCachedEventNames)
        m_patternMatches.clear();
    m_patternMatches.insert(eventName, matching);
    return matching;
}

QList<QPointer<AmiExtension>> AmiExtensionManager::extensionsByName() const
{
    return m_extensions.values();
}

void AmiExtensionManager::setConnected()
{
    for (const QPointer<AmiExtension>& extension : extensionsByName()) {
        if (extension)
            extension->slotConnected();
    }
}

void AmiExtensionManager::setDisconnected()
{
    for (const QPointer<AmiExtension>& extension : extensionsByName()) {
        if (extension)
            extension->slotDisconnected();
    }
}

void AmiExtensionManager::setReady()
{
    for (const QPointer<AmiExtension>& extension : extensionsByName()) {
        if (extension)
            extension->slotReady();
    }
}

void AmiExtensionManager::updateExternalPrefix()
{
    m_managerData.setExternalPrefix(
        AppConstants::readSetting(QStringLiteral("ExternalPrefix"), m_managerData.externalPrefix()).toString());
}
