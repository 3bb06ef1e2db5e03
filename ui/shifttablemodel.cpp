/*
 * Shows a shared list of shift records as a flat, read-only table with the last record on top.
 * Views ask data, which finds the record of a row through record and has text format the cell. The
 * list is never copied or sorted here, so the order of the rows is the given order reversed.
 */
#include "ui/shifttablemodel.h"

#include "model/timetext.h"

ShiftTableModel::ShiftTableModel(QObject *parent)
    : QAbstractTableModel(parent), m_records(std::make_shared<const std::vector<ShiftRecord>>())
{
}

// The pointer must not be null, as rowCount reads through it. It changes between the two reset
// calls, so views drop their old indexes.
void ShiftTableModel::setRecords(std::shared_ptr<const std::vector<ShiftRecord>> records)
{
    beginResetModel();
    m_records = std::move(records);
    endResetModel();
}

void ShiftTableModel::setSignNames(const std::array<QString, 4> &names)
{
    m_names = names;
    // An empty table has no last row to name in the signal.
    if (!m_records->empty())
        emit dataChanged(index(0, SignColumn), index(rowCount() - 1, SignColumn), {Qt::DisplayRole});
}

const ShiftRecord &ShiftTableModel::record(int row) const
{
    // Counts from the end: of three records, row 0 is index 2. The row must be within rowCount().
    return (*m_records)[m_records->size() - 1 - size_t(row)];
}

QString ShiftTableModel::signTitle(int sign, const QString &name)
{
    const QString title = tr("Sign %1").arg(sign);
    return name.isEmpty() ? title : title + QStringLiteral(": ") + name;
}

int ShiftTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_records->size());
}

int ShiftTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString ShiftTableModel::text(const ShiftRecord &record, int column) const
{
    switch (column) {
    case SignColumn:
        return signTitle(record.sign,
                         record.sign >= 1 && record.sign <= 4 ? m_names[size_t(record.sign - 1)] : QString());
    case DateColumn:
        return m_locale.toString(record.at.date(), QLocale::ShortFormat);
    case TimeColumn:
        return record.at.time().toString(QStringLiteral("HH:mm:ss"));
    case ElapsedColumn:
        return secondsToHhmmss(record.elapsed);
    case DowntimeColumn:
        return secondsToHhmmss(record.downtime);
    case UpColumn:
        // A share of 0.873 reads 87.3 and the percent sign; a record without a share gets a dash.
        if (const std::optional<double> share = upShare(record))
            return m_locale.toString(*share * 100, 'f', 1) + m_locale.percent();
        return QStringLiteral("-");
    }
    return {};
}

QVariant ShiftTableModel::data(const QModelIndex &index, int role) const
{
    // record does not check its row, so one past the end must stop here.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole)
        return text(record(index.row()), index.column());
    // Relies on the columns from ElapsedColumn on being the numeric ones.
    if (role == Qt::TextAlignmentRole && index.column() >= ElapsedColumn)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant ShiftTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // In the order of the columns; only marked here for translation, and looked up by tr at each
    // call.
    static const char *const Titles[ColumnCount] = {QT_TR_NOOP("Sign"),    QT_TR_NOOP("Date"),     QT_TR_NOOP("Time"),
                                                    QT_TR_NOOP("Elapsed"), QT_TR_NOOP("Downtime"), QT_TR_NOOP("Up")};
    return section >= 0 && section < ColumnCount ? tr(Titles[section]) : QVariant();
}
