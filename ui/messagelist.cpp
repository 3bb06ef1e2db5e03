#include "ui/messagelist.h"

#include "model/printable.h"

#include <QListWidget>
#include <QListWidgetItem>
#include <QScrollBar>

#include <utility>

MessageList::MessageList(QListWidget *list, Clock clock)
    : QObject(list),
      m_list(list),
      m_clock(std::move(clock)),
      m_journal(QString::fromLatin1(EventJournal::DefaultFileName), EventJournal::DefaultMaxBytes,
                EventJournal::DefaultOldFiles, m_clock)
{
    m_list->setAccessibleName(QStringLiteral("Messages"));
}

void MessageList::add(const QString &message)
{
    // A message may carry a name, an address or a file name from outside:
    // each is one printable line, in the list and in the journal alike.
    const QString text = printableLine(message);
    show(text);
    // Never throws; a journal that fails says so once.
    const EventJournal::Result written = m_journal.append(text);
    if (!written.notice.isEmpty()) {
        show(written.notice);
        m_journal.append(written.notice);
    }
}

void MessageList::show(const QString &line)
{
    // Someone reading further up keeps the place.
    const QScrollBar *bar = m_list->verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    const QDateTime at = m_clock();
    auto *item = new QListWidgetItem(line);
    item->setToolTip(at.date().toString(Qt::ISODate) + u' ' + at.time().toString(Qt::ISODate));
    m_list->addItem(item);
    if (atEnd)
        m_list->scrollToBottom();
    emit lineShown(line);
}
