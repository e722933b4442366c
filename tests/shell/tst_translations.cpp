#include "model/channelinstance.h"
#include "phone/unknownnumber.h"
#include "support/testmain.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>

#include <algorithm>

namespace tst_translations {

// The Spanish catalogue: its source (.ts, kept in translations/) must be
// complete and keep what log readers and the code rely on, and the catalogue
// embedded in the program (.qm) must carry those translations.
namespace {

struct CatalogueMessage
{
    QString context;
    QString source;
    QString comment;
    QString type; // "unfinished", "obsolete", "vanished" or empty for a finished message
    QStringList translations; // one entry, or the plural forms of a numerus message
    bool numerus = false;
};

// Reads every <message> of a .ts file; false with `error` set on a malformed file.
bool readCatalogue(const QString& path, QList<CatalogueMessage>* messages, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    QXmlStreamReader xml(&file);
    QString context;
    CatalogueMessage message;
    bool inMessage = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QStringView name = xml.name();
            if (name == QLatin1String("name") && !inMessage) {
                context = xml.readElementText();
            } else if (name == QLatin1String("message")) {
                message = CatalogueMessage();
                message.context = context;
                message.numerus = xml.attributes().value(QLatin1String("numerus")) == QLatin1String("yes");
                inMessage = true;
            } else if (inMessage && name == QLatin1String("source")) {
                message.source = xml.readElementText();
            } else if (inMessage && name == QLatin1String("comment")) {
                message.comment = xml.readElementText();
            } else if (inMessage && name == QLatin1String("translation")) {
                message.type = xml.attributes().value(QLatin1String("type")).toString();
                if (!message.numerus)
                    message.translations << xml.readElementText();
            } else if (inMessage && name == QLatin1String("numerusform")) {
                message.translations << xml.readElementText();
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
            messages->append(message);
            inMessage = false;
        }
    }
    if (xml.hasError()) {
        *error = QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(xml.errorString());
        return false;
    }
    return true;
}

// The argument markers of a text: %1 to %99, their %L forms and %n.
QStringList placeholders(const QString& text)
{
    static const QRegularExpression marker(QStringLiteral("%(L?[0-9]{1,2}|n)"));
    QStringList found;
    for (auto it = marker.globalMatch(text); it.hasNext();)
        found << it.next().captured(0);
    found.removeDuplicates();
    std::sort(found.begin(), found.end());
    return found;
}

// The word a log reader searches for, when the text begins with one.
QString leadingMarker(const QString& text)
{
    static const QRegularExpression marker(
        QStringLiteral("^\\s*(ERROR|WARNING|BUG|CRITICAL|Warning|Warnning|Bug)\\b"));
    return marker.match(text).captured(1);
}

QString trailingSpace(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.mid(end);
}

} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void messageKeepsWhatReadersNeed_data();
    void messageKeepsWhatReadersNeed();
    void embeddedCatalogueCarriesMessage_data();
    void embeddedCatalogueCarriesMessage();
    void knownTextsComeOutInSpanish_data();
    void knownTextsComeOutInSpanish();
    void pluralFormFollowsCount();
    void listenInCallerIdsStayRecognisable();
    void unknownCallerIdWordLeavesNumbersKnown();
    void cleanup();

private:
    void addMessageRows();
    bool installSpanish();

    QList<CatalogueMessage> m_messages;
    QTranslator m_translator;
    bool m_installed = false;
};

void TestTranslations::initTestCase()
{
    QString error;
    QVERIFY2(readCatalogue(QStringLiteral(KESTROVANE_TS_FILE), &m_messages, &error), qPrintable(error));
    QVERIFY(!m_messages.isEmpty());
    QVERIFY(m_translator.load(QStringLiteral(":/translations/kestrovane_es")));
}

void TestTranslations::cleanup()
{
    if (m_installed)
        QCoreApplication::removeTranslator(&m_translator);
    m_installed = false;
}

bool TestTranslations::installSpanish()
{
    m_installed = QCoreApplication::installTranslator(&m_translator);
    return m_installed;
}

void TestTranslations::addMessageRows()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < m_messages.size(); ++i) {
        const CatalogueMessage& message = m_messages.at(i);
        QTest::addRow("%s: %s", qPrintable(message.context), qPrintable(message.source.left(60))) << i;
    }
}

void TestTranslations::messageKeepsWhatReadersNeed_data()
{
    addMessageRows();
}

void TestTranslations::messageKeepsWhatReadersNeed()
{
    QFETCH(int, index);
    const CatalogueMessage& message = m_messages.at(index);
    QVERIFY2(message.type.isEmpty(), qPrintable(QStringLiteral("marked %1").arg(message.type)));
    // Spanish has two plural forms.
    QCOMPARE(message.translations.size(), message.numerus ? 2 : 1);
    for (const QString& translation : message.translations) {
        QVERIFY2(!translation.trimmed().isEmpty(), "empty translation");
        QCOMPARE(placeholders(translation), placeholders(message.source));
        // Log readers search for the marker words; a translation keeps them first.
        const QString marker = leadingMarker(message.source);
        if (!marker.isEmpty())
            QVERIFY2(translation.trimmed().startsWith(marker), qPrintable(translation));
        // Texts ending in a blank or line feed are followed by more text.
        QCOMPARE(trailingSpace(translation), trailingSpace(message.source));
    }
}

