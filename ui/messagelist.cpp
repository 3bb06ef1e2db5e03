#include "ui/messagelist.h"

#include "model/diskwriter.h"
#include "model/printable.h"

#include <QListWidget>
#include <QListWidgetItem>
#include <QScrollBar>

#include <utility>

MessageList::MessageList(QListWidget *list, Clock clock, DiskWriter &writer)
    : QObject(list), m_list(list), m_clock(std::move(clock)), m_writer(writer)
{
    m_list->setAccessibleName(QStringLiteral("Messages"));
    // A journal that fails says so once; journalling the notice is harmless.
    connect(&m_writer, &DiskWriter::journalFailed, this, &MessageList::add, Qt::QueuedConnection);
}

void MessageList::add(const QString &message)
{
    // A message may carry a name, an address or a file name from outside:
    // each is one printable line, in the list and in the journal alike.
    const QString text = printableLine(message);
    show(text);
    m_writer.writeJournal(m_clock(), text);
}

const EventJournal &MessageList::journal() const
{
    return m_writer.journal();
}

void MessageList::show(const QString &line)
{
    // Someone reading further up keeps the place.
    const QScrollBar *bar = m_list->verticalScrollBar();
    // Read before the item goes in, since the insertion can raise the maximum.
    const bool atEnd = bar->value() == bar->maximum();
    const QDateTime at = m_clock();
    auto *item = new QListWidgetItem(line);
    item->setToolTip(at.date().toString(Qt::ISODate) + u' ' + at.time().toString(Qt::ISODate));
    m_list->addItem(item);
    if (atEnd)
        m_list->scrollToBottom();
    emit lineShown(line);
}
