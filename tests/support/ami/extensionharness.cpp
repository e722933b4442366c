#include "extensionharness.h"

#include "ami/protocol/amireader.h"
#include "ami/protocol/amiwriter.h"
#include "log/log.h"
#include "model/asteriskstatus.h"

#include "support/ami/amimessageaccess.h"
#include "support/asterisk/simulatedasteriskscript.h"

#include <QMetaObject>
#include <QPointer>
#include <QRegularExpression>

namespace {

const QString actionIdKey = QStringLiteral("ActionID");

} // namespace

ExtensionHarness::ExtensionHarness(QObject* parent)
    : QObject(parent)
{
    // A log opened by an earlier test writes into that test's folder.
    Log::closeLog();

    m_status = std::make_unique<AsteriskStatus>();
    m_manager = std::make_unique<AmiExtensionManager>(0, m_status.get());
    m_manager->setManagerVersion(QStringLiteral("1.1"));
    m_manager->setActionNumberSource([this] { return m_nextNumber++; });
    m_reader = std::make_unique<AmiReader>();

    connect(m_manager.get(), &AmiExtensionManager::actionSent, this, &ExtensionHarness::record);
    connect(m_manager.get(), &AmiExtensionManager::errorHappened, this,
            [this](const AmiError& error) { m_errors << error; });
    connect(m_manager.get(), &AmiExtensionManager::warningHappened, this,
            [this](const AmiError& error) { m_warnings << error; });
    connect(m_reader.get(), &AmiReader::eventRead, m_manager.get(), &AmiExtensionManager::dispatchEvent);
    connect(m_reader.get(), &AmiReader::responseRead, m_manager.get(), &AmiExtensionManager::dispatchResponse);
}

ExtensionHarness::~ExtensionHarness()
{
    // The extensions go first: their destructors may still log, send or
    // touch the store.
    m_manager.reset();
    m_status.reset();
    Log::closeLog();
}

void ExtensionHarness::setManagerVersion(const QString& version)
{
    m_manager->setManagerVersion(version);
}

void ExtensionHarness::setManagerData(const ManagerData& data)
{
    m_manager->setManagerData(data);
}

AmiExtension* ExtensionHarness::add(AmiExtensionFactory& factory)
{
    // The registry name is known only once the extension exists: find the
    // new child of the manager.
    const QObjectList before = m_manager->children();
    m_manager->addExtension(&factory);
    const QObjectList after = m_manager->children();
    for (QObject* child : after) {
        if (!before.contains(child))
            return qobject_cast<AmiExtension*>(child);
    }
    return nullptr;
}

void ExtensionHarness::record(const AmiAction& action)
{
    const QByteArray wire = AmiWriter::wireBytes(action);
    m_written.append(WrittenAction{action, wire});
    emit actionWritten(action);
    if (wire.isEmpty()) {
        // As the client wires the writer's refusal back: the owner hears of
        // it before its send returns, and nobody answers it.
        m_manager->actionRefused(action);
        return;
    }

    const auto responder = m_responders.constFind(action.actionType());
    if (responder == m_responders.constEnd())
        return;
    // Queued: Asterisk answers after the send has returned.
    const std::function<void(const AmiAction&)> respond = *responder;
    QMetaObject::invokeMethod(this, [respond, action] { respond(action); }, Qt::QueuedConnection);
}

QList<AmiAction> ExtensionHarness::actions(const QString& type) const
{
    QList<AmiAction> result;
    for (const WrittenAction& written : m_written) {
        if (type.isNull() || written.action.actionType() == type)
            result << written.action;
    }
    return result;
}

AmiAction ExtensionHarness::lastAction(const QString& type) const
{
    for (auto it = m_written.crbegin(); it != m_written.crend(); ++it) {
        if (type.isNull() || it->action.actionType() == type)
            return it->action;
    }
    return AmiAction();
}

QString ExtensionHarness::wireText() const
{
    QByteArray bytes;
    for (const WrittenAction& written : m_written)
        bytes += written.wire;
    return QString::fromUtf8(bytes);
}

void ExtensionHarness::clearActions()
{
    m_written.clear();
}

