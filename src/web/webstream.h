#ifndef WEBSTREAM_H
#define WEBSTREAM_H

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

#include <deque>
#include <memory>

class QSocketNotifier;
class WebSpool;

// The bytes of one client connection, on its descriptor, in its front's
// event-loop thread: what the client sent and the connection has not taken
// yet, and what is to be sent to it, in order.
//
// Reading: bytes are read from the kernel while reading is on and the
// unread ones stay under `readBound`; otherwise they wait in the kernel (and,
// once its window is full, in the client). The client's end of sending (a
// half-close) is seen as atEnd(), and the connection can still answer: the
// sending side stays open until closeWhenSent().
//
// Sending: write() and writeFile() queue bytes without copying them (a
// QByteArray is shared until sent, a spooled reply goes from its file to the
// socket by sendfile), flush() hands to the kernel what it takes now; the
// rest leaves as the socket becomes writable. A closed or reset connection
// closes the descriptor and says so (closed()); aboutToClose() comes just
// before the descriptor is closed, however it is, for those who use it too.
class WebStream : public QObject
{
    Q_OBJECT

public:
    // Takes the connected TCP socket `descriptor` (made non-blocking here).
    WebStream(int descriptor, qsizetype readBound, QObject* parent = nullptr);
    ~WebStream() override;

    int descriptor() const { return m_descriptor; }
    bool isOpen() const { return m_descriptor >= 0; }

    // The bytes received and not yet taken, oldest first.
    QByteArrayView unread() const { return QByteArrayView(m_in.constData() + m_inBegin, m_in.size() - m_inBegin); }
    void consume(qsizetype bytes);
    // Whether bytes are read from the kernel (on at the start).
    void setReading(bool reading);
    // The client will send nothing more.
    bool atEnd() const { return m_atEnd; }
    // Bytes the kernel holds from the client, not read yet.
    bool kernelHoldsInput() const;

    // Queues bytes to send: `bytes` from `from` on.
    void write(const QByteArray& bytes, qsizetype from = 0);
    // Queues a spooled reply's whole file.
    void writeFile(std::shared_ptr<const WebSpool> file);
    // Sends what the kernel takes now; the rest as the socket allows.
    void flush();
    // Bytes queued and not sent: those in memory, those in files.
    qint64 unsentBytes() const { return m_unsentMemory; }
    qint64 unsentFileBytes() const { return m_unsentFile; }
    bool hasUnsent() const { return !m_out.empty(); }

    // Once every queued byte is sent, ends the sending side and closes as
    // soon as the client closes its own (what it still sends is dropped).
    void closeWhenSent();
    bool isClosing() const { return m_closeWhenSent; }
    // Closes now, dropping what is unsent.
    void abort();

signals:
    // New bytes in unread(), or the end of the client's sending.
    void received();
    // `bytes` more left for the client.
    void sent(qint64 bytes);
    // Just before the descriptor closes.
    void aboutToClose();
    // The descriptor is closed (after abort(), the end of closeWhenSent(),
    // or a failure of the connection).
    void closed();

private:
    struct Segment
    {
        QByteArray bytes;
        qsizetype at = 0;
        std::shared_ptr<const WebSpool> file;
        qint64 fileAt = 0;

        qint64 remaining() const;
    };

    void readable();
    void writable();
    // Reads and drops what comes while closing, until the client's end.
    void drain();
    void send();
    void sendEnded();
    void updateNotifiers();
    void close();

    int m_descriptor;
    const qsizetype m_readBound;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QByteArray m_in;
    qsizetype m_inBegin = 0;
    bool m_reading = true;
    bool m_atEnd = false;
    std::deque<Segment> m_out;
    qint64 m_unsentMemory = 0;
    qint64 m_unsentFile = 0;
    bool m_closeWhenSent = false;
    bool m_sendingShut = false;
};

#endif // WEBSTREAM_H
