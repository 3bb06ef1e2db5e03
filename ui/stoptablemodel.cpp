/*
 * Serves a table view from one copied list of stops that stays in time order and is only turned
 * round on access. data() checks the index, fetches the row's stop and leaves the wording of the
 * cell to text(); the colours, the bold face and the spoken addition all hang on wantsReason().
 * Lengths are measured against the moment handed over with the list, so they move on only with the
 * next setStops().
 */
#include "ui/stoptablemodel.h"

#include "model/timetext.h"
#include "ui/shifttablemodel.h"

#include <QColor>
#include <QFont>

StopTableModel::StopTableModel(QObject *parent) : QAbstractTableModel(parent) {}

void StopTableModel::setStops(std::vector<Stop> stops, const QDateTime &now)
{
    // The list and its moment change together inside the reset, so a view never reads one without
    // the other. A reset also drops a view's selection and current row.
    beginResetModel();
    m_stops = std::move(stops);
    m_now = now;
    endResetModel();
}

void StopTableModel::setSignNames(const std::array<QString, 4> &names)
{
    m_names = names;
    // With no rows the last index would be row -1, which is no valid index to announce.
    if (!m_stops.empty())
        emit dataChanged(index(0, SignColumn), index(rowCount() - 1, SignColumn));
}

const Stop &StopTableModel::stop(int row) const
{
    // Of five stops, row 0 gives element 4 and row 4 gives element 0. The row isn't checked here,
    // so callers must keep it below rowCount(); the reference holds until the next setStops().
    return m_stops[m_stops.size() - 1 - size_t(row)];
}

// A light amber with dark text, which reads on light and dark styles alike.
QColor StopTableModel::wantedColor()
{
    return QColor(0xff, 0xd5, 0x80);
}

int StopTableModel::rowCount(const QModelIndex &parent) const
{
    // A cell has no children, so a valid parent has to answer 0 for the table to stay flat.
    return parent.isValid() ? 0 : int(m_stops.size());
}

int StopTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// In local time, whatever offset the store wrote it with.
QString StopTableModel::momentText(const QDateTime &moment) const
{
    const QDateTime local = moment.toLocalTime();
    return m_locale.toString(local.date(), QLocale::ShortFormat) + u' '
         + local.time().toString(QStringLiteral("HH:mm:ss"));
}

QString StopTableModel::text(const Stop &stop, int column) const
{
    switch (column) {
    case SignColumn:
        // Signs count from 1 and names from 0: sign 3 takes m_names[2]. A number outside 1 to 4
        // gets an empty name instead of an index outside the array.
        return ShiftTableModel::signTitle(stop.sign, stop.sign >= 1 && stop.sign <= 4 ? m_names[size_t(stop.sign - 1)]
                                                                                      : QString());
    case StartColumn:
        return momentText(stop.start);
    case EndColumn:
        return stop.isOpen() ? tr("open") : momentText(stop.end);
    case DurationColumn:
        // Capped while still 64 bits wide, as narrowing first could turn a huge length negative.
        return secondsToHhmmss(qint32(std::min<qint64>(stop.seconds(m_now), INT32_MAX)));
    case ReasonColumn:
        // A given reason comes first, even for a short stop.
        if (!stop.reason.isEmpty())
            return stop.reason;
        return stop.isShort ? tr("Short stop") : tr("No reason");
    }
    return {};
}

QVariant StopTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Stop &s = stop(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return text(s, index.column());
    case Qt::AccessibleTextRole:
        // The whole row's want told on each cell, as a reader may land on any.
        return wantsReason(s) && index.column() != ReasonColumn ? text(s, index.column()) + tr(", no reason")
                                                                : text(s, index.column());
    case Qt::BackgroundRole:
        return wantsReason(s) ? QVariant(wantedColor()) : QVariant();
    case Qt::ForegroundRole:
        return wantsReason(s) ? QVariant(QColor(Qt::black)) : QVariant();
    case Qt::FontRole:
        if (wantsReason(s) && index.column() == ReasonColumn) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case Qt::TextAlignmentRole:
        return index.column() == DurationColumn ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    }
    return {};
}

QVariant StopTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Rows get no header text, where the base class would number them.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case SignColumn:
        return tr("Sign");
    case StartColumn:
        return tr("Start");
    case EndColumn:
        return tr("End");
    case DurationColumn:
        return tr("Duration");
    case ReasonColumn:
        return tr("Reason");
    }
    return {};
}
