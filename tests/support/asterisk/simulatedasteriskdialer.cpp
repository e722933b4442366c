#include "support/asterisk/simulatedasteriskdialer.h"

#include "support/asterisk/simulatedasterisk.h"
#include "support/asterisk/simulatedasteriskaction.h"
#include "support/asterisk/simulatedcallcontrol.h"

#include <QRegularExpression>
#include <QTimer>

#include <utility>

namespace {

const QString candidateContext = QStringLiteral("kestrovane-candidate-call-14");
const QString attendantContext = QStringLiteral("kestrovane-call-attendant");

const QHash<QString, SimulatedAsteriskDialer::Outcome::Kind>& outcomeKinds()
{
    static const QHash<QString, SimulatedAsteriskDialer::Outcome::Kind> kinds{
        {QStringLiteral("human"), SimulatedAsteriskDialer::Outcome::Human},
        {QStringLiteral("machine"), SimulatedAsteriskDialer::Outcome::Machine},
        {QStringLiteral("fax"), SimulatedAsteriskDialer::Outcome::Fax},
        {QStringLiteral("autoattended"), SimulatedAsteriskDialer::Outcome::AutoAttended},
        {QStringLiteral("failure"), SimulatedAsteriskDialer::Outcome::Failure},
        {QStringLiteral("silence"), SimulatedAsteriskDialer::Outcome::Silence},
        {QStringLiteral("refused"), SimulatedAsteriskDialer::Outcome::Refused},
        {QStringLiteral("rejected"), SimulatedAsteriskDialer::Outcome::Rejected}};
    return kinds;
}

} // namespace

SimulatedAsteriskDialer::SimulatedAsteriskDialer(SimulatedAsterisk* asterisk, QObject* parent)
    : QObject(parent)
    , m_asterisk(asterisk)
{
    connect(asterisk, &SimulatedAsterisk::actionReceived, this, &SimulatedAsteriskDialer::attend);
    connect(asterisk, &SimulatedAsterisk::clientDisconnected, this, &SimulatedAsteriskDialer::connectionClosed);
    connect(asterisk, &SimulatedAsterisk::loggedIn, this, &SimulatedAsteriskDialer::connectionLoggedIn);
}

void SimulatedAsteriskDialer::setOutcome(const QString& number, const Outcome& outcome)
{
    m_outcomes.insert(number, outcome);
}

bool SimulatedAsteriskDialer::parseOutcome(const QStringList& words, Outcome* outcome)
{
    if (words.isEmpty() || !outcomeKinds().contains(words.constFirst()))
        return false;
    Outcome parsed;
    parsed.kind = outcomeKinds().value(words.constFirst());
    if (parsed.kind == Outcome::Rejected)
        return parseRejection(words, outcome);
    if (parsed.kind == Outcome::Refused) {
        parsed.message = words.mid(1).join(QLatin1Char(' '));
        *outcome = parsed;
        return true;
    }
    if (parsed.kind != Outcome::Failure) {
        const qsizetype timing = words.indexOf(QStringLiteral("after"));
        if (words.size() != 1 && (timing != 1 || !parseTiming(words.mid(2), &parsed)))
            return false;
        *outcome = parsed;
        return true;
    }
    bool ok = words.size() >= 2;
    if (ok)
        parsed.reason = words.at(1).toInt(&ok);
    qsizetype next = 2;
    if (ok && words.size() > next) {
        bool number = false;
        const int cause = words.at(next).toInt(&number);
        if (number) {
            parsed.cause = cause;
            ++next;
        }
    }
    for (; ok && next < words.size(); ++next) {
        if (words.at(next) == QLatin1String("first"))
            parsed.secondLegFirst = true;
        else if (words.at(next) == QLatin1String("last"))
            parsed.legsFirst = true;
        else if (words.at(next) == QLatin1String("held"))
            parsed.held = true;
        else
            ok = false;
    }
    if (ok)
        *outcome = parsed;
    return ok;
}

bool SimulatedAsteriskDialer::parseTiming(const QStringList& words, Outcome* outcome)
{
    if (words.size() < 2 || words.size() > 3)
        return false;
    bool ok = true;
    QList<int> values;
    for (const QString& word : words) {
        values << word.toInt(&ok);
        if (!ok || values.constLast() < 0)
            return false;
    }
    outcome->answerMsecs = values.at(0);
    outcome->detectionMsecs = values.at(1);
    if (values.size() == 3)
        outcome->talkMsecs = values.at(2);
    return true;
}

void SimulatedAsteriskDialer::setAgentBehaviour(const QString& peer, const AgentBehaviour& behaviour)
{
    m_agentBehaviours.insert(peer, behaviour);
}

