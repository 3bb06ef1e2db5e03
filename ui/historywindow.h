#pragma once

// The "History" window: the shift log read back, narrowed to a range of days
// and a sign, as a chart (by shift, day or week; each sign in its colour
// when all are shown) and a table, newest first, with the range's totals
// and means, the lines that could not be read counted and listed on demand;
// the shown shifts exported as CSV, the chart as PNG or PDF. The log is read
// on a thread of its own: the window shows the last reading and says
// "reading" while a long one runs. While shown it follows the log, a new
// line showing within a second. It never writes to the log; a log that
// cannot be read is said so in the window. It fits its screen's available
// area as the main window does.
//
// Its "Stops" view shows the stops of pilvo-stops.txt in the working folder
// in the same range and sign, newest first, those without a reason
// standing out, and the downtime by reason as a chart; a supervisor gives
// or changes a stop's reason there with the picker, from the reasons of
// pilvo-reasons.txt. The store is read, and the reasons written, on a
// thread of their own. There the exports are of the stops and the reason
// chart.

#include "model/shifthistory.h"
#include "model/stop.h"
#include "model/stopreasons.h"

#include <QDateTime>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class HistoryReader;
class QTimer;
class ReasonPicker;
class ShiftTableModel;
class StopReader;
class StopTableModel;
struct StopReading;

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

    // Sets up each history before it is first read (the tests' seam for its
    // clock and its reads).
    using HistorySetup = std::function<void(ShiftHistory &history)>;

    static constexpr int RefreshMs = 500;
    // A read that runs longer says "reading".
    static constexpr int ReadingShownMs = 300;
    // The exported chart's size; a PDF page of that size at 96 dots per inch.
    static constexpr QSize ChartExportSize{1200, 600};

    explicit HistoryWindow(QWidget *parent = nullptr);
    ~HistoryWindow() override;

    // Starts reading the log; an empty name reads none. The log already
    // read is read on from where it was.
    void setLogFile(const QString &fileName);
    void setHistorySetup(HistorySetup setup);
    // True from a read asked for until its records are shown.
    bool isReading() const { return m_reading; }
    // The signs' names, sign 1 first; an empty one is no name.
    void setSignNames(const std::array<QString, 4> &names);
    void setClock(Clock clock);
    void setSaveFileChooser(SaveFileChooser chooser);
    void setFailureBox(FailureBox box);

    // The shifts shown, in time order.
    const std::vector<ShiftRecord> &shownRecords() const;

    // The stop store read, and written to, instead of pilvo-stops.txt in
    // the working folder (a name relative to it as it is now).
    void setStopStore(const QString &fileName);
    // The stops shown, in time order.
    const std::vector<Stop> &shownStops() const { return m_shownStops; }
    // True from a read of the stops asked for until it is shown.
    bool isReadingStops() const { return m_readingStops; }

    // Ask for a file and write it; false when writing failed, which the
    // failure box has been shown for. A cancel is no failure. The export
    // buttons write the shifts' or the stops' by the view shown.
    bool exportCsv();
    bool exportChart();
    bool exportStopsCsv();
    bool exportReasonChart();

    // Opens the reason picker for the stop selected in the Stops view;
    // none where no stop is selected or there is no list of reasons. The
    // reason chosen is written by the reader's thread and shown once read
    // back.
    ReasonPicker *giveReason();

    // Bounded by the room an available area leaves it less its frame, and
    // moved into it; fitToScreen with its screen's.
    void fitTo(const QRect &available);
    void fitToScreen();

signals:
    // A reading of the log is shown.
    void historyRead();
    // A reading of the stop store is shown.
    void stopsRead();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void startReader();
    void requestRead();
    void takeUpdate(HistoryUpdate &update);
    void refresh();
    void showSummary();
    void applyFilter();
    void rangeChosen();
    // The unread lines' numbers, shown while asked for; made anew when the
    // lines changed.
    void showUnread();
    // Whether the log could be read, and how many of its lines could not.
    void showStatus();
    // A CSV file asked for under caption, written by write; true unless it failed.
    bool exportCsvFile(const QString &caption, const std::function<void(const QString &name)> &write);
    // A PNG or PDF file asked for under caption, saved by save; true unless it failed.
    bool exportChartFile(const QString &caption, const std::function<void(const QString &name, bool asPdf)> &save);
    bool writeExport(const QString &fileName, const std::function<void()> &write);
    // The range's first and last day; the first invalid for all.
    std::pair<QDate, QDate> shownDays() const;
    void requestStops();
    void takeStops(const StopReading &reading);
    void applyStopFilter();
    void showStopsStatus();

    std::unique_ptr<Ui::HistoryWindow> ui;
    QString m_fileName;
    HistorySetup m_historySetup;
    HistoryReader *m_reader = nullptr;
    // Tells the readings of a reader given up from those of the present one.
    quint64 m_generation = 0;
    bool m_reading = false;
    // The one copy of the log's records, in time order (shared with the
    // chart and the table while they show all of it), and what else the
    // last reading told.
    std::shared_ptr<std::vector<ShiftRecord>> m_records = std::make_shared<std::vector<ShiftRecord>>();
    std::vector<int> m_unread;
    QString m_error;
    ShiftTableModel *m_table;
    QTimer *m_timer;
    QTimer *m_readingTimer;
    bool m_placed = false;
    std::array<QString, 4> m_names;
    Clock m_clock;
    SaveFileChooser m_chooseFile;
    FailureBox m_failureBox;
    // The day the range was last counted from, to follow a change of day.
    QDate m_today;

    StopReader *m_stopReader = nullptr;
    quint64 m_stopGeneration = 0;
    bool m_readingStops = false;
    std::vector<Stop> m_stops;
    std::vector<Stop> m_shownStops;
    QString m_stopsError;
    std::optional<StopReasons> m_reasons;
    std::optional<QString> m_reasonsMessage;
    StopTableModel *m_stopTable;
};
