#ifndef LOGFILE_H
#define LOGFILE_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>

// One log file as the logger thread holds it: opened write-only in append
// mode (existing content stays), without a buffer of its own, so that what a
// write returned for is in the file.
//
// A write is a run of entries (lines, or texts of several lines); it reports
// how many of them are in the file whole. When the disk fills up part-way, the
// entry the write tore is cut off the file again, so that the file only ever
// holds whole entries; where the file cannot be cut (a pipe, a device, or
// somebody else appended since), the rest of that entry is written first at
// the next write instead, which completes it.
//
// Owned and used by the logger thread only.
class LogFile
{
public:
    using WriteCall = ssize_t (*)(int descriptor, const void* data, size_t size);

    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Closes the file if it is open, then opens `path`, creating it with the
    // umask's permissions if it is missing. False with errorString() set when
    // it cannot be opened; fileName() is `path` either way.
    bool open(const QString& path);
    // Writes what is left of a torn entry, if it can, and closes the file.
    void close();
    bool isOpen() const { return m_descriptor >= 0; }
    int handle() const { return m_descriptor; }
    const QString& fileName() const { return m_fileName; }
    // Why the last open() or write() failed.
    const QString& errorString() const { return m_error; }
    // True when the open file has no name left in the file system: it, or its
    // folder, was deleted while it was open.
    bool isDeleted() const;

    // Writes `text`, local 8-bit, made of entries that end at the indexes
    // `entryEnds` (ascending; the last is text.size()). Returns how many
    // entries, from the first, are in the file whole or are completed by the
    // next write; the rest did not reach the file.
    qsizetype write(const QString& text, const QList<qsizetype>& entryEnds);

    // Test seam: every write of every log file goes through `call` (the C
    // library's write() by default; nullptr restores it). A test makes the
    // disk full with it.
    static void setWriteCall(WriteCall call);

    // The system's text for the error number `error`.
    static QString errorText(int error);

private:
    // True when all of `data` was written; `written` says how much was.
    bool writeAll(const char* data, qsizetype size, qsizetype& written);
    // Cuts the last `tornSize` bytes off the file; false when it cannot.
    bool cutTornEntry(qsizetype tornSize);

    int m_descriptor = -1;
    QString m_fileName;
    QString m_error;
    // The unwritten rest of a torn entry that could not be cut off.
    QByteArray m_tornRest;
};

#endif // LOGFILE_H