QString SimulatedAsteriskDialer::agentCommand(const QStringList& words)
{
    static const QHash<QString, AgentBehaviour::Kind> kinds{{QStringLiteral("noanswer"), AgentBehaviour::NoAnswer},
                                                           {QStringLiteral("auto"), AgentBehaviour::AutoAnswer},
                                                           {QStringLiteral("manual"), AgentBehaviour::Manual}};
    if (words.size() == 2 && words.at(0) == QLatin1String("ringout")) {
        const QString firstLeg = m_agentCalls.value(words.at(1));
        if (!m_calls.contains(firstLeg) || m_calls.value(firstLeg).agentChannel.isEmpty())
            return QStringLiteral("error: no call rings at %1").arg(words.at(1));
        ringOut(words.at(1), firstLeg);
        return QStringLiteral("agent %1 rang out").arg(words.at(1));
    }
    if (words.size() < 2 || words.size() > 3 || !kinds.contains(words.at(0)))
        return QString();
    AgentBehaviour behaviour;
    behaviour.kind = kinds.value(words.at(0));
    bool ok = true;
    if (words.size() == 3)
        behaviour.pickupMsecs = words.at(2).toInt(&ok);
    if (!ok || behaviour.pickupMsecs < 0)
        return QString();
    setAgentBehaviour(words.at(1), behaviour);
    return QStringLiteral("agent %1: %2").arg(words.at(1), words.at(0));
}

bool SimulatedAsteriskDialer::parseRejection(const QStringList& words, Outcome* outcome)
{
    if (words.size() != 2)
        return false;
    bool ok = false;
    const int reason = words.at(1).toInt(&ok);
    if (!ok)
        return false;
    outcome->kind = Outcome::Rejected;
    outcome->reason = reason;
    return true;
}

bool SimulatedAsteriskDialer::refuse(const SimulatedAsteriskAction& action, const Call& call, const Outcome& outcome)
{
    if (outcome.kind == Outcome::Refused) {
        const QString message = outcome.message.isEmpty() ? QStringLiteral("Originate failed") : outcome.message;
        reply(action, QStringLiteral("Response: Error\nActionID: ${ActionID}\nMessage: %1\n\n").arg(message));
        return true;
    }
    if (outcome.kind != Outcome::Rejected)
        return false;
    // Queued, then failed before any channel existed: no Newchannel, no Hangup.
    reply(action, QStringLiteral("Response: Success\nMessage: Originate successfully queued\n\n"
                                 "Event: OriginateResponse\nPrivilege: call,all\nActionID: ${ActionID}\n"
                                 "Response: Failure\nChannel: Local/%1@%2\nContext: %3\nExten: %1\n"
                                 "Reason: %4\nUniqueid: <null>\nCallerIDNum: <unknown>\n"
                                 "CallerIDName: <unknown>\n\n")
                      .arg(call.number, call.context, action.value(QStringLiteral("Context")))
                      .arg(outcome.reason));
    return true;
}

bool SimulatedAsteriskDialer::handles(const QString& line)
{
    const QString command = line.trimmed().section(QLatin1Char(' '), 0, 0);
    return command == QLatin1String("dial") || command == QLatin1String("agent")
           || command == QLatin1String("redirect");
}

QString SimulatedAsteriskDialer::execute(const QString& line)
{
    const QStringList words = line.simplified().split(QLatin1Char(' '));
    if (words.constFirst() == QLatin1String("redirect") && words.size() == 3 && words.at(1) == QLatin1String("lag")) {
        bool ok = false;
        const int lag = words.at(2).toInt(&ok);
        if (ok && lag >= 0) {
            m_redirectLagMsecs = lag;
            return QStringLiteral("redirect lag %1").arg(lag);
        }
    }
    if (words.constFirst() == QLatin1String("dial") && words.size() == 3 && words.at(2) == QLatin1String("end")) {
        for (auto it = m_calls.begin(); it != m_calls.end(); ++it) {
            if (it->number == words.at(1) && !it->pendingFailure.isEmpty()) {
                const int connection = it->connection;
                send(it->pendingFailure, connection);
                m_calls.erase(it);
                callChanged(connection);
                return QStringLiteral("dial %1: ended").arg(words.at(1));
            }
        }
        return QStringLiteral("error: no held call to %1").arg(words.at(1));
    }
    if (words.constFirst() == QLatin1String("dial") && words.size() == 3 && words.at(2) == QLatin1String("answer")) {
        for (auto it = m_calls.cbegin(); it != m_calls.cend(); ++it) {
            if (it->number == words.at(1) && !it->pendingAnswer.isEmpty()) {
                answerNow(it.key());
                return QStringLiteral("dial %1: answered").arg(words.at(1));
            }
        }
        return QStringLiteral("error: no call to %1 waits for its answer").arg(words.at(1));
    }
    if (words.constFirst() == QLatin1String("dial") && words.size() == 3 && words.at(2) == QLatin1String("detect")) {
        for (auto it = m_calls.cbegin(); it != m_calls.cend(); ++it) {
            if (it->number == words.at(1) && !it->pendingDetection.isEmpty()) {
                detect(it.key());
                return QStringLiteral("dial %1: detected").arg(words.at(1));
            }
        }
        return QStringLiteral("error: no call to %1 waits for its detection").arg(words.at(1));
    }
    if (words.constFirst() == QLatin1String("dial") && words.size() >= 3) {
        Outcome outcome;
        if (parseOutcome(words.mid(2), &outcome)) {
            setOutcome(words.at(1), outcome);
            return QStringLiteral("dial %1: %2").arg(words.at(1), words.mid(2).join(QLatin1Char(' ')));
        }
    } else if (words.constFirst() == QLatin1String("agent") && words.size() >= 3) {
        if (words.at(1) == QLatin1String("answer") && words.size() == 3) {
            return answerAgent(words.at(2)) ? QStringLiteral("agent %1 answered").arg(words.at(2))
                                            : QStringLiteral("error: no call rings at %1").arg(words.at(2));
        }
        if (words.at(1) == QLatin1String("hangup") && words.size() == 4) {
            return hangUpAgentCall(words.at(2), words.at(3).toInt())
                       ? QStringLiteral("agent %1 hung up").arg(words.at(2))
                       : QStringLiteral("error: no call at %1").arg(words.at(2));
        }
        const QString answer = agentCommand(words.mid(1));
        if (!answer.isNull())
            return answer;
    }
    return QStringLiteral("error: unknown command: ") + line.trimmed();
}

