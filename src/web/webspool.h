#ifndef WEBSPOOL_H
#define WEBSPOOL_H

#include <QByteArray>
#include <QString>

#include <memory>

// The bytes of a reply too large for its connection's bound in memory
// (WebConnectionBudget), kept in a file while the reply is built and until
// its connection has sent them (straight from the file to the socket). The
// file has no name (O_TMPFILE in the temporary folder: TMPDIR, else /tmp):
// it goes with its last descriptor, also when the process ends abruptly.
//
// Written by the one thread that builds the reply, then only read (by the
// connection's thread); shared between them.
class WebSpool
{
public:
    // A new, empty spool; null when no file can be made, with the reason in
    // `error`.
    static std::shared_ptr<WebSpool> create(QString* error = nullptr);

    ~WebSpool();
    WebSpool(const WebSpool&) = delete;
    WebSpool& operator=(const WebSpool&) = delete;

    // Appends `size` bytes; false, with the reason in `error`, when the file
    // does not take them all (the disk is full).
    bool append(const char* data, qsizetype size, QString* error = nullptr);
    qint64 size() const { return m_size; }
    int descriptor() const { return m_descriptor; }

    // Every byte of the file, read back into memory (empty on a failure).
    QByteArray readAll() const;

private:
    explicit WebSpool(int descriptor);

    const int m_descriptor;
    qint64 m_size = 0;
};

#endif // WEBSPOOL_H
