#include "loggerthread.h"

#include "base/appconstants.h"
#include "base/clock.h"
#include "base/threadsignalstack.h"
#include "log/logescape.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr QIODevice::OpenMode logOpenMode =
    QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered;

// Permissions of a log folder the writer creates: the daemon's user writes,
// its group (the operators) reads, nobody else looks in.
constexpr mode_t logFolderMode = 0750;

// One descriptor number for the whole process, created on the first opening
// of the main log and pointed at each newly opened main log with dup3(), so
// that a crash handler reading it never sees a closed or reused number.
std::atomic<int> mainLogCopy{-1};

thread_local bool inWriterThread = false;

// After writing, the writer gathers the lines of a burst for this long
// before it asks to be woken again: a busy thread logging a line per call or
// per request then pays no wake-up of the writer for each line (a cross-CPU
// wake-up costs more than the line). Lines wait at most this long; the first
// line after a quiet spell wakes the writer at once.
constexpr int gatherMSecs = 2;

QString systemErrorText(int error)
{
    char buffer[256];
    // GNU strerror_r: returns the text, which need not be in `buffer`.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof(buffer)));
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
        if (m_state != State::Idle)
            return;
        m_state = State::Opening;
    }
    start();
}

bool LoggerThread::isAccepting()
{
    QMutexLocker locker(&m_lock);
    return !m_stopRequested && (m_state == State::Opening || m_state == State::Writing);
}

bool LoggerThread::acceptsLine()
{
    // Called with m_lock held. The stop request is the cut: what came before
    // it is written ahead of the closing banner, what comes after is dropped,
    // so that appending threads cannot hold the closing off.
    if (m_stopRequested)
        return false;
    switch (m_state) {
    case State::Opening:
    case State::Writing:
        return true;
    case State::Failed:
        if (Clock::currentMSecsSinceEpoch() - m_failedAtMSecs < retryPauseMSecs)
            return false;
        m_state = State::Opening;
        return true;
    case State::Idle:
    case State::Stopped:
        break;
    }
    return false;
}

void LoggerThread::enqueue(QStringList Batch::*queue, const QString& text)
{
    QMutexLocker locker(&m_lock);
    if (!acceptsLine())
        return;
    (m_queues.*queue).append(text);
    wakeWriter();
}

