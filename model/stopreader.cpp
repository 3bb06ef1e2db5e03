/*
 * Runs one loop on its own thread, fed by a queue of reasons and a read flag that callers set
 * under m_mutex and announce through m_asked. Each pass takes one job under the lock and does the
 * disk work outside it. Queued reasons come first, so the stop flag ends the loop only once the
 * queue is empty.
 */
#include "model/stopreader.h"

#include "model/errors.h"

#include <QFileInfo>

namespace {

// What tells a file changed: it only grows or is replaced, and each write
// moves its time. Looked at on the reader's thread alone.
QList<QVariant> seen(const QString &fileName)
{
    const QFileInfo info(fileName);
    return {info.exists(), info.size(), info.lastModified(), info.metadataChangeTime()};
}

} // namespace

StopReader::StopReader(const QString &storeName, QObject *parent) : QThread(parent), m_store(storeName) {}

StopReader::~StopReader()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_asked.notify_all();
    // run() uses the members, so it must have returned before they are destroyed.
    wait();
}

void StopReader::requestRead()
{
    {
        const std::lock_guard lock(m_mutex);
        m_requested = true;
    }
    m_asked.notify_all();
}

void StopReader::giveReason(const QString &id, const QString &reason, const QDateTime &givenAt)
{
    {
        const std::lock_guard lock(m_mutex);
        m_given.push_back({id, reason, givenAt});
        m_requested = true;
    }
    m_asked.notify_all();
}

void StopReader::dispose(StopReader *reader)
{
    if (!reader)
        return;
    // Connected before m_stop is set, so a reader cannot finish because of it while nothing
    // listens.
    connect(reader, &QThread::finished, reader, &QObject::deleteLater);
    bool busy = false;
    {
        const std::lock_guard lock(reader->m_mutex);
        reader->m_stop = true;
        busy = reader->m_busy || !reader->m_given.empty();
    }
    reader->m_asked.notify_all();
    // An idle reader wakes and ends at once, touching no file.
    if (!busy || !reader->isRunning())
        delete reader;
}

void StopReader::run()
{
    for (;;) {
        std::optional<Given> given;
        {
            std::unique_lock lock(m_mutex);
            m_busy = false;
            m_asked.wait(lock, [this] { return m_requested || !m_given.empty() || m_stop; });
            if (!m_given.empty()) {
                given = std::move(m_given.front());
                m_given.pop_front();
            } else if (m_stop) {
                return;
            } else {
                // Cleared before the reading begins: a request made meanwhile sets it again and
                // gets a reading of its own.
                m_requested = false;
            }
            m_busy = true;
        }
        if (given) {
            // A reason given is never dropped, not even by the end.
            try {
                m_store.appendReason(given->id, given->reason, given->at);
            } catch (const Exception &e) {
                if (!m_stop)
                    emit reasonFailed(given->id, e.message());
            }
            // An empty list never passes for unchanged, so the next read is a full one, even if
            // the write failed.
            m_lastSeen.clear();
            continue;
        }
        auto reading = std::make_shared<StopReading>();
        // Taken before the files are read: a change that comes during the read differs from these
        // values at the next request and is read then.
        const QList<QVariant> now = seen(m_store.fileName()) + seen(QString::fromLatin1(StopReasonsFileName));
        if (now == m_lastSeen && !m_lastSeen.isEmpty()) {
            reading->unchanged = true;
            if (m_stop)
                return;
            emit readDone(reading);
            continue;
        }
        m_lastSeen = now;
        try {
            reading->records = m_store.read();
        } catch (const Exception &e) {
            reading->error = e.message();
        }
        reading->reasons = loadStopReasons();
        if (m_stop)
            return;
        emit readDone(reading);
    }
}
