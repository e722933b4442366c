#include "loggerthread.h"

#include "base/appconstants.h"
#include "base/clock.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSettings>

#include <atomic>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr QIODevice::OpenMode logOpenMode =
    QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered;

// One descriptor number for the whole process, created on the first opening
// of the main log and pointed at each newly opened main log with dup3(), so
// that a crash handler reading it never sees a closed or reused number.
std::atomic<int> mainLogCopy{-1};

thread_local bool inWriterThread = false;

bool openFile(QFile& file, const QString& path)
{
    if (file.isOpen())
        file.close();
    file.setFileName(path);
    return file.open(logOpenMode);
}
}

bool LoggerThread::Batch::isEmpty() const
{
    return main.isEmpty() && stats.isEmpty() && qtMessages.isEmpty() && webService.isEmpty()
        && verbose.isEmpty() && statsCampaign.isEmpty();
}

LoggerThread::LoggerThread(QObject* parent)
    : QThread(parent)
{
}

LoggerThread::~LoggerThread()
{
    // Log::closeLog() only destroys a writer whose thread has finished.
    wait();
}

void LoggerThread::startWriter()
{
    {
        QMutexLocker locker(&m_lock);
        if (m_accepting)
            return;
        m_accepting = true;
        m_stopRequested = false;
    }
    start();
}

qint64 LoggerThread::lastFailureMSecs() const
{
    return m_lastFailureMSecs.load();
}

bool LoggerThread::isAccepting()
{
    QMutexLocker locker(&m_lock);
    return m_accepting;
}

void LoggerThread::enqueue(QStringList Batch::*queue, const QString& text)
{
    QMutexLocker locker(&m_lock);
    if (!m_accepting)
        return;
    (m_queues.*queue).append(text);
    wakeWriter();
}

void LoggerThread::enqueueCampaign(QMap<int, QStringList> Batch::*queue, const QString& text, int campaignId)
{
    QMutexLocker locker(&m_lock);
    if (!m_accepting)
        return;
    (m_queues.*queue)[campaignId].append(text);
    wakeWriter();
}

void LoggerThread::wakeWriter()
{
    // Called with m_lock held. A writer that is busy writing takes the queues
    // again before it waits, so only a waiting writer needs the wake-up: this
    // spares a system call on nearly every line of a burst. One wake-up is
    // enough: the flag drops with it, so the lines that follow before the
    // writer runs again do not each wake it once more.
    if (m_writerWaiting) {
        m_writerWaiting = false;
        m_wakeUp.wakeOne();
    }
}

void LoggerThread::appendToMainLog(const QString& text)
{
    enqueue(&Batch::main, text);
}

void LoggerThread::appendToStatsLog(const QString& text)
{
    enqueue(&Batch::stats, text);
}

void LoggerThread::appendToWebServiceLog(const QString& text)
{
    enqueue(&Batch::webService, text);
}

void LoggerThread::appendToQtMessageLog(const QString& text)
{
    enqueue(&Batch::qtMessages, text);
}

void LoggerThread::appendToVerboseStatsLog(const QString& text, int campaignId)
{
    enqueueCampaign(&Batch::verbose, text, campaignId);
}

void LoggerThread::appendToStatsCampaignLog(const QString& text, int campaignId)
{
    enqueueCampaign(&Batch::statsCampaign, text, campaignId);
}

void LoggerThread::stop()
{
    QMutexLocker locker(&m_lock);
    if (!m_accepting)
        return;
    m_stopRequested = true;
    m_wakeUp.wakeOne();
}

void LoggerThread::setVerboseLogEnabled(bool enabled)
{
    QMutexLocker locker(&m_lock);
    m_verboseEnabled = enabled;
}

int LoggerThread::mainLogDescriptor()
{
    return mainLogCopy.load();
}

bool LoggerThread::isWriterThread()
{
    return inWriterThread;
}