void LoggerThread::enqueueCampaign(QMap<int, QStringList> Batch::*queue, const QString& text, int campaignId)
{
    QMutexLocker locker(&m_lock);
    if (!acceptsLine())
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
    m_stopRequested = true;
    // Also ends a gathering pause, during which the writer is not flagged
    // as waiting.
    m_writerWaiting = false;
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

bool LoggerThread::makeLogFolder()
{
    // Like `mkdir -p -m 0750`: missing parents get the default mode, the log
    // folder itself exactly 0750 whatever the umask.
    const QString folder = AppConstants::logPath();
    if (folder.isEmpty() || QFileInfo(folder).isDir())
        return true;
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    for (qsizetype end = path.indexOf('/', 1);; end = path.indexOf('/', end + 1)) {
        const bool last = end < 0;
        const QByteArray prefix = last ? path : path.left(end);
        if (::mkdir(prefix.constData(), last ? logFolderMode : 0777) == 0) {
            if (last)
                ::chmod(prefix.constData(), logFolderMode);
        } else if (errno != EEXIST) {
            m_openFailure = QCoreApplication::translate("LoggerThread",
                                                        "ERROR: Kestrovane can't create the log folder '%1': %2")
                                .arg(folder, systemErrorText(errno));
            return false;
        }
        if (last)
            return true;
    }
}

bool LoggerThread::openFixedFile(QFile& file, const QString& path)
{
    if (file.isOpen())
        file.close();
    file.setFileName(path);
    if (file.open(logOpenMode))
        return true;
    // A file in a log folder that could not be made fails for that reason.
    if (m_openFailure.isEmpty() || !path.startsWith(AppConstants::logPath())) {
        m_openFailure =
            QCoreApplication::translate("LoggerThread", "ERROR: Kestrovane can't open the log file '%1': %2")
                .arg(path, file.errorString());
    }
    return false;
}

bool LoggerThread::openLogFiles()
{
    m_openFailure.clear();
    makeLogFolder();

    std::unique_ptr<QSettings> settings(AppConstants::openSettings());
    settings->beginGroup(QStringLiteral("Paths"));
    const QString logPath = AppConstants::logPath();
    const QString statsDefault = logPath + QStringLiteral("stats-")
        + m_filesDate.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".csv");

    return openFixedFile(m_mainFile, settings->value(QStringLiteral("LogFile"), logPath + QStringLiteral("mainlog")).toString())
        && openFixedFile(m_statsFile, settings->value(QStringLiteral("StatsFile"), statsDefault).toString())
        && openFixedFile(m_webServiceFile,
                         settings->value(QStringLiteral("WebServiceLogFile"), logPath + QStringLiteral("webservicelog")).toString())
        && openFixedFile(m_qtMessageFile,
                         settings->value(QStringLiteral("QtMessagesLogFile"), logPath + QStringLiteral("qtmessageslog")).toString());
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

void LoggerThread::writeBracketed(QFile& file, const QStringList& lines, bool escapeControls)
{
    if (lines.isEmpty())
        return;
    QString text;
    for (const QString& line : lines) {
        text += QLatin1Char('[');
        text += bracketedStamp();
        text += QLatin1String("] ");
        // An entry's own line feeds stay (backtraces, texts of several
        // paragraphs); any other control character can only have come with
        // outside text and would let it disguise or overwrite lines.
        if (escapeControls)
            LogEscape::append(text, line, LogEscape::LineFeeds::Keep);
        else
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

void LoggerThread::setState(State state)
{
    QMutexLocker locker(&m_lock);
    m_state = state;
}

LoggerThread::Step LoggerThread::nextStep(Batch& batch)
{
    // A stop request is honoured once every queue is empty, so every line
    // accepted before it is written ahead of the closing banner.
    QMutexLocker locker(&m_lock);
    for (;;) {
        if (m_state == State::Opening)
            return Step::Open;
        if (m_state == State::Writing && !m_queues.isEmpty()) {
            batch = std::exchange(m_queues, Batch());
            m_gathering = true;
            return Step::Write;
        }
        if (m_stopRequested) {
            m_state = State::Stopped;
            return Step::Stop;
        }
        if (m_gathering) {
            m_gathering = false;
            m_wakeUp.wait(&m_lock, QDeadlineTimer(gatherMSecs));
            continue;
        }
        m_writerWaiting = true;
        m_wakeUp.wait(&m_lock);
        m_writerWaiting = false;
    }
}

bool LoggerThread::openAndAnnounce()
{
    m_filesDate = Clock::currentDate();
    if (!openLogFiles())
        return false;
    publishMainLogDescriptor();
    const QString opened = QCoreApplication::translate("LoggerThread", "Log opened. Kestrovane %1");
    writeBracketed(m_mainFile,
                   {QStringLiteral("== ") + opened.arg(AppConstants::version()) + QStringLiteral(" ==============")},
                   false);
    writeBracketed(m_qtMessageFile, {QStringLiteral("============== Open Qt Verbosity Log ==============")}, false);
    m_failureReported = false;
    return true;
}

void LoggerThread::fail()
{
    closeEverything();
    // Standard error is the only place left to say so; once per run of
    // failures, not at every retry.
    if (!m_failureReported && !m_openFailure.isEmpty()) {
        const QByteArray line = m_openFailure.toLocal8Bit() + '\n';
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.constData(), std::size_t(line.size()));
        m_failureReported = true;
    }
    QMutexLocker locker(&m_lock);
    if (m_state != State::Stopped)
        m_state = State::Failed;
    // Lines that could not be written are dropped so the queues stay bounded
    // while the log cannot be written.
    m_queues = Batch();
    m_failedAtMSecs = Clock::currentMSecsSinceEpoch();
}

void LoggerThread::closeEverything()
{
    closeLogFiles();
    closeVerboseLogFiles();
    closeStatsCampaignLogFiles();
}

void LoggerThread::writeBatch(const Batch& batch)
{
    const QDate today = Clock::currentDate();
    if (today != m_filesDate) {
        m_filesDate = today;
        closeEverything();
        if (!openLogFiles()) {
            // The lines of this pass are lost with the files.
            fail();
            return;
        }
        publishMainLogDescriptor();
    }

    writeBracketed(m_qtMessageFile, batch.qtMessages, false);
    writeBracketed(m_mainFile, batch.main, true);
    writeTabbed(m_statsFile, batch.stats);
    for (auto it = batch.verbose.cbegin(); it != batch.verbose.cend(); ++it) {
        if (openVerboseLogFile(it.key()))
            writeTabbed(*m_verboseFiles.at(it.key()), it.value());
    }
    for (auto it = batch.statsCampaign.cbegin(); it != batch.statsCampaign.cend(); ++it) {
        if (openStatsCampaignFile(it.key()))
            writeTabbed(*m_statsCampaignFiles.at(it.key()), it.value());
    }
    writeBracketed(m_webServiceFile, batch.webService, true);
}

void LoggerThread::run()
{
    ThreadSignalStack::install();
    inWriterThread = true;
    m_stampPattern = QCoreApplication::translate("LoggerThread", "MMM dd hh:mm:ss.zzz");
    m_bracketedStampMSecs = -1;

    Batch batch;
    for (;;) {
        switch (nextStep(batch)) {
        case Step::Open:
            if (openAndAnnounce())
                setState(State::Writing);
            else
                fail();
            break;
        case Step::Write:
            writeBatch(batch);
            break;
        case Step::Stop:
            if (m_mainFile.isOpen()) {
                writeBracketed(m_mainFile,
                               {QStringLiteral("== ") + QCoreApplication::translate("LoggerThread", "Log closed")
                                + QStringLiteral(" ==============")},
                               false);
            }
            closeEverything();
            return;
        }
    }
}
