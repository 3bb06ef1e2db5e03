#pragma once

// The window's message list: one line a message, its moment by the window's
// clock in the tooltip, the list following the newest unless someone has
// scrolled back to read. Every line also goes to the event journal,
// through the disk writer, in the order of the list; a journal that fails
// says so once, as a line of the list of its own, when the writer tells.

#include "model/journal.h"

#include <QDateTime>
#include <QObject>

#include <functional>

class DiskWriter;
class QListWidget;

class MessageList : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    // Over the form's list, as a child of it; the journal is the writer's,
    // which outlives the list.
    MessageList(QListWidget *list, Clock clock, DiskWriter &writer);

    // The line, as one printable line (model/printable.h), and that line
    // handed to the journal with its moment. Never waits on the disk, never
    // throws for the journal.
    void add(const QString &text);

    const EventJournal &journal() const;

signals:
    // Each line as the list shows it, the journal's notice included.
    void lineShown(const QString &line);

private:
    void show(const QString &line);

    QListWidget *m_list;
    Clock m_clock;
    DiskWriter &m_writer;
};
