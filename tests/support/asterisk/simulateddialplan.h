#ifndef SIMULATEDDIALPLAN_H
#define SIMULATEDDIALPLAN_H

#include <QChar>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// The program's dialplan snippet (share/extensions_kestrovane.conf) read as
// Asterisk reads it, for the tests of the contract between the daemon and the
// snippet: which contexts, extensions and variables it has, and the user
// events it makes Asterisk send, as SimulatedAsteriskScript text for
// SimulatedAsterisk::send() or ExtensionHarness::receive().
//
//     SimulatedDialplan plan;
//     QVERIFY(plan.isLoaded());
//     const QString script = plan.userEventScript("kestrovane-candidate-call-14", "HumanWaiting",
//         {{"PHONEID", "7"}, {"CHANNEL", "Local/600@sales-0001;1"}}, SimulatedDialplan::Asterisk16);
//     h.receive(script);
//
// Only what the contract needs is read: "[context]" lines and
// "exten => extension,priority[(label)],Application(arguments)" lines, with
// ";" comments. Pattern extensions ("_X.", "_[0-9A-Za-z]!") match as in
// Asterisk.
class SimulatedDialplan
{
public:
    // How Asterisk turns UserEvent(name,Key: value,...) into an event.
    enum EventForm {
        // 1.0 to 1.2: "Event: UserEvent<name>", Channel and Uniqueid added by
        // Asterisk, the arguments packed into one header line with "|".
        Asterisk12,
        // 1.4: "Event: UserEvent", "UserEvent: <name>", the arguments packed
        // into one header line with "|".
        Asterisk14,
        // 1.6 and later: "Event: UserEvent", "UserEvent: <name>",
        // "Uniqueid", one header line per argument.
        Asterisk16
    };

    struct Step {
        QString extension;
        QString application;
        QStringList arguments; // split at "," as Asterisk does
    };

    // Reads `path`, by default the snippet in the source tree.
    explicit SimulatedDialplan(const QString& path = defaultPath());
    static QString defaultPath();

    bool isLoaded() const { return m_loaded; }
    QStringList contexts() const { return m_order; }
    bool hasContext(const QString& context) const { return m_steps.contains(context); }
    QList<Step> steps(const QString& context) const { return m_steps.value(context); }

    // The extension of `context` that Asterisk would run for `exten` at
    // priority 1 (an exact one before a pattern), or a null text.
    QString matchingExtension(const QString& context, const QString& exten) const;
    // The channel variables the context reads (${NAME}; functions such as
    // ${CALLERID(num)} are not variables).
    QSet<QString> variablesRead(const QString& context) const;
    // The names of the user events the context raises.
    QStringList userEventNames(const QString& context) const;
    // The arguments after the name of the context's first UserEvent(name,...).
    QStringList userEventArguments(const QString& context, const QString& name) const;

    // The event that the context's first UserEvent(name,...) makes Asterisk
    // send, with ${NAME} replaced from `variables` (a missing one is empty;
    // CHANNEL and UNIQUEID are also what Asterisk 1.2 adds itself). Null when
    // the context raises no such event.
    QString userEventScript(const QString& context, const QString& name, const QHash<QString, QString>& variables,
                            EventForm form) const;

    // The variables of an Originate's "Variable" header ("A=1|B=2" or "A=1,B=2").
    static QHash<QString, QString> originateVariables(const QString& header, QChar separator);
    // The Local channel Asterisk creates for an Originate's "Channel" header
    // ("Local/600@sales/n"): the side that runs the dialplan,
    // "Local/600@sales-<instance>;1".
    static QString localChannel(const QString& channelHeader, const QString& instance);

private:
    static bool patternMatches(const QString& pattern, const QString& exten);
    static QString substitute(QString text, const QHash<QString, QString>& variables);

    bool m_loaded = false;
    QStringList m_order;
    QHash<QString, QList<Step>> m_steps;
};

#endif // SIMULATEDDIALPLAN_H