void ExtensionHarness::receive(const QString& script)
{
    m_reader->readData(SimulatedAsteriskScript::toWire(script));
}

void ExtensionHarness::event(const QString& name, const Headers& headers)
{
    Headers all = headers;
    all.insert(QStringLiteral("Event"), name);
    m_manager->dispatchEvent(AmiMessageAccess::event(all));
}

void ExtensionHarness::response(const Headers& headers, const QStringList& attachment)
{
    m_manager->dispatchResponse(AmiMessageAccess::response(headers, attachment));
}

void ExtensionHarness::reply(const AmiAction& sent, const QString& script)
{
    m_reader->readData(SimulatedAsteriskScript::toWire(script, sent.value(actionIdKey)));
}

void ExtensionHarness::answer(const AmiAction& sent, const Headers& headers, const QStringList& attachment)
{
    Headers all = headers;
    if (!all.contains(QStringLiteral("Response")))
        all.insert(QStringLiteral("Response"), QStringLiteral("Success"));
    all.insert(actionIdKey, sent.value(actionIdKey));
    response(all, attachment);
}

void ExtensionHarness::refuse(const AmiAction& sent, const QString& message)
{
    answer(sent, {{QStringLiteral("Response"), QStringLiteral("Error")}, {QStringLiteral("Message"), message}});
}

void ExtensionHarness::eventFor(const AmiAction& sent, const QString& name, const Headers& headers)
{
    Headers all = headers;
    all.insert(actionIdKey, sent.value(actionIdKey));
    event(name, all);
}

bool ExtensionHarness::replyToLast(const QString& type, const QString& script)
{
    const AmiAction sent = lastAction(type);
    if (sent.actionType().isEmpty())
        return false;
    reply(sent, script);
    return true;
}

bool ExtensionHarness::answerLast(const QString& type, const Headers& headers, const QStringList& attachment)
{
    const AmiAction sent = lastAction(type);
    if (sent.actionType().isEmpty())
        return false;
    answer(sent, headers, attachment);
    return true;
}

bool ExtensionHarness::refuseLast(const QString& type, const QString& message)
{
    const AmiAction sent = lastAction(type);
    if (sent.actionType().isEmpty())
        return false;
    refuse(sent, message);
    return true;
}

bool ExtensionHarness::eventForLast(const QString& type, const QString& name, const Headers& headers)
{
    const AmiAction sent = lastAction(type);
    if (sent.actionType().isEmpty())
        return false;
    eventFor(sent, name, headers);
    return true;
}

void ExtensionHarness::autoAnswer(const QString& type, const Headers& headers)
{
    // The harness may be gone when a queued answer comes due.
    const QPointer<ExtensionHarness> self(this);
    setResponder(type, [self, headers](const AmiAction& sent) {
        if (self)
            self->answer(sent, headers);
    });
}

void ExtensionHarness::setResponder(const QString& type, const std::function<void(const AmiAction&)>& responder)
{
    if (responder)
        m_responders.insert(type, responder);
    else
        m_responders.remove(type);
}

QStringList ExtensionHarness::mainLogEntries() const
{
    return logEntries(QStringLiteral("mainlog"));
}

QStringList ExtensionHarness::webServiceLogEntries() const
{
    return logEntries(QStringLiteral("webservicelog"));
}

QStringList ExtensionHarness::logEntries(const QString& fileName) const
{
    Log::closeLog();
    static const QRegularExpression stamp(QStringLiteral("^\\[[^\\]]*\\] "));
    const QString text = QString::fromLocal8Bit(m_environment.readLogFile(fileName));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();

    QStringList entries;
    for (const QString& line : std::as_const(lines)) {
        const QRegularExpressionMatch match = stamp.match(line);
        if (match.hasMatch())
            entries << line.mid(match.capturedLength());
        else if (!entries.isEmpty())
            entries.last() += QLatin1Char('\n') + line;
        else
            entries << line;
    }
    entries.removeIf([](const QString& entry) {
        return entry.startsWith(QLatin1String("== ")) && entry.endsWith(QLatin1String(" =============="));
    });
    return entries;
}
