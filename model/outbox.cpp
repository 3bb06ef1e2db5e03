/*
 * Holds the queue twice, in a deque and as a log on disk that is replayed to rebuild it. append()
 * and removeFirst() first write and sync their records and only then change the deque, so a failed
 * write leaves the deque as it was. load() has to come before them, as it fills the deque and
 * starts the record count.
 */
#include "model/outbox.h"

#include "model/errors.h"
#include "model/regularfile.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

// At least 1, since append() takes the front message when full and an empty deque has none.
Outbox::Outbox(QString fileName, int capacity) : m_fileName(std::move(fileName)), m_capacity(std::max(1, capacity)) {}

void Outbox::load()
{
    m_messages = read(m_fileName);
    while (qsizetype(m_messages.size()) > m_capacity)
        m_messages.pop_front();
    m_records = 0;
    // This also cuts off a last record without its line end; the next append would otherwise run
    // on from it and the two be read as one.
    if (QFileInfo::exists(m_fileName))
        rewrite();
}

std::deque<QByteArray> Outbox::read(const QString &fileName)
{
    std::deque<QByteArray> messages;
    if (!QFileInfo::exists(fileName))
        return messages;
    QFile file(fileName);
    openRegularFile(file, QIODevice::ReadOnly);
    EInOutError::clearLastError();
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        EInOutError::raiseLast();
    file.close();
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            break; // the record that did not go in whole
        const QByteArray record = bytes.mid(start, end - start);
        start = end + 1;
        if (record.startsWith('+')) {
            messages.push_back(record.mid(1));
        } else if (record.startsWith('-')) {
            bool ok = false;
            const qint64 n = record.mid(1).toLongLong(&ok);
            // "+a", "+b", "-1", "+c" leave b and c; a count above what waits empties the queue.
            if (ok && n > 0)
                messages.erase(messages.begin(), messages.begin() + std::min<qint64>(n, messages.size()));
        }
    }
    return messages;
}

std::optional<QByteArray> Outbox::append(const QByteArray &message)
{
    if (message.contains('\n') || message.contains('\r'))
        throw std::invalid_argument("an outbox message is one line");
    std::optional<QByteArray> dropped;
    QByteArray records;
    if (qsizetype(m_messages.size()) >= m_capacity) {
        dropped = m_messages.front();
        records += "-1\n";
    }
    records += '+' + message + '\n';
    appendRecords(records);
    if (dropped)
        m_messages.pop_front();
    m_messages.push_back(message);
    m_records += dropped ? 2 : 1;
    // With 10 messages waiting the 85th record brings a rewrite (2 * 10 + 64 = 84); the 64 spares
    // a short queue a rewrite at nearly every call.
    if (m_records > 2 * qint64(m_messages.size()) + 64)
        rewrite();
    return dropped;
}

void Outbox::removeFirst(int n)
{
    n = std::min<int>(n, int(m_messages.size()));
    if (n <= 0)
        return;
    appendRecords('-' + QByteArray::number(n) + '\n');
    m_messages.erase(m_messages.begin(), m_messages.begin() + n);
    ++m_records;
    if (m_records > 2 * qint64(m_messages.size()) + 64)
        rewrite();
}

void Outbox::appendRecords(const QByteArray &records)
{
    QFile file(m_fileName);
    openRegularFile(file, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    const qint64 size = file.size();
    EInOutError::clearLastError();
    const qint64 n = file.write(records);
    if (n != records.size()) {
        // Back to the length before the write, so that no part of a record stays for the next one
        // to join.
        file.resize(size);
        if (n >= 0)
            throw EInOutError(IoDiskFull);
        EInOutError::raiseLast();
    }
    try {
        syncToDisk(file);
    } catch (...) {
        file.resize(size);
        throw;
    }
}

void Outbox::rewrite()
{
    QByteArray bytes;
    for (const QByteArray &m : m_messages)
        bytes += '+' + m + '\n';
    writeWholeFile(m_fileName, bytes);
    m_records = qint64(m_messages.size());
}