void LoggerThread::publishMainLogDescriptor()
{
    const int handle = m_mainFile.handle();
    if (handle < 0)
        return;
    const int copy = mainLogCopy.load();
    if (copy < 0)
        mainLogCopy.store(fcntl(handle, F_DUPFD_CLOEXEC, 0));
    else
        dup3(handle, copy, O_CLOEXEC);
}

QString LoggerThread::logFilePath()
{
    return AppConstants::readSetting(QStringLiteral("Paths/LogFile"),
                                     AppConstants::logPath() + QStringLiteral("mainlog")).toString();
}

bool LoggerThread::openLogFiles()
{
    std::unique_ptr<QSettings> settings(AppConstants::openSettings());
    settings->beginGroup(QStringLiteral("Paths"));
    const QString logPath = AppConstants::logPath();
    const QString statsDefault = logPath + QStringLiteral("stats-")
        + m_filesDate.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".csv");

    return openFile(m_mainFile, settings->value(QStringLiteral("LogFile"), logPath + QStringLiteral("mainlog")).toString())
        && openFile(m_statsFile, settings->value(QStringLiteral("StatsFile"), statsDefault).toString())
        && openFile(m_webServiceFile, settings->value(QStringLiteral("WebServiceLogFile"), logPath + QStringLiteral("webservicelog")).toString())
        && openFile(m_qtMessageFile, settings->value(QStringLiteral("QtMessagesLogFile"), logPath + QStringLiteral("qtmessageslog")).toString());
}

void LoggerThread::closeLogFiles()
{
    for (QFile* file : {&m_mainFile, &m_statsFile, &m_webServiceFile, &m_qtMessageFile}) {
        if (file->isOpen())
            file->close();
    }
}

static bool openCampaignFile(std::map<int, std::unique_ptr<QFile>>& files, int campaignId, const QString& path)
{
    const auto found = files.find(campaignId);
    if (found != files.end())
        return found->second->isOpen();
    auto file = std::make_unique<QFile>(path);
    const bool opened = file->open(logOpenMode);
    // A file that failed to open stays in the map: the campaign's lines of
    // this channel are discarded until the next date change.
    files.emplace(campaignId, std::move(file));
    return opened;
}

bool LoggerThread::openVerboseLogFile(int campaignId)
{
    {
        QMutexLocker locker(&m_lock);
        if (!m_verboseEnabled)
            return false;
    }
    return openCampaignFile(m_verboseFiles, campaignId,
                            AppConstants::logPath()
                                + QStringLiteral("verbose_stats-Campaign%1-%2.log")
                                      .arg(campaignId)
                                      .arg(m_filesDate.toString(QStringLiteral("yyyyMMdd"))));
}

bool LoggerThread::openStatsCampaignFile(int campaignId)
{
    return openCampaignFile(m_statsCampaignFiles, campaignId,
                            AppConstants::logPath()
                                + QStringLiteral("stats-Campaign%1-%2.log")
                                      .arg(campaignId)
                                      .arg(m_filesDate.toString(QStringLiteral("yyyyMMdd"))));
}

void LoggerThread::closeVerboseLogFiles()
{
    m_verboseFiles.clear();
}

void LoggerThread::closeStatsCampaignLogFiles()
{
    m_statsCampaignFiles.clear();
}

QString LoggerThread::bracketedStamp()
{
    // Formatting a date through the locale is the costliest step of a line;
    // lines written within one millisecond share the text.
    // The local-time conversion itself costs a system call, so it is only
    // made when the millisecond has changed.
    const qint64 msecs = Clock::currentMSecsSinceEpoch();
    if (msecs != m_bracketedStampMSecs) {
        m_bracketedStampMSecs = msecs;
        m_bracketedStampText = QLocale::system().toString(QDateTime::fromMSecsSinceEpoch(msecs), m_stampPattern);
    }
    return m_bracketedStampText;
}