void SimulatedAsteriskDialer::attend(const SimulatedAsteriskAction& action)
{
    const QString type = action.type().toLower();
    // Answered already, from what was queued: a later change of the calls
    // is no longer this connection's to hear in a Status.
    if (type == QLatin1String("status") && m_awaitingStatus.remove(action.connection()))
        refreshStatus();
    if (type == QLatin1String("originate")
        && action.value(QStringLiteral("Channel")).startsWith(QLatin1String("Local/")))
        originate(action);
    else if (type == QLatin1String("setvar") && !setCallVariable(action))
        reply(action, QStringLiteral("Response: Error\nMessage: Variable not set\n"));
    else if (type == QLatin1String("setvar"))
        reply(action, QStringLiteral("Response: Success\nMessage: Variable Set\n"));
    else if (type == QLatin1String("getvar"))
        answerGetVar(action);
    else if (type == QLatin1String("redirect") && action.value(QStringLiteral("Context")) == attendantContext
             && m_redirectLagMsecs > 0)
        QTimer::singleShot(m_redirectLagMsecs, this, [=, this] { redirect(action); });
    else if (type == QLatin1String("redirect") && action.value(QStringLiteral("Context")) == attendantContext)
        redirect(action);
    if (type == QLatin1String("setvar") && action.value(QStringLiteral("Variable")) == QLatin1String("AttendingAgent"))
        m_attendingAgents.insert(action.value(QStringLiteral("Channel")), action.value(QStringLiteral("Value")));
    if (type == QLatin1String("setvar")
        && action.value(QStringLiteral("Variable")) == QLatin1String("AutoAttendantContext"))
        m_attendantContexts.insert(action.value(QStringLiteral("Channel")), action.value(QStringLiteral("Value")));
}

bool SimulatedAsteriskDialer::setCallVariable(const SimulatedAsteriskAction& action)
{
    const QString channel = action.value(QStringLiteral("Channel"));
    auto it = m_calls.find(channel);
    const bool first = it != m_calls.end();
    for (auto other = m_calls.begin(); !first && other != m_calls.end(); ++other) {
        if (other->secondLeg == channel) {
            it = other;
            break;
        }
    }
    if (it == m_calls.end())
        return true;
    const QString variable = action.value(QStringLiteral("Variable"));
    const QString value = action.value(QStringLiteral("Value"));
    // Asterisk matches function names case-sensitively.
    if (variable.startsWith(QLatin1String("Cdr(")))
        return false;
    // The first leg posts no record: what is set there is lost.
    if (first)
        return true;
    if (variable == QLatin1String("CDR(AccountCode)"))
        it->secondRecord.insert(QStringLiteral("AccountCode"), value);
    else if (variable == QLatin1String("CDR(UserField)"))
        it->secondRecord.insert(QStringLiteral("UserField"), value);
    return true;
}

