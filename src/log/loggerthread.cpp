#include "loggerthread.h"

#include "base/appconstants.h"
#include "base/clock.h"
#include "base/localzone.h"
#include "base/threadsignalstack.h"
#include "base/threaddispatcher.h"
#include "log/logescape.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Permissions of a log folder the writer creates: the daemon's user writes,
// its group (the operators) reads, nobody else looks in.
constexpr mode_t logFolderMode = 0750;

// One descriptor number for the whole process, created on the first opening
// of the main log and pointed at each newly opened main log with dup3(), so
// that a crash handler reading it never sees a closed or reused number.
std::atomic<int> mainLogCopy{-1};

thread_local bool inWriterThread = false;
// Set while this thread starts the writer's thread (startThread()).
thread_local bool startingWriter = false;

// After writing, the writer gathers the lines of a burst for this long
// before it asks to be woken again: a busy thread logging a line per call or
// per request then pays no wake-up of the writer for each line (a cross-CPU
// wake-up costs more than the line). Lines wait at most this long; the first
// line after a quiet spell wakes the writer at once.
constexpr int gatherMSecs = 2;

// Lines written with one system call at most.
constexpr qsizetype linesPerWrite = 4096;
}

qsizetype LoggerThread::Batch::lineCount() const
{
    qsizetype count = main.lines.size() + stats.lines.size() + qtMessages.lines.size() + webService.lines.size();
    for (const QMap<int, Lines>* campaigns : {&verbose, &statsCampaign}) {
        for (const Lines& lines : *campaigns)
            count += lines.lines.size();
    }
    return count;
}

bool LoggerThread::Batch::isEmpty() const
{
    return lineCount() == 0;
}

void LoggerThread::Batch::dropLines()
{
    const auto drop = [](Lines& lines) {
        lines.lost += lines.lines.size();
        lines.lines.clear();
    };
    for (Lines* lines : {&main, &stats, &qtMessages, &webService})
        drop(*lines);
    for (QMap<int, Lines>* campaigns : {&verbose, &statsCampaign}) {
        for (Lines& lines : *campaigns)
            drop(lines);
    }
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
    startThread();
}

void LoggerThread::startThread()
{
    QString error;
    // A refused start makes Qt warn, from here: that line must not come back
    // into the log, whose lock the caller may hold (Log::isStartingWriter()).
    startingWriter = true;
    const bool started = ThreadDispatcher::start(this, QThread::InheritPriority, &error);
    startingWriter = false;
    QMutexLocker locker(&m_lock);
    if (started) {
        m_startFailureReported = false;
        return;
    }
    // No writer to open the files: as when they cannot be opened, lines are
    // dropped and counted, and the first line after the retry pause starts
    // the writer again (takeStartDue()). Standard error is told once.
    m_notStarted = true;
    if (!m_startFailureReported) {
        const QByteArray line = QStringLiteral("The log writer cannot start: %1\n").arg(error).toLocal8Bit();
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.constData(), std::size_t(line.size()));
        m_startFailureReported = true;
    }
    if (m_state != State::Stopped)
        m_state = State::Failed;
    m_queues.dropLines();
    m_failedAtMSecs = Clock::currentMSecsSinceEpoch();
}

