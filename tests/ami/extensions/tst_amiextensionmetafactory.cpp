#include "ami/client/amiextension.h"
#include "ami/client/amiextensionfactory.h"
#include "ami/client/amiextensionmanager.h"
#include "ami/extensions/amiextensionmetafactory.h"
#include "ami/extensions/versionextension.h"

#include "support/ami/extensionharness.h"
#include "support/testmain.h"

#include <QPointer>
#include <QTest>

namespace tst_amiextensionmetafactory {

namespace {

// The standard set in creation order, as the metafactory's table has it:
// a new row there needs no edit here.
QStringList standardNames()
{
    QStringList names;
    const AmiExtensionMetaFactory metaFactory;
    for (const AmiExtensionFactory* factory : metaFactory.factories())
        names << (factory->extensionType() ? QString::fromLatin1(factory->extensionType()->className()) : QString());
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
    // Every factory says what it creates; the extension's name must be that class's.
    for (const QString& className : standardNames()) {
        QVERIFY2(!className.isEmpty(), "a standard factory that does not name its extension's class");
        QTest::newRow(qPrintable(className)) << className;
    }
}

void TestAmiExtensionMetaFactory::standardExtension()
{
    QFETCH(QString, name);

    ExtensionHarness h;
    AmiExtensionMetaFactory().addStandardExtensions(h.manager());
    AmiExtension* extension = h.manager()->extension(name);
    QVERIFY(extension);
    // Typed look-ups (AmiExtension::extension<T>()) find an extension by its class name.
    QCOMPARE(QString::fromLatin1(extension->metaObject()->className()), name);
    QCOMPARE(extension->name(), name);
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
    // The call records follow the version extension from their constructor.
    QVERIFY(standardNames().indexOf(QStringLiteral("VersionExtension"))
            < standardNames().indexOf(QStringLiteral("CdrRecorderExtension")));
    QVERIFY(standardNames().contains(QStringLiteral("VersionExtension")));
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

} // namespace tst_amiextensionmetafactory

KESTROVANE_TEST_GUILESS_MAIN(tst_amiextensionmetafactory::TestAmiExtensionMetaFactory)
#include "tst_amiextensionmetafactory.moc"
