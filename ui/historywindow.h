#pragma once

// The "History" window: the shift log read back, narrowed to a range of days
// and a sign, as a chart and a table, newest first, with the lines that
// could not be read counted and listed on demand; the shown shifts exported
// as CSV, the chart as PNG or PDF. While shown it follows the log, a new
// line showing within a second. It never writes to the log; a log that
// cannot be read is said so in the window.

#include "model/shifthistory.h"

#include <QDateTime>
#include <QSize>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class QTimer;
class ShiftTableModel;

namespace Ui {
class HistoryWindow;
}

class HistoryWindow : public QWidget
{
    Q_OBJECT

public:
    // The entries of the range box, in order.
    enum Range { Today, SevenDays, ThirtyDays, AllDays, FromTo };

    // Now, local time; "today" is its date.
    using Clock = std::function<QDateTime()>;
    // Asks for the name of a file to write, as QFileDialog::getSaveFileName;
    // an empty name is a cancel.
    using SaveFileChooser =
        std::function<QString(QWidget *parent, const QString &caption, const QString &filter, QString *selectedFilter)>;
    // Shows the text of a failed export.
    using FailureBox = std::function<void(QWidget *parent, const QString &text)>;

    static constexpr int RefreshMs = 500;
    // The exported chart's size; a PDF page of that size at 96 dots per inch.
    static constexpr QSize ChartExportSize{1200, 600};

    explicit HistoryWindow(QWidget *parent = nullptr);
    ~HistoryWindow() override;

    // Reads the log at once; an empty name reads none.
    void setLogFile(const QString &fileName);
    // The signs' names, sign 1 first; an empty one is no name.
    void setSignNames(const std::array<QString, 4> &names);
    void setClock(Clock clock);
    void setSaveFileChooser(SaveFileChooser chooser);
    void setFailureBox(FailureBox box);

    // The shifts shown, in time order.
    const std::vector<ShiftRecord> &shownRecords() const;

    // Ask for a file and write it; false when writing failed, which the
    // failure box has been shown for. A cancel is no failure.
    bool exportCsv();
    bool exportChart();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    void applyFilter();
    void rangeChosen();
    // The unread lines' numbers, shown while asked for; made anew when the
    // lines changed.
    void showUnread();
    // Whether the log could be read, and how many of its lines could not.
    void showStatus();
    bool writeExport(const QString &fileName, const std::function<void()> &write);

    std::unique_ptr<Ui::HistoryWindow> ui;
    std::unique_ptr<ShiftHistory> m_history;
    ShiftTableModel *m_table;
    QTimer *m_timer;
    std::array<QString, 4> m_names;
    Clock m_clock;
    SaveFileChooser m_chooseFile;
    FailureBox m_failureBox;
    // The day the range was last counted from, to follow a change of day.
    QDate m_today;
};