bool SimulatedAsteriskDialer::answerGetVar(const SimulatedAsteriskAction& action)
{
    const QString channel = action.value(QStringLiteral("Channel"));
    const QString variable = action.value(QStringLiteral("Variable"));
    if (variable != QLatin1String("CDR(answer)"))
        return false;
    for (const Call& call : std::as_const(m_calls)) {
        const bool agentLeg = call.bridged && channel == call.agentChannel;
        if (!agentLeg && channel != call.firstLeg)
            continue;
        // The first leg's record answered with the person, and again with
        // the agent once bridged to him; not yet answered, it has none.
        const QDateTime answered = call.bridged ? call.bridgeTime : call.answered ? call.answerTime : QDateTime();
        reply(action, QStringLiteral("Response: Success\nVariable: %1\nValue: %2\n")
                          .arg(variable, answered.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
        return true;
    }
    return false;
}

QString SimulatedAsteriskDialer::cdr(const Call& call)
{
    const QHash<QString, QString>& record = call.secondRecord;
    // Asterisk writes "Name" <number>, or the number alone.
    static const QRegularExpression named(QStringLiteral("^\"?([^\"<]*?)\"?\\s*<([^>]*)>$"));
    QString source = call.callerId;
    QString callerId = call.callerId;
    if (const QRegularExpressionMatch match = named.match(call.callerId); match.hasMatch()) {
        source = match.captured(2);
        callerId = match.captured(1).isEmpty() ? source : QStringLiteral("\"%1\" <%2>").arg(match.captured(1), source);
    }
    const QDateTime end = QDateTime::currentDateTime();
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    return QStringLiteral("Event: Cdr\nPrivilege: cdr,all\nAccountCode: %1\nSource: %2\nDestination: %3\n"
                          "DestinationContext: %4\nCallerID: %5\nChannel: %6\nDestinationChannel: \n"
                          "LastApplication: Wait\nLastData: 30\n")
               .arg(record.value(QStringLiteral("AccountCode"), call.account), source, call.number, call.context,
                    callerId, call.secondLeg)
           + QStringLiteral("StartTime: %1\nAnswerTime: %2\nEndTime: %3\nDuration: %4\nBillableSeconds: %5\n"
                            "Disposition: ANSWERED\nAMAFlags: DOCUMENTATION\nUniqueID: %6\nUserField: %7\n\n")
                 .arg(call.startTime.toString(format), call.answerTime.toString(format), end.toString(format),
                      QString::number(call.startTime.secsTo(end)), QString::number(call.answerTime.secsTo(end)),
                      call.secondUniqueId, record.value(QStringLiteral("UserField")));
}

void SimulatedAsteriskDialer::reply(const SimulatedAsteriskAction& action, const QString& script)
{
    m_asterisk->reply(action, m_liveChannels ? m_liveChannels->followScript(script) : script);
}

void SimulatedAsteriskDialer::send(const QString& script, int connection)
{
    m_asterisk->send(m_liveChannels ? m_liveChannels->followScript(script) : script, connection);
}

QString SimulatedAsteriskDialer::nextUniqueId()
{
    return QStringLiteral("1797240000.%1").arg(m_uniqueSequence++);
}

QString SimulatedAsteriskDialer::newChannel(const QString& channel, int state, const QString& exten,
                                            const QString& context, const QString& uniqueId,
                                            const QString& callerId)
{
    static const QStringList states{QStringLiteral("Down"), QString(), QString(), QString(),
                                    QStringLiteral("Ring"), QStringLiteral("Ringing"), QStringLiteral("Up")};
    return QStringLiteral("Event: Newchannel\nPrivilege: call,all\nChannel: %1\nChannelState: %2\n"
                          "ChannelStateDesc: %3\nCallerIDNum: %4\nCallerIDName: \nAccountCode: \nExten: %5\n"
                          "Context: %6\nUniqueid: %7\n\n")
        .arg(channel, QString::number(state), states.value(state), callerId, exten, context, uniqueId);
}

QString SimulatedAsteriskDialer::newState(const QString& channel, int state, const QString& uniqueId,
                                          const QString& callerId)
{
    const QString description = state == 5 ? QStringLiteral("Ringing") : QStringLiteral("Up");
    return QStringLiteral("Event: Newstate\nPrivilege: call,all\nChannel: %1\nChannelState: %2\n"
                          "ChannelStateDesc: %3\nCallerIDNum: %4\nCallerIDName: \nConnectedLineNum: \n"
                          "ConnectedLineName: \nUniqueid: %5\n\n")
        .arg(channel, QString::number(state), description, callerId, uniqueId);
}

QString SimulatedAsteriskDialer::hangup(const QString& channel, const QString& uniqueId, int cause)
{
    return QStringLiteral("Event: Hangup\nPrivilege: call,all\nChannel: %1\nUniqueid: %2\n"
                          "CallerIDNum: <unknown>\nCallerIDName: <unknown>\nConnectedLineNum: <unknown>\n"
                          "ConnectedLineName: <unknown>\nAccountCode: \nCause: %3\nCause-txt: \n\n")
        .arg(channel, uniqueId, QString::number(cause));
}

void SimulatedAsteriskDialer::originate(const SimulatedAsteriskAction& action)
{
    // Channel: Local/<number>@<context>/n
    static const QRegularExpression dialString(QStringLiteral("^Local/([^@]+)@(.+)/n$"));
    const QRegularExpressionMatch match = dialString.match(action.value(QStringLiteral("Channel")));
    if (!match.hasMatch())
        return;
    Call call;
    call.connection = action.connection();
    call.number = match.captured(1);
    call.context = match.captured(2);
    const QHash<QString, QString> variables =
        SimulatedDialplan::originateVariables(action.value(QStringLiteral("Variable")), QLatin1Char(','));
    call.phoneId = variables.value(QStringLiteral("PHONEID"));
    call.callerId = action.value(QStringLiteral("CallerID"));
    call.account = action.value(QStringLiteral("Account"));
    call.candidateContext = action.value(QStringLiteral("Context"));
    call.startTime = QDateTime::currentDateTime();
    call.answerTime = call.startTime;
    const QString base = QStringLiteral("Local/%1@%2-%3").arg(call.number, call.context).arg(m_instance++, 8, 16,
                                                                                              QLatin1Char('0'));
    call.firstLeg = base + QStringLiteral(";1");
    call.secondLeg = base + QStringLiteral(";2");
    call.firstUniqueId = nextUniqueId();
    call.secondUniqueId = nextUniqueId();
    const Outcome outcome = m_outcomes.value(call.number);
    if (refuse(action, call, outcome))
        return;

    QString script = QStringLiteral("Response: Success\nMessage: Originate successfully queued\n\n");
    if (outcome.kind == Outcome::Silence) {
        reply(action, script);
        return;
    }
    script += newChannel(call.firstLeg, 0, call.number, call.context, call.firstUniqueId);
    script += newChannel(call.secondLeg, 4, call.number, call.context, call.secondUniqueId);
    if (outcome.kind == Outcome::Failure) {
        const qsizetype held = script.size();
        if (outcome.secondLegFirst || outcome.legsFirst)
            script += hangup(call.secondLeg, call.secondUniqueId, outcome.cause);
        if (outcome.legsFirst)
            script += hangup(call.firstLeg, call.firstUniqueId, outcome.cause);
        script += QStringLiteral("Event: OriginateResponse\nPrivilege: call,all\nActionID: ${ActionID}\n"
                                 "Response: Failure\nChannel: Local/%1@%2\nContext: %3\nExten: %1\nReason: %4\n"
                                 "Uniqueid: <null>\nCallerIDNum: <unknown>\nCallerIDName: <unknown>\n\n")
                      .arg(call.number, call.context, action.value(QStringLiteral("Context")))
                      .arg(outcome.reason);
        if (!outcome.secondLegFirst && !outcome.legsFirst)
            script += hangup(call.secondLeg, call.secondUniqueId, outcome.cause);
        if (!outcome.legsFirst)
            script += hangup(call.firstLeg, call.firstUniqueId, outcome.cause);
        if (outcome.held) {
            // Rings until "dial NUMBER end", outliving the connection.
            call.kind = outcome.kind;
            call.pendingFailure = script.mid(held);
            call.pendingFailure.replace(QLatin1String("${ActionID}"), action.value(QStringLiteral("ActionID")));
            m_calls.insert(call.firstLeg, call);
            reply(action, script.left(held));
            return;
        }
        reply(action, script);
        return;
    }
    const qsizetype queued = script.size();
    script += newState(call.secondLeg, 6, call.secondUniqueId);
    script += newState(call.firstLeg, 6, call.firstUniqueId);
    script += QStringLiteral("Event: OriginateResponse\nPrivilege: call,all\nActionID: ${ActionID}\n"
                             "Response: Success\nChannel: %1\nContext: %2\nExten: %3\nReason: 4\nUniqueid: %4\n"
                             "CallerIDNum: <unknown>\nCallerIDName: <unknown>\n\n")
                  .arg(call.firstLeg, action.value(QStringLiteral("Context")), call.number, call.firstUniqueId);
    const qsizetype answered = script.size();
    call.talkMsecs = outcome.talkMsecs;
    static const QHash<Outcome::Kind, QString> events{{Outcome::Human, QStringLiteral("HumanWaiting")},
                                                      {Outcome::Machine, QStringLiteral("AnsweringMachineDetected")},
                                                      {Outcome::Fax, QStringLiteral("FaxDetected")},
                                                      {Outcome::AutoAttended, QStringLiteral("AutoAttending")}};
    script += m_dialplan.userEventScript(candidateContext, events.value(outcome.kind),
                                         {{QStringLiteral("PHONEID"), call.phoneId},
                                          {QStringLiteral("CHANNEL"), call.firstLeg},
                                          {QStringLiteral("UNIQUEID"), call.firstUniqueId}},
                                         SimulatedDialplan::Asterisk16);
    if (outcome.kind != Outcome::Human) {
        script += QLatin1Char('\n') + hangup(call.secondLeg, call.secondUniqueId, outcome.cause);
        script += hangup(call.firstLeg, call.firstUniqueId, outcome.cause);
    }
    call.kind = outcome.kind;
    call.answered = outcome.answerMsecs < 0;
    call.location = call.candidateContext;
    // A timed call is kept until its detection (a person's until its end).
    if (outcome.kind == Outcome::Human || outcome.answerMsecs >= 0)
        m_calls.insert(call.firstLeg, call);
    if (outcome.answerMsecs >= 0) {
        playLater(action, call.firstLeg, script.left(queued), script.mid(queued, answered - queued), script.mid(answered), outcome);
        return;
    }
    reply(action, script);
}

void SimulatedAsteriskDialer::playLater(const SimulatedAsteriskAction& action, const QString& firstLeg,
                                        const QString& now, const QString& answered, const QString& detected,
                                        const Outcome& outcome)
{
    reply(action, now);
    const QString actionId = action.value(QStringLiteral("ActionID"));
    QString answer = answered;
    answer.replace(QLatin1String("${ActionID}"), actionId);
    m_calls[firstLeg].pendingDetection = detected;
    m_calls[firstLeg].pendingAnswer = answer;
    m_calls[firstLeg].detectionMsecs = outcome.detectionMsecs;
    QTimer::singleShot(outcome.answerMsecs, this, [=, this] { answerNow(firstLeg); });
}

bool SimulatedAsteriskDialer::answerNow(const QString& firstLeg)
{
    const auto it = m_calls.find(firstLeg);
    if (it == m_calls.end() || it->pendingAnswer.isEmpty())
        return false;
    it->answerTime = QDateTime::currentDateTime();
    it->answered = true;
    send(std::exchange(it->pendingAnswer, QString()), it->connection);
    callChanged(it->connection);
    QTimer::singleShot(it->detectionMsecs, this, [=, this] { detect(firstLeg); });
    return true;
}

bool SimulatedAsteriskDialer::detect(const QString& firstLeg)
{
    const auto it = m_calls.find(firstLeg);
    if (it == m_calls.end() || it->pendingDetection.isEmpty())
        return false;
    send(std::exchange(it->pendingDetection, QString()), it->connection);
    const int connection = it->connection;
    if (it->kind == Outcome::Human)
        waitForHandOver(firstLeg);
    else
        m_calls.erase(it);
    callChanged(connection);
    return true;
}

void SimulatedAsteriskDialer::connectionClosed(int connection)
{
    if (m_closedConnections.contains(connection))
        return;
    m_closedConnections.insert(connection);
    m_awaitingStatus.remove(connection);
    refreshStatus();
}

void SimulatedAsteriskDialer::callChanged(int connection)
{
    if (m_closedConnections.contains(connection) || m_awaitingStatus.contains(connection))
        refreshStatus();
}

QString SimulatedAsteriskDialer::statusEvents(const Call& call, int* items)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString seconds = QString::number(call.startTime.secsTo(now));
    const QString marked = QStringLiteral("%1_Kestrovane_%2").arg(call.number, call.phoneId);
    // A channel without dialplan: no context, no age.
    const auto shortForm = [](const QString& channel, const QString& callerId, const QString& connected,
                              const QString& state, const QString& bridge, const QString& bridgeId,
                              const QString& uniqueId) {
        return QStringLiteral("Event: Status\nPrivilege: Call\nChannel: %1\nCallerIDNum: %2\n"
                              "CallerIDName: <unknown>\nConnectedLineNum: %3\nConnectedLineName: <unknown>\n"
                              "Account: \nState: %4\n")
                   .arg(channel, callerId, connected, state)
               + (bridge.isEmpty() ? QString()
                                   : QStringLiteral("BridgedChannel: %1\nBridgedUniqueid: %2\n").arg(bridge, bridgeId))
               + QStringLiteral("Uniqueid: %1\nActionID: ${ActionID}\n\n").arg(uniqueId);
    };
    const auto longForm = [&seconds](const QString& channel, const QString& callerId, int state,
                                     const QString& context, const QString& exten, const QString& bridge,
                                     const QString& bridgeId, const QString& uniqueId) {
        static const QHash<int, QString> states{{4, QStringLiteral("Ring")}, {6, QStringLiteral("Up")}};
        return QStringLiteral("Event: Status\nPrivilege: Call\nChannel: %1\nCallerIDNum: %2\n"
                              "CallerIDName: <unknown>\nConnectedLineNum: <unknown>\n"
                              "ConnectedLineName: <unknown>\nAccountcode: \nChannelState: %3\n"
                              "ChannelStateDesc: %4\nContext: %5\nExtension: %6\nPriority: 1\nSeconds: %7\n")
                   .arg(channel, callerId, QString::number(state), states.value(state), context, exten, seconds)
               + (bridge.isEmpty() ? QString()
                                   : QStringLiteral("BridgedChannel: %1\nBridgedUniqueid: %2\n").arg(bridge, bridgeId))
               + QStringLiteral("Uniqueid: %1\nActionID: ${ActionID}\n\n").arg(uniqueId);
    };
    QString events;
    const bool handedOver = !call.agentChannel.isEmpty();
    if (handedOver) {
        const QString peer = call.agentChannel.section(QLatin1Char('/'), 1).section(QLatin1Char('-'), 0, 0);
        events += shortForm(call.agentChannel, peer, marked,
                            call.bridged ? QStringLiteral("Up") : QStringLiteral("Ringing"),
                            call.bridged ? call.firstLeg : QString(), call.firstUniqueId, call.agentUniqueId);
        ++*items;
    }
    if (call.answered) {
        const bool inCandidate = call.location == call.candidateContext;
        events += longForm(call.firstLeg, handedOver ? marked : QStringLiteral("<unknown>"), 6, call.location,
                           inCandidate ? call.number : QStringLiteral("s"), call.bridged ? call.agentChannel : QString(),
                           call.agentUniqueId, call.firstUniqueId);
    } else {
        events += shortForm(call.firstLeg, QStringLiteral("<unknown>"), QStringLiteral("<unknown>"),
                            QStringLiteral("Down"), QString(), QString(), call.firstUniqueId);
    }
    events += longForm(call.secondLeg, QStringLiteral("<unknown>"), call.answered ? 6 : 4, call.context, call.number,
                       QString(), QString(), call.secondUniqueId);
    *items += 2;
    return events;
}

void SimulatedAsteriskDialer::refreshStatus()
{
    m_asterisk->dropQueuedReplies(QStringLiteral("Status"));
    QString events;
    int items = 0;
    for (const Call& call : std::as_const(m_calls)) {
        if (m_closedConnections.contains(call.connection) || m_awaitingStatus.contains(call.connection))
            events += statusEvents(call, &items);
    }
    if (items == 0)
        return;
    m_asterisk->queueReply(QStringLiteral("Status"),
                           QStringLiteral("Response: Success\nActionID: ${ActionID}\nMessage: Channel status will "
                                          "follow\n\n")
                               + events
                               + QStringLiteral("Event: StatusComplete\nActionID: ${ActionID}\nItems: %1\n")
                                     .arg(items));
}

void SimulatedAsteriskDialer::connectionLoggedIn(int connection)
{
    bool tookOver = false;
    for (Call& call : m_calls) {
        if (m_closedConnections.contains(call.connection)) {
            call.connection = connection;
            tookOver = true;
        }
    }
    if (tookOver)
        m_awaitingStatus.insert(connection);
}

void SimulatedAsteriskDialer::waitForHandOver(const QString& firstLeg)
{
    // The snippet's MusicOnHold(none,1) before it looks at the variable, and
    // again while the variable is empty.
    QTimer::singleShot(1000, this, [=, this] {
        const auto it = m_calls.constFind(firstLeg);
        if (it == m_calls.constEnd() || !it->agentChannel.isEmpty())
            return;
        if (m_attendantContexts.value(firstLeg).isEmpty()) {
            waitForHandOver(firstLeg);
            return;
        }
        send(m_dialplan.userEventScript(candidateContext, QStringLiteral("AutoAttending"),
                                        {{QStringLiteral("PHONEID"), it->phoneId},
                                         {QStringLiteral("CHANNEL"), it->firstLeg},
                                         {QStringLiteral("UNIQUEID"), it->firstUniqueId}},
                                        SimulatedDialplan::Asterisk16),
             it->connection);
        m_calls[firstLeg].location = m_attendantContexts.value(firstLeg);
        callChanged(it->connection);
        endAtTheAttendant(firstLeg);
    });
}

void SimulatedAsteriskDialer::endAtTheAttendant(const QString& firstLeg)
{
    const Call call = m_calls.value(firstLeg);
    if (call.talkMsecs < 0)
        return;
    QTimer::singleShot(call.talkMsecs, this, [=, this] {
        const auto it = m_calls.constFind(firstLeg);
        // Handed to an agent in the meantime: the agent's call ends it.
        if (it == m_calls.constEnd() || !it->agentChannel.isEmpty())
            return;
        const int connection = it->connection;
        send(hangup(it->secondLeg, it->secondUniqueId, 16) + hangup(it->firstLeg, it->firstUniqueId, 16),
             connection);
        m_calls.remove(firstLeg);
        callChanged(connection);
    });
}

void SimulatedAsteriskDialer::redirect(const SimulatedAsteriskAction& action)
{
    const QString channel = action.value(QStringLiteral("Channel"));
    const auto it = m_calls.find(channel);
    const QString device = m_attendingAgents.value(channel);
    if (it == m_calls.end() || !device.startsWith(QLatin1String("SIP/"))) {
        reply(action, QStringLiteral("Response: Error\nMessage: Channel not found\n"));
        return;
    }
    const QString peer = device.mid(4);
    it->agentChannel = QStringLiteral("%1-%2").arg(device).arg(m_instance++, 8, 16, QLatin1Char('0'));
    it->agentUniqueId = nextUniqueId();
    it->location = attendantContext;
    m_agentCalls.insert(peer, channel);
    // The snippet marks the caller id before it dials the agent.
    const QString callerId = QStringLiteral("%1_Kestrovane_%2").arg(it->number, it->phoneId);
    QString script = QStringLiteral("Response: Success\nMessage: Redirect successful\n\n");
    script += QStringLiteral("Event: NewCallerid\nPrivilege: call,all\nChannel: %1\nCallerIDNum: %2\n"
                             "CallerIDName: \nUniqueid: %3\nCID-CallingPres: 0 (Presentation Allowed, Not "
                             "Screened)\n\n")
                  .arg(channel, callerId, it->firstUniqueId);
    script += newChannel(it->agentChannel, 0, QString(), QStringLiteral("from-internal"), it->agentUniqueId, peer);
    script += QStringLiteral("Event: Dial\nPrivilege: call,all\nSubEvent: Begin\nChannel: %1\nDestination: %2\n"
                             "CallerIDNum: %3\nCallerIDName: \nConnectedLineNum: <unknown>\n"
                             "ConnectedLineName: <unknown>\nUniqueID: %4\nDestUniqueID: %5\nDialstring: %6\n\n")
                  .arg(channel, it->agentChannel, callerId, it->firstUniqueId, it->agentUniqueId, peer);
    script += newState(it->agentChannel, 5, it->agentUniqueId, peer);
    reply(action, script);
    callChanged(it->connection);
    ringBehaviour(peer, channel);
}

void SimulatedAsteriskDialer::ringBehaviour(const QString& peer, const QString& firstLeg)
{
    const AgentBehaviour behaviour = m_agentBehaviours.value(peer);
    if (behaviour.kind == AgentBehaviour::Manual)
        return;
    const QString agentChannel = m_calls.value(firstLeg).agentChannel;
    QTimer::singleShot(behaviour.pickupMsecs, this, [=, this] {
        // Only while that same ring is still on.
        const auto it = m_calls.constFind(firstLeg);
        if (it == m_calls.constEnd() || it->agentChannel != agentChannel)
            return;
        if (behaviour.kind == AgentBehaviour::NoAnswer) {
            ringOut(peer, firstLeg);
            return;
        }
        answerAgent(peer);
        if (it->talkMsecs >= 0) {
            QTimer::singleShot(it->talkMsecs, this, [=, this] {
                const auto talking = m_calls.constFind(firstLeg);
                if (talking != m_calls.constEnd() && talking->agentChannel == agentChannel)
                    hangUpAgentCall(peer, 16);
            });
        }
    });
}

void SimulatedAsteriskDialer::ringOut(const QString& peer, const QString& firstLeg)
{
    auto it = m_calls.find(firstLeg);
    m_agentCalls.remove(peer);
    QString script = hangup(it->agentChannel, it->agentUniqueId, 19);
    script += QStringLiteral("Event: Dial\nPrivilege: call,all\nSubEvent: End\nChannel: %1\nUniqueID: %2\n"
                             "DialStatus: NOANSWER\n\n")
                  .arg(it->firstLeg, it->firstUniqueId);
    it->agentChannel.clear();
    it->agentUniqueId.clear();
    // The snippet goes on to the automatic attendant, when the daemon set one.
    if (!m_attendantContexts.value(firstLeg).isEmpty()) {
        it->location = m_attendantContexts.value(firstLeg);
        script += m_dialplan.userEventScript(attendantContext, QStringLiteral("AutoAttending"),
                                             {{QStringLiteral("PhoneId"), it->phoneId},
                                              {QStringLiteral("CHANNEL"), it->firstLeg},
                                              {QStringLiteral("UNIQUEID"), it->firstUniqueId}},
                                             SimulatedDialplan::Asterisk16);
    }
    send(script, it->connection);
    callChanged(it->connection);
    endAtTheAttendant(firstLeg);
}

bool SimulatedAsteriskDialer::answerAgent(const QString& peer)
{
    const auto it = m_calls.constFind(m_agentCalls.value(peer));
    if (it == m_calls.constEnd())
        return false;
    const QString callerId = QStringLiteral("%1_Kestrovane_%2").arg(it->number, it->phoneId);
    m_calls[it.key()].bridged = true;
    m_calls[it.key()].bridgeTime = QDateTime::currentDateTime();
    // Answered while nobody follows the call: the next Status lists the
    // bridge, as Asterisk would answer it then.
    callChanged(it->connection);
    QString script = newState(it->agentChannel, 6, it->agentUniqueId, peer);
    script += QStringLiteral("Event: Dial\nPrivilege: call,all\nSubEvent: End\nChannel: %1\nUniqueID: %2\n"
                             "DialStatus: ANSWER\n\n")
                  .arg(it->firstLeg, it->firstUniqueId);
    script += QStringLiteral("Event: Bridge\nPrivilege: call,all\nBridgestate: Link\nBridgetype: core\n"
                             "Channel1: %1\nChannel2: %2\nUniqueid1: %3\nUniqueid2: %4\nCallerID1: %5\n"
                             "CallerID2: %6\n\n")
                  .arg(it->firstLeg, it->agentChannel, it->firstUniqueId, it->agentUniqueId, callerId, peer);
    send(script, it->connection);
    return true;
}

bool SimulatedAsteriskDialer::hangUpAgentCall(const QString& peer, int cause)
{
    const QString firstLeg = m_agentCalls.take(peer);
    const auto it = m_calls.constFind(firstLeg);
    if (it == m_calls.constEnd())
        return false;
    const QString callerId = QStringLiteral("%1_Kestrovane_%2").arg(it->number, it->phoneId);
    QString script = QStringLiteral("Event: Bridge\nPrivilege: call,all\nBridgestate: Unlink\nBridgetype: core\n"
                                    "Channel1: %1\nChannel2: %2\nUniqueid1: %3\nUniqueid2: %4\nCallerID1: %5\n"
                                    "CallerID2: %6\n\n")
                         .arg(it->firstLeg, it->agentChannel, it->firstUniqueId, it->agentUniqueId, callerId, peer);
    script += hangup(it->agentChannel, it->agentUniqueId, cause);
    // The second leg's record comes right before its Hangup; the first leg
    // posts none.
    script += cdr(*it) + hangup(it->secondLeg, it->secondUniqueId, cause);
    script += hangup(it->firstLeg, it->firstUniqueId, cause);
    const int connection = it->connection;
    send(script, connection);
    m_calls.remove(firstLeg);
    callChanged(connection);
    return true;
}
