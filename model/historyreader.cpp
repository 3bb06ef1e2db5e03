#include "model/historyreader.h"

#include <algorithm>

HistoryReader::HistoryReader(std::unique_ptr<ShiftHistory> history, QObject *parent)
    : QThread(parent), m_history(std::move(history))
{
    m_history->setStopFlag(&m_stop);
}

HistoryReader::~HistoryReader()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_asked.notify_all();
    wait();
}

void HistoryReader::requestRead()
{
    {
        const std::lock_guard lock(m_mutex);
        m_requested = true;
    }
    m_asked.notify_all();
}

void HistoryReader::dispose(HistoryReader *reader)
{
    if (!reader)
        return;
    // Made before the reader can end, so that its end is never missed; a
    // reader deleted here takes the posted deletion with it.
    connect(reader, &QThread::finished, reader, &QObject::deleteLater);
    bool busy = false;
    {
        const std::lock_guard lock(reader->m_mutex);
        reader->m_stop = true;
        busy = reader->m_busy;
    }
    reader->m_asked.notify_all();
    // An idle reader wakes and ends at once, touching no file.
    if (!busy || !reader->isRunning())
        delete reader;
}

void HistoryReader::run()
{
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_busy = false;
            m_asked.wait(lock, [this] { return m_requested || m_stop; });
            if (m_stop)
                return;
            m_requested = false;
            m_busy = true;
        }
        m_history->refresh();
        if (m_stop)
            return;
        auto update = std::make_shared<HistoryUpdate>(m_history->takeUpdate());
        // Sorted here, as a log of millions of lines would hold up the window.
        std::stable_sort(update->added.begin(), update->added.end(),
                         [](const ShiftRecord &a, const ShiftRecord &b) { return a.at < b.at; });
        emit readDone(update);
    }
}
