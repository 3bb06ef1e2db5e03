#pragma once

// The window's message list: one line a message, its moment by the window's
// clock in the tooltip, the list following the newest unless someone has
// scrolled back to read. Every line also goes to the event journal; a
// journal that fails says so once, as a line of the list of its own.

#include "model/journal.h"

#include <QDateTime>
#include <QObject>

#include <functional>

class QListWidget;

class MessageList : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    // Over the form's list, as a child of it. The journal is EventJournal's
    // default file in the working folder as it is now, on the same clock.
    MessageList(QListWidget *list, Clock clock);

    // The line, as one printable line (model/printable.h), then the
    // journal's notice where it has just begun to fail. Never throws for
    // the journal.
    void add(const QString &text);

    const EventJournal &journal() const { return m_journal; }

signals:
    // Each line as the list shows it, the journal's notice included.
    void lineShown(const QString &line);

private:
    void show(const QString &line);

    QListWidget *m_list;
    Clock m_clock;
    EventJournal m_journal;
};