void TestTranslations::embeddedCatalogueCarriesMessage_data()
{
    addMessageRows();
}

void TestTranslations::embeddedCatalogueCarriesMessage()
{
    QFETCH(int, index);
    const CatalogueMessage& message = m_messages.at(index);
    const QByteArray context = message.context.toUtf8();
    const QByteArray source = message.source.toUtf8();
    const QByteArray comment = message.comment.toUtf8();
    const char* disambiguation = message.comment.isEmpty() ? nullptr : comment.constData();
    if (!message.numerus) {
        QCOMPARE(m_translator.translate(context.constData(), source.constData(), disambiguation),
                 message.translations.value(0));
        return;
    }
    QCOMPARE(m_translator.translate(context.constData(), source.constData(), disambiguation, 1),
             message.translations.value(0));
    QCOMPARE(m_translator.translate(context.constData(), source.constData(), disambiguation, 2),
             message.translations.value(1));
}

void TestTranslations::knownTextsComeOutInSpanish_data()
{
    QTest::addColumn<QByteArray>("context");
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QString>("spanish");
    QTest::newRow("log stamp puts the day first")
        << QByteArray("LoggerThread") << QByteArray("MMM dd hh:mm:ss.zzz") << QStringLiteral("dd MMM hh:mm:ss.zzz");
    QTest::newRow("log opened") << QByteArray("LoggerThread") << QByteArray("Log opened. Kestrovane %1")
                                << QStringLiteral("Registro abierto. Kestrovane %1");
    QTest::newRow("start-up error") << QByteArray("main")
                                    << QByteArray("ERROR: Kestrovane can't install its signal handlers.")
                                    << QStringLiteral("ERROR: Kestrovane no puede instalar sus manejadores de señales.");
    QTest::newRow("refused status query")
        << QByteArray("AmiQueueState")
        << QByteArray("WARNING: Asterisk refused the action 'QueueStatus': %1. The status retrieval goes on without "
                      "the queues.")
        << QStringLiteral("WARNING: Asterisk ha rechazado la acción 'QueueStatus': %1. La obtención del estado "
                          "continúa sin las colas.");
    QTest::newRow("unknown caller id") << QByteArray("ManagerThread") << QByteArray("Unknown")
                                       << QStringLiteral("Desconocido");
}

void TestTranslations::knownTextsComeOutInSpanish()
{
    QFETCH(QByteArray, context);
    QFETCH(QByteArray, source);
    QFETCH(QString, spanish);
    QVERIFY(installSpanish());
    QCOMPARE(QCoreApplication::translate(context.constData(), source.constData()), spanish);
}

void TestTranslations::pluralFormFollowsCount()
{
    QVERIFY(installSpanish());
    const char* source = "User list retrieved. %n user(s) in the list.";
    QCOMPARE(QCoreApplication::translate("UserListDbAction", source, nullptr, 1),
             QStringLiteral("Lista de usuarios obtenida. 1 usuario en la lista."));
    QCOMPARE(QCoreApplication::translate("UserListDbAction", source, nullptr, 3),
             QStringLiteral("Lista de usuarios obtenida. 3 usuarios en la lista."));
}

void TestTranslations::listenInCallerIdsStayRecognisable()
{
    // Listen-in calls are told apart by the beginning of their caller id, so
    // the Spanish forms are fixed.
    QVERIFY(installSpanish());
    const QString spy = QCoreApplication::translate("AuditExtension", "Spy %1").arg(QStringLiteral("201"));
    const QString whisper = QCoreApplication::translate("AuditExtension", "Whisper %1").arg(QStringLiteral("201"));
    QCOMPARE(spy, QStringLiteral("Espiar a 201"));
    QCOMPARE(whisper, QStringLiteral("Susurrar a 201"));
    for (const QString& callerId : {spy, whisper}) {
        ChannelInstance instance;
        instance.setCallerIdNumber(callerId);
        QVERIFY2(instance.isSpyChannel(), qPrintable(callerId));
    }
}

void TestTranslations::unknownCallerIdWordLeavesNumbersKnown()
{
    // Caller ids beginning with the translated word count as unknown: an
    // empty translation would make every number unknown.
    QVERIFY(installSpanish());
    QCOMPARE(UnknownNumber::cleanUnknownNumber(QString()), QStringLiteral("Desconocido"));
    QVERIFY(UnknownNumber::isUnknownNumber(QStringLiteral("Desconocido")));
    QVERIFY(UnknownNumber::isUnknownNumber(QStringLiteral("desconocido 4")));
    QVERIFY(!UnknownNumber::isUnknownNumber(QStringLiteral("912345678")));
    QCOMPARE(UnknownNumber::cleanUnknownNumber(QStringLiteral("912345678")), QStringLiteral("912345678"));
}

} // namespace tst_translations

KESTROVANE_TEST_GUILESS_MAIN(tst_translations::TestTranslations)
#include "tst_translations.moc"