QString LoggerThread::tabbedStamp()
{
    const qint64 secs = Clock::currentMSecsSinceEpoch() / 1000;
    if (secs != m_tabbedStampSecs) {
        m_tabbedStampSecs = secs;
        m_tabbedStampText = QDateTime::fromSecsSinceEpoch(secs).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    }
    return m_tabbedStampText;
}

void LoggerThread::writeBracketed(QFile& file, const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    QString text;
    for (const QString& line : lines) {
        text += QLatin1Char('[');
        text += bracketedStamp();
        text += QLatin1String("] ");
        text += line;
        text += QLatin1Char('\n');
    }
    file.write(text.toLocal8Bit());
}

void LoggerThread::writeTabbed(QFile& file, const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    QString text;
    for (const QString& line : lines) {
        text += tabbedStamp();
        text += QLatin1Char('\t');
        text += line;
        text += QLatin1Char('\n');
    }
    file.write(text.toLocal8Bit());
}

void LoggerThread::finish(bool failed)
{
    QMutexLocker locker(&m_lock);
    m_accepting = false;
    if (failed) {
        // Lines that could not be written are dropped so the queues stay bounded
        // while the log folder cannot be written.
        m_queues = Batch();
        m_lastFailureMSecs.store(Clock::currentMSecsSinceEpoch());
    }
}

bool LoggerThread::takeQueues(Batch& batch)
{
    // A stop request is honoured only once every queue is empty, so every line
    // queued before it is written ahead of the closing banner.
    QMutexLocker locker(&m_lock);
    while (m_queues.isEmpty()) {
        if (m_stopRequested)
            return false;
        m_writerWaiting = true;
        m_wakeUp.wait(&m_lock);
        m_writerWaiting = false;
    }
    batch = std::exchange(m_queues, Batch());
    return true;
}

void LoggerThread::run()
{
    inWriterThread = true;
    m_stampPattern = QCoreApplication::translate("LoggerThread", "MMM dd hh:mm:ss.zzz");
    m_bracketedStampMSecs = -1;
    m_filesDate = Clock::currentDate();
    if (!openLogFiles()) {
        closeLogFiles();
        finish(true);
        return;
    }
    publishMainLogDescriptor();

    writeBracketed(m_mainFile, {QStringLiteral("== ")
                                + QCoreApplication::translate("LoggerThread", "Log opened. Kestrovane %1").arg(AppConstants::version())
                                + QStringLiteral(" ==============")});
    writeBracketed(m_qtMessageFile, {QStringLiteral("============== Open Qt Verbosity Log ==============")});

    Batch batch;
    while (takeQueues(batch)) {

        const QDate today = Clock::currentDate();
        if (today != m_filesDate) {
            m_filesDate = today;
            closeLogFiles();
            closeVerboseLogFiles();
            closeStatsCampaignLogFiles();
            if (!openLogFiles()) {
                closeLogFiles();
                finish(true);
                return;
            }
            publishMainLogDescriptor();
        }

        writeBracketed(m_qtMessageFile, batch.qtMessages);
        writeBracketed(m_mainFile, batch.main);
        writeTabbed(m_statsFile, batch.stats);
        for (auto it = batch.verbose.cbegin(); it != batch.verbose.cend(); ++it) {
            if (openVerboseLogFile(it.key()))
                writeTabbed(*m_verboseFiles.at(it.key()), it.value());
        }
        for (auto it = batch.statsCampaign.cbegin(); it != batch.statsCampaign.cend(); ++it) {
            if (openStatsCampaignFile(it.key()))
                writeTabbed(*m_statsCampaignFiles.at(it.key()), it.value());
        }
        writeBracketed(m_webServiceFile, batch.webService);
    }

    writeBracketed(m_mainFile, {QStringLiteral("== ") + QCoreApplication::translate("LoggerThread", "Log closed")
                                + QStringLiteral(" ==============")});
    closeLogFiles();
    closeVerboseLogFiles();
    closeStatsCampaignLogFiles();
    finish(false);
}