bool LoggerThread::takeStartDue()
{
    // Called with m_lock held: the writer that could not start is back in
    // Opening (a line after the retry pause, or reopenFiles()).
    if (!m_notStarted || m_state != State::Opening)
        return false;
    m_notStarted = false;
    return true;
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

void LoggerThread::enqueue(Lines Batch::*queue, const QString& text)
{
    QMutexLocker locker(&m_lock);
    if (acceptsLine()) {
        (m_queues.*queue).lines.append(text);
        wakeWriter();
    } else if (m_state == State::Failed && !m_stopRequested) {
        // Told of in the file once it can be written again.
        ++(m_queues.*queue).lost;
    }
    if (takeStartDue()) {
        locker.unlock();
        startThread();
    }
}

void LoggerThread::enqueueCampaign(QMap<int, Lines> Batch::*queue, const QString& text, int campaignId)
{
    QMutexLocker locker(&m_lock);
    if (acceptsLine()) {
        (m_queues.*queue)[campaignId].lines.append(text);
        wakeWriter();
    } else if (m_state == State::Failed && !m_stopRequested) {
        ++(m_queues.*queue)[campaignId].lost;
    }
    if (takeStartDue()) {
        locker.unlock();
        startThread();
    }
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

void LoggerThread::reopenFiles()
{
    QMutexLocker locker(&m_lock);
    if (m_stopRequested)
        return;
    if (m_state == State::Failed)
        m_state = State::Opening;
    else
        m_reopenRequested = true;
    m_writerWaiting = false;
    m_wakeUp.wakeOne();
    if (takeStartDue()) {
        locker.unlock();
        startThread();
    }
}

qsizetype LoggerThread::unwrittenLines()
{
    QMutexLocker locker(&m_lock);
    return m_queues.lineCount() + m_linesInHand;
}

QString LoggerThread::lostLinesText(qint64 count)
{
    // The count is worked out apart: lupdate's parser loops for ever on the
    // template arguments inside a translate() call.
    const int shown = int(qMin<qint64>(count, std::numeric_limits<int>::max()));
    return QCoreApplication::translate("LoggerThread", "ERROR: %n log line(s) could not be written", nullptr, shown);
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

bool LoggerThread::isStartingWriter()
{
    return startingWriter;
}

bool LoggerThread::isWriterThread()
{
    return inWriterThread;
}

void LoggerThread::publishMainLogDescriptor()
{
    const int handle = m_main.file.handle();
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
                                .arg(folder, LogFile::errorText(errno));
            return false;
        }
        if (last)
            return true;
    }
}

bool LoggerThread::openFixedFile(LogFile& file, const QString& path)
{
    if (file.open(path))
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

    return openFixedFile(m_main.file, settings->value(QStringLiteral("LogFile"), logPath + QStringLiteral("mainlog")).toString())
        && openFixedFile(m_stats.file, settings->value(QStringLiteral("StatsFile"), statsDefault).toString())
        && openFixedFile(m_webService.file,
                         settings->value(QStringLiteral("WebServiceLogFile"), logPath + QStringLiteral("webservicelog")).toString())
        && openFixedFile(m_qtMessages.file,
                         settings->value(QStringLiteral("QtMessagesLogFile"), logPath + QStringLiteral("qtmessageslog")).toString());
}

void LoggerThread::closeLogFiles()
{
    for (FixedLog* log : {&m_main, &m_stats, &m_webService, &m_qtMessages})
        log->file.close();
}

bool LoggerThread::ensureOpen(LogFile& file)
{
    if (file.isOpen() && !file.isDeleted())
        return true;
    // Deleted while open (a clean-up of the log folder), or not made again
    // since: made anew, folder and all, so that the lines that follow can be
    // found.
    if (file.fileName().isEmpty())
        return false;
    makeLogFolder();
    const bool opened = file.open(file.fileName());
    if (opened && &file == &m_main.file)
        publishMainLogDescriptor();
    return opened;
}

bool LoggerThread::openCampaignFile(std::map<int, std::unique_ptr<LogFile>>& files, int campaignId, const QString& path)
{
    const auto found = files.find(campaignId);
    if (found != files.end())
        return found->second->isOpen() && ensureOpen(*found->second);
    auto file = std::make_unique<LogFile>();
    bool opened = file->open(path);
    // The log folder may have gone since the fixed files were opened.
    if (!opened && !QFileInfo(AppConstants::logPath()).isDir() && makeLogFolder())
        opened = file->open(path);
    // A file that failed to open stays in the map: the campaign's lines of
    // this channel are discarded until the next date change.
    files.emplace(campaignId, std::move(file));
    return opened;
}

bool LoggerThread::verboseEnabled()
{
    QMutexLocker locker(&m_lock);
    return m_verboseEnabled;
}

bool LoggerThread::openVerboseLogFile(int campaignId)
{
    if (!verboseEnabled())
        return false;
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
    // lines written within one millisecond share the text. The local time
    // comes from the zone's rules, not from the C library (whose lock the
    // threads that log would share with this one); the pattern shows no
    // zone (a translation that shows one gets Qt's local time).
    const qint64 msecs = Clock::currentMSecsSinceEpoch();
    if (msecs != m_bracketedStampMSecs) {
        m_bracketedStampMSecs = msecs;
        const QDateTime stamp = m_stampPattern.contains(QLatin1Char('t')) ? QDateTime::fromMSecsSinceEpoch(msecs)
                                                                          : LocalZone::wallClock(msecs);
        m_bracketedStampText = QLocale::system().toString(stamp, m_stampPattern);
    }
    return m_bracketedStampText;
}

void LoggerThread::appendEntry(QString& text, Format format, const QString& line)
{
    if (format == Format::Tabbed) {
        text += tabbedStamp();
        text += QLatin1Char('\t');
        text += line;
    } else {
        text += QLatin1Char('[');
        text += bracketedStamp();
        text += QLatin1String("] ");
        // An entry's own line feeds stay (backtraces, texts of several
        // paragraphs); any other control character can only have come with
        // outside text and would let it disguise or overwrite lines.
        if (format == Format::BracketedEscaped)
            LogEscape::append(text, line, LogEscape::LineFeeds::Keep);
        else
            text += line;
    }
    text += QLatin1Char('\n');
}

QString LoggerThread::tabbedStamp()
{
    const qint64 secs = Clock::currentMSecsSinceEpoch() / 1000;
    if (secs != m_tabbedStampSecs) {
        m_tabbedStampSecs = secs;
        m_tabbedStampText = LocalZone::wallClock(secs * 1000).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    }
    return m_tabbedStampText;
}

void LoggerThread::writeEntries(LogFile& file, const QStringList& lines, qint64& lost, Format format)
{
    // In slices: a burst taken in one step never becomes one text of its
    // own size, and Log::closeLog() sees the writer get on.
    qsizetype from = 0;
    do {
        const qsizetype to = qMin(lines.size(), from + linesPerWrite);
        writeSlice(file, lines, from, to, lost, format);
        ++m_progress;
        from = to;
    } while (from < lines.size());
}

void LoggerThread::writeSlice(LogFile& file, const QStringList& lines, qsizetype from, qsizetype to, qint64& lost,
                              Format format)
{
    if (from == to && lost == 0)
        return;
    if (!ensureOpen(file)) {
        lost += to - from;
        return;
    }
    QString text;
    QList<qsizetype> entryEnds;
    entryEnds.reserve(to - from + 1);
    const qint64 reported = lost;
    if (reported > 0) {
        appendEntry(text, format, lostLinesText(reported));
        entryEnds.append(text.size());
    }
    for (qsizetype i = from; i < to; ++i) {
        appendEntry(text, format, lines.at(i));
        entryEnds.append(text.size());
    }

    const qsizetype whole = file.write(text, entryEnds);
    if (reported > 0 && whole == 0)
        lost += to - from; // the earlier count is still to be told
    else
        lost = entryEnds.size() - whole;
}

void LoggerThread::writeLines(FixedLog& log, const Lines& lines, Format format)
{
    log.lost += lines.lost;
    if (!lines.lines.isEmpty())
        writeEntries(log.file, lines.lines, log.lost, format);
}

void LoggerThread::writeCampaignLines(const QMap<int, Lines>& batch, std::map<int, qint64>& lost, bool verbose)
{
    for (auto it = batch.cbegin(); it != batch.cend(); ++it) {
        const int campaignId = it.key();
        qint64& campaignLost = lost[campaignId];
        campaignLost += it->lost;
        if (verbose ? openVerboseLogFile(campaignId) : openStatsCampaignFile(campaignId)) {
            LogFile& file = *(verbose ? m_verboseFiles : m_statsCampaignFiles).at(campaignId);
            if (!it->lines.isEmpty())
                writeEntries(file, it->lines, campaignLost, Format::Tabbed);
        } else if (!verbose || verboseEnabled()) {
            // With verbose logging off the lines are not wanted: no loss.
            campaignLost += it->lines.size();
        }
    }
}

void LoggerThread::writeLostCounts()
{
    // The stop's last chance to tell of lines lost since the last line of
    // each file; the main log's count comes with the closing banner.
    for (FixedLog* log : {&m_qtMessages, &m_stats, &m_webService}) {
        if (log->file.isOpen())
            writeEntries(log->file, {}, log->lost, log == &m_stats ? Format::Tabbed : Format::Bracketed);
    }
    const auto writeCampaignCounts = [this](std::map<int, std::unique_ptr<LogFile>>& files, std::map<int, qint64>& lost) {
        for (auto& [campaignId, count] : lost) {
            const auto file = files.find(campaignId);
            if (count > 0 && file != files.end() && file->second->isOpen())
                writeEntries(*file->second, {}, count, Format::Tabbed);
        }
    };
    writeCampaignCounts(m_verboseFiles, m_verboseLost);
    writeCampaignCounts(m_statsCampaignFiles, m_statsCampaignLost);
}

void LoggerThread::countAsLost(const Batch& batch)
{
    m_main.lost += batch.main.lost + batch.main.lines.size();
    m_stats.lost += batch.stats.lost + batch.stats.lines.size();
    m_webService.lost += batch.webService.lost + batch.webService.lines.size();
    m_qtMessages.lost += batch.qtMessages.lost + batch.qtMessages.lines.size();
    for (auto it = batch.verbose.cbegin(); it != batch.verbose.cend(); ++it)
        m_verboseLost[it.key()] += it->lost + it->lines.size();
    for (auto it = batch.statsCampaign.cbegin(); it != batch.statsCampaign.cend(); ++it)
        m_statsCampaignLost[it.key()] += it->lost + it->lines.size();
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
    m_linesInHand = 0;
    for (;;) {
        if (m_state == State::Opening) {
            m_reopenRequested = false;
            return Step::Open;
        }
        // Ahead of the lines: what is appended up to the request goes to
        // the new files already.
        if (m_state == State::Writing && m_reopenRequested) {
            m_reopenRequested = false;
            return Step::Reopen;
        }
        if (m_state == State::Writing && !m_queues.isEmpty()) {
            batch = std::exchange(m_queues, Batch());
            m_linesInHand = batch.lineCount();
            m_gathering = true;
            return Step::Write;
        }
        if (m_stopRequested) {
            m_state = State::Stopped;
            // The counts of lines dropped since the last line.
            batch = std::exchange(m_queues, Batch());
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
    // The banners open the files; a count of lines lost before comes after
    // them, with the first line.
    const QString opened = QCoreApplication::translate("LoggerThread", "Log opened. Kestrovane %1");
    qint64 bannerLost = 0;
    writeEntries(m_main.file,
                 {QStringLiteral("== ") + opened.arg(AppConstants::version()) + QStringLiteral(" ==============")},
                 bannerLost, Format::Bracketed);
    m_main.lost += std::exchange(bannerLost, 0);
    writeEntries(m_qtMessages.file, {QStringLiteral("============== Open Qt Verbosity Log ==============")}, bannerLost,
                 Format::Bracketed);
    m_qtMessages.lost += bannerLost;
    m_failureReported = false;
    return true;
}

bool LoggerThread::reopenLogFiles()
{
    m_filesDate = Clock::currentDate();
    closeEverything();
    if (!openLogFiles())
        return false;
    publishMainLogDescriptor();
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
    // Lines that cannot be written are dropped so the queues stay bounded
    // while the log cannot be written; their count is kept.
    m_queues.dropLines();
    m_failedAtMSecs = Clock::currentMSecsSinceEpoch();
}

void LoggerThread::closeEverything()
{
    closeLogFiles();
    closeVerboseLogFiles();
    closeStatsCampaignLogFiles();
}

void LoggerThread::writeBatch(Batch& batch)
{
    if (Clock::currentDate() != m_filesDate && !reopenLogFiles()) {
        // The lines of this pass are lost with the files.
        countAsLost(batch);
        fail();
        return;
    }

    writeLines(m_qtMessages, batch.qtMessages, Format::Bracketed);
    writeLines(m_main, batch.main, Format::BracketedEscaped);
    writeLines(m_stats, batch.stats, Format::Tabbed);
    writeCampaignLines(batch.verbose, m_verboseLost, true);
    writeCampaignLines(batch.statsCampaign, m_statsCampaignLost, false);
    writeLines(m_webService, batch.webService, Format::BracketedEscaped);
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
        case Step::Reopen:
            if (!reopenLogFiles())
                fail();
            break;
        case Step::Write:
            writeBatch(batch);
            // Here, not when the next batch is taken: freeing thousands of
            // lines under the lock would hold every appending thread up.
            batch = Batch();
            break;
        case Step::Stop:
            if (m_main.file.isOpen()) {
                countAsLost(batch);
                writeLostCounts();
                writeEntries(m_main.file,
                             {QStringLiteral("== ") + QCoreApplication::translate("LoggerThread", "Log closed")
                              + QStringLiteral(" ==============")},
                             m_main.lost, Format::Bracketed);
            }
            closeEverything();
            return;
        }
        ++m_progress;
    }
}
