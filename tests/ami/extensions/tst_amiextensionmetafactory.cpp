#include "ami/client/amiextension.h"
#include "ami/client/amiextensionmanager.h"
#include "ami/extensions/agentextension.h"
#include "ami/extensions/amiextensionmetafactory.h"
#include "ami/extensions/auditextension.h"
#include "ami/extensions/callmanagementextension.h"
#include "ami/extensions/calltracker/callstatusextension.h"
#include "ami/extensions/cdrrecorderextension.h"
#include "ami/extensions/channelvariableextension.h"
#include "ami/extensions/iax2peerextension.h"
#include "ami/extensions/keepaliveextension.h"
#include "ami/extensions/kestrovaneextension.h"
#include "ami/extensions/parkextension.h"
#include "ami/extensions/previouscallsextension.h"
#include "ami/extensions/queueextension.h"
#include "ami/extensions/recordextension.h"
#include "ami/extensions/sippeerextension.h"
#include "ami/extensions/usereventextension.h"
#include "ami/extensions/versionextension.h"
#include "ami/extensions/voicemailextension.h"

#include "support/ami/extensionharness.h"

#include <QPointer>
#include <QTest>

namespace {

struct StandardExtension {
    const char* name;
    const QMetaObject* type;
};

// The standard set in creation order: one line per extension.
const StandardExtension standardSet[] = {
    {"AgentExtension", &AgentExtension::staticMetaObject},
    {"AuditExtension", &AuditExtension::staticMetaObject},
    {"CallManagementExtension", &CallManagementExtension::staticMetaObject},
    {"CallStatusExtension", &CallStatusExtension::staticMetaObject},
    {"ChannelVariableExtension", &ChannelVariableExtension::staticMetaObject},
    {"KestrovaneExtension", &KestrovaneExtension::staticMetaObject},
    {"KeepAliveExtension", &KeepAliveExtension::staticMetaObject},
    {"Iax2PeerExtension", &Iax2PeerExtension::staticMetaObject},
    {"ParkExtension", &ParkExtension::staticMetaObject},
    {"PreviousCallsExtension", &PreviousCallsExtension::staticMetaObject},
    {"QueueExtension", &QueueExtension::staticMetaObject},
    {"RecordExtension", &RecordExtension::staticMetaObject},
    {"SipPeerExtension", &SipPeerExtension::staticMetaObject},
    {"UserEventExtension", &UserEventExtension::staticMetaObject},
    {"VersionExtension", &VersionExtension::staticMetaObject},
    {"VoiceMailExtension", &VoiceMailExtension::staticMetaObject},
    {"CdrRecorderExtension", &CdrRecorderExtension::staticMetaObject},
};

QStringList standardNames()
{
    QStringList names;
    for (const StandardExtension& extension : standardSet)
        names << QString::fromLatin1(extension.name);
    return names;
}

// The extensions of the manager in the order they were created.
QStringList creationOrder(const AmiExtensionManager* manager)
{
    QStringList names;
    for (QObject* child : manager->children()) {
        if (auto* extension = qobject_cast<AmiExtension*>(child))
            names << extension->name();
    }
    return names;
}

} // namespace

class TestAmiExtensionMetaFactory : public QObject
{
    Q_OBJECT

private slots:
    void standardExtension_data();
    void standardExtension();
    void notInTheSet_data();
    void notInTheSet();
    void creationOrderAndNothingElse();
    void extensionsOutliveTheMetaFactory();
    void secondRunReplacesEveryExtension();
};

void TestAmiExtensionMetaFactory::standardExtension_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    for (const StandardExtension& extension : standardSet)
        QTest::newRow(extension.name) << QString::fromLatin1(extension.name) << QString::fromLatin1(extension.type->className());
}

void TestAmiExtensionMetaFactory::standardExtension()
{
    QFETCH(QString, name);
    QFETCH(QString, className);

    ExtensionHarness h;
    AmiExtensionMetaFactory().addStandardExtensions(h.manager());
    AmiExtension* extension = h.manager()->extension(name);
    QVERIFY(extension);
    QCOMPARE(QString::fromLatin1(extension->metaObject()->className()), className);
    QCOMPARE(extension->name(), name);
    // Typed look-ups (AmiExtension::extension<T>()) find an extension by its class name.
    QCOMPARE(name, className);
    QCOMPARE(extension->parent(), h.manager());
    QVERIFY(extension->eventsEnabled());
}

void TestAmiExtensionMetaFactory::notInTheSet_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("agent login is left out") << "AgentLoginExtension";
    QTest::newRow("names are case-sensitive") << "versionextension";
    QTest::newRow("no abbreviations") << "Version";
    QTest::newRow("a base class") << "VersionAbstractExtension";
    QTest::newRow("empty") << "";
}

void TestAmiExtensionMetaFactory::notInTheSet()
{
    QFETCH(QString, name);
    ExtensionHarness h;
    AmiExtensionMetaFactory().addStandardExtensions(h.manager());
    QVERIFY(!h.manager()->extension(name));
}

void TestAmiExtensionMetaFactory::creationOrderAndNothingElse()
{
    ExtensionHarness h;
    AmiExtensionMetaFactory().addStandardExtensions(h.manager());
    QCOMPARE(creationOrder(h.manager()), standardNames());
    QStringList sorted = standardNames();
    sorted.sort();
    QCOMPARE(h.manager()->extensionNames(), sorted);
}

void TestAmiExtensionMetaFactory::extensionsOutliveTheMetaFactory()
{
    ExtensionHarness h;
    h.setManagerVersion(QStringLiteral("1.1"));
    {
        AmiExtensionMetaFactory factories;
        factories.addStandardExtensions(h.manager());
    }
    auto* version = h.extension<VersionExtension>(QStringLiteral("VersionExtension"));
    QVERIFY(version);
    version->queryAsteriskVersion();
    QVERIFY(h.answerLast(QStringLiteral("CoreSettings"), {{QStringLiteral("AsteriskVersion"), QStringLiteral("1.8.32.3")}}));
    QCOMPARE(version->asteriskMinorVersion(), 8);
}

void TestAmiExtensionMetaFactory::secondRunReplacesEveryExtension()
{
    ExtensionHarness h;
    const AmiExtensionMetaFactory factories;
    factories.addStandardExtensions(h.manager());
    QList<QPointer<AmiExtension>> first;
    for (const QString& name : standardNames())
        first << h.manager()->extension(name);

    for (const QString& name : standardNames()) {
        QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("Warning: adding \"%1\", though it had already been "
                                                                   "added before. Deleting the old one.")
                                                         .arg(name)));
    }
    factories.addStandardExtensions(h.manager());

    for (const QPointer<AmiExtension>& old : std::as_const(first))
        QVERIFY(old.isNull());
    QCOMPARE(creationOrder(h.manager()), standardNames());
    for (const QString& name : standardNames())
        QVERIFY(h.manager()->extension(name));
}

QTEST_GUILESS_MAIN(TestAmiExtensionMetaFactory)
#include "tst_amiextensionmetafactory.moc"
