#pragma once

// The messages that must reach the broker, kept in a file in the working
// folder until it has acknowledged them, so that none is lost while the
// broker is away or the monitor restarts. The file is a log of records,
// each line appended whole and synced: "+" and a message (one line of
// JSON) puts it at the end; "-" and a count takes that many from the
// front, acknowledged or dropped. It is written anew, whole, with only the
// messages still waiting when it has grown to more than twice their
// number, and at every load. A last line without its line end is a
// record that never went in whole and is passed over.
//
// Bounded: when full, the oldest message is dropped to make room. Not
// thread-safe; its owner's thread alone uses it, never the window's, as
// every call may wait on the disk. Raises EInOutError.

#include <QByteArray>
#include <QString>

#include <deque>
#include <optional>

class Outbox
{
public:
    static constexpr int DefaultCapacity = 10000;
    inline static const QString FileName = QStringLiteral("pilvo-outbox.txt");

    explicit Outbox(QString fileName, int capacity = DefaultCapacity);

    // Reads the waiting messages from the file, none where it is missing,
    // and writes it anew with those alone.
    void load();
    // The messages waiting in the file, oldest first, without writing it;
    // for a look from outside its owner.
    static std::deque<QByteArray> read(const QString &fileName);
    // The messages waiting, oldest first.
    const std::deque<QByteArray> &messages() const { return m_messages; }
    // Puts message at the end, on the disk when this returns; a message
    // with a line break is refused as a programming error (std::invalid_argument).
    // Returns the oldest message when it had to be dropped to make room.
    std::optional<QByteArray> append(const QByteArray &message);
    // Takes the n oldest messages out, on the disk when this returns.
    void removeFirst(int n);

private:
    void appendRecords(const QByteArray &records);
    void rewrite();

    QString m_fileName;
    int m_capacity;
    std::deque<QByteArray> m_messages;
    // Records in the file since it was last written anew.
    qint64 m_records = 0;
};
