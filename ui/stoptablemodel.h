#pragma once

// The shown stops as table rows, newest at the top: the sign (with its
// name), start and end in local time, the system locale's short dates and HH:MM:SS
// times, the duration as HH:MM:SS and the reason. A stop that asks for a
// reason and has none stands out: "No reason" in its reason column, on a
// colour of its own and in bold, said so to screen readers too; a short
// stop without one says "Short stop". An open stop has "open" for its end
// and lasts until now.

#include "model/stop.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QLocale>

#include <array>
#include <vector>

class StopTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { SignColumn, StartColumn, EndColumn, DurationColumn, ReasonColumn, ColumnCount };

    explicit StopTableModel(QObject *parent = nullptr);

    // The stops in time order; the last is shown first.
    void setStops(std::vector<Stop> stops, const QDateTime &now = {});
    void setSignNames(const std::array<QString, 4> &names);
    const Stop &stop(int row) const;

    // Whether a stop stands out: it asks for a reason and has none.
    static bool wantsReason(const Stop &stop) { return stop.reason.isEmpty() && !stop.isShort; }
    static QColor wantedColor();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QString text(const Stop &stop, int column) const;
    QString momentText(const QDateTime &moment) const;

    std::vector<Stop> m_stops;
    QDateTime m_now;
    std::array<QString, 4> m_names;
    QLocale m_locale = QLocale::system();
};
