#pragma once

// The shifts as table rows, newest at the top: the sign (with its name), the
// date in the system locale's short form, the time as HH:MM:SS, the elapsed
// time and downtime as HH:MM:SS and the share that was up in percent with
// one decimal ("-" when nothing elapsed).

#include "model/shiftline.h"

#include <QAbstractTableModel>
#include <QLocale>

#include <array>
#include <memory>
#include <vector>

class ShiftTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { SignColumn, DateColumn, TimeColumn, ElapsedColumn, DowntimeColumn, UpColumn, ColumnCount };

    explicit ShiftTableModel(QObject *parent = nullptr);

    // The shifts in time order (as ShiftChart keeps them, shared with it);
    // the last is shown first.
    void setRecords(std::shared_ptr<const std::vector<ShiftRecord>> records);
    // The signs' names, sign 1 first; an empty one is no name.
    void setSignNames(const std::array<QString, 4> &names);
    const ShiftRecord &record(int row) const;

    // "Sign 1", or "Sign 1: <name>" when the sign has a name.
    static QString signTitle(int sign, const QString &name);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QString text(const ShiftRecord &record, int column) const;

    std::shared_ptr<const std::vector<ShiftRecord>> m_records;
    std::array<QString, 4> m_names;
    QLocale m_locale = QLocale::system();
};
