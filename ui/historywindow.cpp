/*
 * Shows the shift log and the record of stops as tables, charts and totals for a chosen range of
 * days and sign. Two readers deliver their results by signal, one for the log and one for the
 * stops; a generation number taken when each was started sorts out readings that arrive from a
 * reader since replaced. What arrives goes into m_records and m_stops, and applyFilter() passes
 * the matching part on to models and charts, calling applyStopFilter() at its end so that both
 * views follow the same range. A timer that runs while the window is shown asks for new reads and
 * moves the range along at midnight. Exports write what the filter left, through a file chooser
 * and a failure box that can both be replaced, as the clock can.
 */
#include "ui/historywindow.h"
#include "ui_historywindow.h"

#include "model/errors.h"
#include "model/historyreader.h"
#include "model/shiftexport.h"
#include "model/shiftsummary.h"
#include "model/stopexport.h"
#include "model/stopreader.h"
#include "ui/errorreport.h"
#include "ui/reasonpicker.h"
#include "ui/shifttablemodel.h"
#include "ui/stoptablemodel.h"
#include "ui/windowfit.h"

#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace {

// The suffix of a name filter's first pattern, "png" of "PNG images (*.png)".
QString suffixOf(const QString &nameFilter)
{
    static const QRegularExpression Pattern(QStringLiteral("\\*\\.(\\w+)"));
    // A filter without such a pattern, "All files (*)" for one, gives an empty string, and the
    // dialog then adds no suffix.
    return Pattern.match(nameFilter).captured(1);
}

// The save dialog, adding the chosen filter's suffix to a name typed without
// one before it asks whether to replace a file of that name.
QString chooseSaveFile(QWidget *parent, const QString &caption, const QString &filter, QString *selectedFilter)
{
    QFileDialog dialog(parent, caption, QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (selectedFilter && !selectedFilter->isEmpty())
        dialog.selectNameFilter(*selectedFilter);
    // Set here for the filter the dialog opens with, since filterSelected tells only of a later
    // choice.
    dialog.setDefaultSuffix(suffixOf(dialog.selectedNameFilter()));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog](const QString &chosen) { dialog.setDefaultSuffix(suffixOf(chosen)); });
    // The empty name stands for a cancelled dialog; the export methods test for it.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    if (selectedFilter)
        *selectedFilter = dialog.selectedNameFilter();
    return dialog.selectedFiles().constFirst();
}

// Line numbers in runs, "4, 7-9, 12", the first hundred runs of them.
QString lineRuns(const std::vector<int> &lines)
{
    // The numbers must ascend for runs to form. With 4, 7, 8, 9, 12 the first pass ends at once
    // and gives "4", the second moves end from 7 to 9 and gives "7-9", the third gives "12".
    constexpr int MaxRuns = 100;
    QStringList runs;
    for (size_t i = 0; i < lines.size();) {
        size_t end = i;
        while (end + 1 < lines.size() && lines[end + 1] == lines[end] + 1)
            ++end;
        // Tested when a further run is already found, so a list of exactly a hundred runs ends
        // without the dots.
        if (runs.size() == MaxRuns) {
            runs << QStringLiteral("...");
            break;
        }
        runs << (end == i ? QString::number(lines[i]) : QStringLiteral("%1-%2").arg(lines[i]).arg(lines[end]));
        i = end + 1;
    }
    return runs.join(QStringLiteral(", "));
}

// A sum of seconds as hours, minutes and seconds, the hours as many as
// they come to.
QString durationText(qint64 seconds)
{
    // Two digits are the least width, not the most: 3725 seconds give "01:02:05" and 360000 give
    // "100:00:00". Hours are not wrapped into days.
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

HistoryWindow::HistoryWindow(QWidget *parent)
    : QWidget(parent, Qt::Window),
      ui(std::make_unique<Ui::HistoryWindow>()),
      m_table(new ShiftTableModel(this)),
      m_timer(new QTimer(this)),
      m_readingTimer(new QTimer(this)),
      m_clock([] { return QDateTime::currentDateTime(); }),
      m_chooseFile(chooseSaveFile),
      m_failureBox([](QWidget *parent, const QString &text) {
          QMessageBox::warning(parent, QStringLiteral("Pilvo"), ErrorReport::errorBoxText(text));
      }),
      m_stopTable(new StopTableModel(this))
{
    ui->setupUi(this);
    ui->table->setModel(m_table);
    ui->table->verticalHeader()->hide();
    ui->table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // One fixed height for all rows, taken from the font, so that rows need not be measured by
    // their contents.
    ui->table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    ui->table->horizontalHeader()->setStretchLastSection(true);
    ui->splitter->setStretchFactor(0, 2);
    ui->splitter->setStretchFactor(1, 3);
    ui->stopTable->setModel(m_stopTable);
    ui->stopTable->verticalHeader()->hide();
    ui->stopTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui->stopTable->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    ui->stopTable->horizontalHeader()->setStretchLastSection(true);
    ui->stopsSplitter->setStretchFactor(0, 2);
    ui->stopsSplitter->setStretchFactor(1, 3);
    const QString dateFormat = QLocale::system().dateFormat(QLocale::ShortFormat);
    ui->fromEdit->setDisplayFormat(dateFormat);
    ui->toEdit->setDisplayFormat(dateFormat);
    // The item's index is the filter's value: 0 for all signs, then 1 to 4 for the sign of that
    // number. An item put in between would shift the filter.
    ui->signCombo->addItem(tr("All signs"));
    for (int sign = 1; sign <= 4; ++sign)
        ui->signCombo->addItem(ShiftTableModel::signTitle(sign, {}));
    // Chosen before the signals are connected below, so it does not start a filter run on a
    // half-built window.
    ui->rangeCombo->setCurrentIndex(SevenDays);
    ui->fromEdit->hide();
    ui->toEdit->hide();
    m_timer->setInterval(RefreshMs);
    m_readingTimer->setSingleShot(true);
    m_readingTimer->setInterval(ReadingShownMs);

    using ErrorReport::connectGuarded;
    connectGuarded(ui->rangeCombo, &QComboBox::currentIndexChanged, this, [this] { rangeChosen(); });
    connectGuarded(ui->signCombo, &QComboBox::currentIndexChanged, this, [this] { applyFilter(); });
    // The index is cast straight to ShiftGrouping, so the items of the combo box must stand in the
    // order of that enum.
    connectGuarded(ui->groupCombo, &QComboBox::currentIndexChanged, this,
                   [this](int index) { ui->chart->setGrouping(ShiftGrouping(index)); });
    connectGuarded(ui->fromEdit, &QDateEdit::dateChanged, this, [this] { applyFilter(); });
    connectGuarded(ui->toEdit, &QDateEdit::dateChanged, this, [this] { applyFilter(); });
    connectGuarded(ui->unreadButton, &QPushButton::toggled, this, [this] { showUnread(); });
    // Asked at each click or change of tab, so the two export buttons serve whichever view is in
    // front then.
    const auto stopsShown = [this] { return ui->views->currentWidget() == ui->stopsView; };
    connectGuarded(ui->exportCsvButton, &QPushButton::clicked, this,
                   [this, stopsShown] { stopsShown() ? exportStopsCsv() : exportCsv(); });
    connectGuarded(ui->exportChartButton, &QPushButton::clicked, this,
                   [this, stopsShown] { stopsShown() ? exportReasonChart() : exportChart(); });
    connectGuarded(ui->views, &QTabWidget::currentChanged, this,
                   [this, stopsShown] { ui->groupCombo->setEnabled(!stopsShown()); });
    connectGuarded(ui->giveReasonButton, &QPushButton::clicked, this, [this] { giveReason(); });
    connectGuarded(ui->stopTable, &QAbstractItemView::doubleClicked, this, [this] { giveReason(); });
    connectGuarded(m_timer, &QTimer::timeout, this, [this] { refresh(); });
    connectGuarded(m_readingTimer, &QTimer::timeout, this, [this] { showStatus(); });
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    showStatus();
    // Comes last because it filters and fills the stop widgets, and its handlers use the failure
    // box. The log's reader, by contrast, waits for setLogFile().
    setStopStore(QString::fromLatin1(StopStore::DefaultFileName));
}

HistoryWindow::~HistoryWindow()
{
    // Neither reader was given the window as its parent, so Qt's ownership does not cover them and
    // both must be handed over here.
    HistoryReader::dispose(m_reader);
    StopReader::dispose(m_stopReader);
}

// A new reader; the last one's readings are no longer taken, the reasons
// it was given still written.
void HistoryWindow::setStopStore(const QString &fileName)
{
    // The member is cleared before the old reader is disposed of, so nothing called meanwhile
    // finds a reader on its way out.
    StopReader::dispose(std::exchange(m_stopReader, nullptr));
    m_stopReader = new StopReader(fileName);
    // The handler below keeps this number by value. If a reading of generation 1 is delivered
    // after the count has gone to 2, the comparison fails and it is dropped.
    const quint64 generation = ++m_stopGeneration;
    // A read still running in the old reader would have cleared this flag through takeStops(),
    // which its late reading no longer reaches. Left set, it would keep requestStops() from ever
    // asking the new reader.
    m_readingStops = false;
    m_stops.clear();
    m_stopsError.clear();
    ErrorReport::connectGuarded(m_stopReader, &StopReader::readDone, this,
                                [this, generation](const std::shared_ptr<StopReading> &reading) {
                                    if (generation == m_stopGeneration)
                                        takeStops(*reading);
                                });
    // A reason not written is told even when another store is read since.
    ErrorReport::connectGuarded(m_stopReader, &StopReader::reasonFailed, this,
                                [this](const QString &, const QString &message) { m_failureBox(this, message); });
    // Started after the signals are connected, so that no result can be missed.
    m_stopReader->start();
    applyStopFilter();
    requestStops();
}

void HistoryWindow::requestStops()
{
    // One read at a time: the flag stays set until takeStops() has the answer, and timer ticks in
    // between ask for nothing.
    if (!m_stopReader || m_readingStops)
        return;
    m_readingStops = true;
    m_stopReader->requestRead();
}

void HistoryWindow::takeStops(const StopReading &reading)
{
    m_readingStops = false;
    // The tables are left alone when nothing changed, but the signal still goes out, as it tells
    // that a read has ended and not that it brought something.
    if (reading.unchanged) {
        emit stopsRead();
        return;
    }
    // Taken over even when empty, so that a good read clears the message of an earlier failed one.
    m_stopsError = reading.error;
    // A store that cannot be read leaves the stops last read shown.
    if (reading.error.isEmpty())
        m_stops = reading.records.stops;
    m_reasons = reading.reasons.list;
    m_reasonsMessage = reading.reasons.message;
    applyStopFilter();
    emit stopsRead();
}

void HistoryWindow::applyStopFilter()
{
    // Days are reckoned from m_today, which applyFilter() sets; a change of day must therefore go
    // through applyFilter() and not come here directly.
    const auto [from, to] = shownDays();
    const int sign = ui->signCombo->currentIndex(); // 0 for every sign
    std::vector<Stop> shown;
    std::copy_if(m_stops.begin(), m_stops.end(), std::back_inserter(shown), [&](const Stop &stop) {
        if (sign != 0 && stop.sign != sign)
            return false;
        // The range is in local calendar days, so the start is converted first: 23:30 UTC belongs
        // to the next day at two hours ahead. A stop counts for the day it began, even when it
        // runs past midnight.
        const QDate day = stop.start.toLocalTime().date();
        // An invalid first day means no limit at all; the last day is not looked at then.
        return !from.isValid() || (day >= from && day <= to);
    });
    // The store keeps them by start; the table shows its last first.
    const QString selected = ui->stopTable->currentIndex().isValid()
                               ? m_stopTable->stop(ui->stopTable->currentIndex().row()).id
                               : QString();
    // The selected stop's id was noted above, while the model still had the old rows; from here on
    // a row number may mean another stop.
    m_shownStops = std::move(shown);
    // One moment for table, chart and sum, so that a stop whose length depends on it has the same
    // length in all three.
    const QDateTime now = m_clock();
    m_stopTable->setStops(m_shownStops, now);
    ui->reasonChart->setStops(m_shownStops, now);
    ui->stopTable->resizeColumnsToContents();
    // Finds the selected stop again by its id, as new stops or another filter move the rows. One
    // that the filter now leaves out is not selected again.
    for (int row = 0; row < m_stopTable->rowCount() && !selected.isEmpty(); ++row) {
        if (m_stopTable->stop(row).id == selected) {
            ui->stopTable->setCurrentIndex(m_stopTable->index(row, 0));
            break;
        }
    }
    qint64 seconds = 0;
    int wanting = 0;
    for (const Stop &stop : m_shownStops) {
        seconds += stop.seconds(now);
        wanting += StopTableModel::wantsReason(stop) ? 1 : 0;
    }
    const QString stops = m_shownStops.size() == 1 ? tr("1 stop") : tr("%1 stops").arg(m_shownStops.size());
    // Stops of 60, 120 and 3600 seconds add up to 3780 and read "3 stops, downtime 01:03:00". The
    // first arg() fills %1 and %2 together, the second the %3 that is left.
    ui->stopsSummaryLabel->setText(
        tr("%1, downtime %2, %3 without a reason").arg(stops, durationText(seconds)).arg(wanting));
    showStopsStatus();
}

void HistoryWindow::showStopsStatus()
{
    QStringList lines;
    if (!m_stopsError.isEmpty())
        lines << m_stopsError;
    if (m_reasonsMessage)
        lines << *m_reasonsMessage;
    if (!m_reasons || m_reasons->reasons.empty())
        lines << tr("No reasons in %1: no reason can be given.").arg(QString::fromLatin1(StopReasonsFileName));
    ui->stopsStatusLabel->setText(lines.join(u'\n'));
    ui->stopsStatusLabel->setVisible(!lines.isEmpty());
    // The same condition that giveReason() tests, so the button is not offered where the call
    // would do nothing. A double click on the table does not pass the button, hence the test there
    // too.
    ui->giveReasonButton->setEnabled(m_reasons && !m_reasons->reasons.empty());
}

// Returns the open picker, or null when no stop is selected or there are no reasons to choose
// from. The picker deletes itself on closing, so the pointer must not be kept beyond that.
ReasonPicker *HistoryWindow::giveReason()
{
    const QModelIndex current = ui->stopTable->currentIndex();
    if (!current.isValid() || !m_reasons || m_reasons->reasons.empty() || !m_stopReader)
        return nullptr;
    const Stop &stop = m_stopTable->stop(current.row());
    // Signs count from 1 and the names from 0. A sign outside 1 to 4 gets an empty name instead of
    // an index past the array.
    const QString name = stop.sign >= 1 && stop.sign <= 4 ? m_names[size_t(stop.sign - 1)] : QString();
    auto *picker = new ReasonPicker(stop, name, *m_reasons, this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setNow(m_clock());
    ErrorReport::connectGuarded(picker, &ReasonPicker::reasonChosen, this,
                                [this](const QString &id, const QString &reason) {
                                    // Tested again because the picker stays open while the window
                                    // goes on working; the reason goes to the reader that is
                                    // current when it is chosen.
                                    if (!m_stopReader)
                                        return;
                                    // The read that follows the write shows it.
                                    m_readingStops = true;
                                    // The flag set just before holds back the timer's own request
                                    // until takeStops() clears it. The time passed is that of the
                                    // choice, not of the picker's opening.
                                    m_stopReader->giveReason(id, reason, m_clock());
                                });
    // Returns at once, without waiting for the choice, which arrives through the signal connected
    // above.
    picker->open();
    return picker;
}

// An empty name is allowed: it ends the reading and leaves the window without a log reader.
void HistoryWindow::setLogFile(const QString &fileName)
{
    // The same log opened again goes on from what was read.
    if (fileName == m_fileName && m_reader) {
        requestRead();
        return;
    }
    m_fileName = fileName;
    startReader();
}

void HistoryWindow::setHistorySetup(HistorySetup setup)
{
    // Used when startReader() builds the next history, so it has no effect on a log already open;
    // call it before setLogFile().
    m_historySetup = std::move(setup);
}

// A new reader, the last one's readings no longer taken; what it read
// stays shown until the new one tells.
void HistoryWindow::startReader()
{
    HistoryReader::dispose(std::exchange(m_reader, nullptr));
    ++m_generation;
    // As with the stops, the flag must fall with the old reader, whose answer will not be taken;
    // otherwise requestRead() would refuse from then on.
    m_reading = false;
    m_readingTimer->stop();
    // A new vector and not a clear(), because the chart may share the old one, which must not
    // change under it.
    m_records = std::make_shared<std::vector<ShiftRecord>>();
    m_unread.clear();
    m_error.clear();
    // Nothing said of another file meanwhile.
    ui->statusLabel->clear();
    ui->statusLabel->hide();
    if (!m_fileName.isEmpty()) {
        // The history is set up before it moves into the reader; from then on the window has no
        // access to it.
        auto history = std::make_unique<ShiftHistory>(m_fileName);
        if (m_historySetup)
            m_historySetup(*history);
        m_reader = new HistoryReader(std::move(history));
        const quint64 generation = m_generation;
        ErrorReport::connectGuarded(m_reader, &HistoryReader::readDone, this,
                                    [this, generation](const std::shared_ptr<HistoryUpdate> &update) {
                                        if (generation == m_generation)
                                            takeUpdate(*update);
                                    });
        m_reader->start();
        requestRead();
    }
    // Runs on the empty vector when the file is new, so the totals start from nothing until the
    // first update comes.
    applyFilter();
    showUnread();
    showStatus();
}

void HistoryWindow::requestRead()
{
    if (!m_reader || m_reading)
        return;
    m_reading = true;
    // Gives the read a grace time: showStatus() says "reading..." only if the read is still
    // running when this timer runs out.
    m_readingTimer->start();
    m_reader->requestRead();
}

// The records taken, not copied; those shown are copied only when the
// chart and the table share them.
void HistoryWindow::takeUpdate(HistoryUpdate &update)
{
    m_reading = false;
    m_readingTimer->stop();
    if (update.afresh || m_records->empty()) {
        m_records = std::make_shared<std::vector<ShiftRecord>>(std::move(update.added));
    } else if (!update.added.empty()) {
        // The chart holds this same vector when the filter let all records through. It is then
        // copied before the insertion, so the chart's records do not change unannounced.
        if (m_records.use_count() > 1)
            m_records = std::make_shared<std::vector<ShiftRecord>>(*m_records);
        const auto middle = m_records->insert(m_records->end(), update.added.begin(), update.added.end());
        // Kept in time order, as the chart shares it: a line older than the
        // last one shown (a clock set back) is merged in.
        const auto earlier = [](const ShiftRecord &a, const ShiftRecord &b) { return a.at < b.at; };
        // If the last record shown is of 10:00 and the added ones are of 09:58 and 10:05, the
        // first comparison finds the overlap and the merge puts 09:58 in its place. Both parts
        // must be in time order themselves. Records of equal time keep the order in which they
        // came.
        if (middle != m_records->begin() && earlier(*middle, *(middle - 1)))
            std::inplace_merge(m_records->begin(), middle, m_records->end(), earlier);
    }
    // Worked out before the move below, which replaces the list it compares with.
    const bool unreadChanged = (update.changed || update.afresh) && update.unread != m_unread;
    if (update.changed || update.afresh)
        m_unread = std::move(update.unread);
    m_error = update.error;
    // A read that brings nothing new leaves chart and table untouched, unless the day has changed
    // since they were last filtered.
    if (update.changed || update.afresh || m_clock().date() != m_today)
        applyFilter();
    if (unreadChanged)
        showUnread();
    showStatus();
    emit historyRead();
}

void HistoryWindow::setSignNames(const std::array<QString, 4> &names)
{
    m_names = names;
    // Only the texts change, from item 1 on; the chosen index stays, so the filter is not run.
    for (int sign = 1; sign <= 4; ++sign)
        ui->signCombo->setItemText(sign, ShiftTableModel::signTitle(sign, names[size_t(sign - 1)]));
    m_table->setSignNames(names);
    m_stopTable->setSignNames(names);
    ui->chart->setSignNames(names);
    ui->table->resizeColumnToContents(ShiftTableModel::SignColumn);
}

void HistoryWindow::setClock(Clock clock)
{
    m_clock = std::move(clock);
    // Another clock may mean another day, and with it another range.
    applyFilter();
}

void HistoryWindow::setSaveFileChooser(SaveFileChooser chooser)
{
    m_chooseFile = std::move(chooser);
}

void HistoryWindow::setFailureBox(FailureBox box)
{
    m_failureBox = std::move(box);
}

const std::vector<ShiftRecord> &HistoryWindow::shownRecords() const
{
    // The chart keeps the filtered records and the window has no second list. Do not hold the
    // reference across applyFilter(), which gives the chart other records.
    return ui->chart->records();
}

void HistoryWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // First shown over the middle of its owner, then on its screen.
    if (!m_placed) {
        // Once only, so a window moved by the user and closed comes back where it was.
        m_placed = true;
        if (const QWidget *owner = parentWidget())
            move(owner->window()->frameGeometry().center() - rect().center());
        fitToScreen();
    }
    // Reads at once instead of waiting out the timer's first interval.
    refresh();
    m_timer->start();
}

void HistoryWindow::fitTo(const QRect &available)
{
    // Without a native window yet the frame is unknown and counts as nothing.
    const QWindow *handle = windowHandle();
    const QMargins frame = handle ? handle->frameMargins() : QMargins();
    resize(size().boundedTo(WindowFit::roomIn(available, frame)));
    const QSize outer = size().grownBy(frame);
    // pos() is the frame's corner, hence the outer size. On an area from 0 to 1920, a frame 800
    // wide at 1500 is moved to 1120. The inner max() keeps the upper bound from falling below the
    // lower, which std::clamp() does not allow; a frame too wide starts at the left edge.
    const int x = std::clamp(pos().x(), available.left(),
                             std::max(available.left(), available.right() + 1 - outer.width()));
    const int y = std::clamp(pos().y(), available.top(),
                             std::max(available.top(), available.bottom() + 1 - outer.height()));
    move(x, y);
}

void HistoryWindow::fitToScreen()
{
    const QScreen *on = screen();
    if (!on)
        return;
    fitTo(on->availableGeometry());
}

void HistoryWindow::hideEvent(QHideEvent *event)
{
    // No new reads are asked for while hidden; one already running still delivers its result.
    m_timer->stop();
    QWidget::hideEvent(event);
}

// Asks for a read, unless one runs; a new day moves the range along.
void HistoryWindow::refresh()
{
    requestRead();
    requestStops();
    // Needed beside the same test in takeUpdate(), which is not reached when no log is open or a
    // read takes long.
    if (m_clock().date() != m_today)
        applyFilter();
}

std::pair<QDate, QDate> HistoryWindow::shownDays() const
{
    // Stays invalid for an index not listed below, which the filters take as no limit.
    QDate from;
    QDate to = m_today;
    switch (ui->rangeCombo->currentIndex()) {
    case Today:
        from = m_today;
        break;
    case SevenDays:
        // Both ends count, so six days back gives seven: on the 10th the range runs from the 4th
        // to the 10th.
        from = m_today.addDays(-6);
        break;
    case ThirtyDays:
        from = m_today.addDays(-29);
        break;
    case FromTo:
        // Taken as entered: with the first day after the last, no record passes.
        from = ui->fromEdit->date();
        to = ui->toEdit->date();
        break;
    }
    return {from, to};
}

void HistoryWindow::applyFilter()
{
    // Must come before shownDays(), which reckons from it.
    m_today = m_clock().date();
    const auto [from, to] = shownDays();
    const int sign = ui->signCombo->currentIndex(); // 0 for every sign
    const auto passes = [&](const ShiftRecord &r) {
        if (sign != 0 && r.sign != sign)
            return false;
        if (!from.isValid())
            return true;
        const QDate day = r.at.date();
        return day >= from && day <= to;
    };
    ui->chart->setColouredBySign(sign == 0);
    // When all pass, the chart shares the vector and nothing is copied; takeUpdate() watches for
    // this sharing before it adds to it.
    if (std::all_of(m_records->begin(), m_records->end(), passes)) {
        ui->chart->setRecords(m_records);
    } else {
        std::vector<ShiftRecord> shown;
        std::copy_if(m_records->begin(), m_records->end(), std::back_inserter(shown), passes);
        ui->chart->setRecords(std::move(shown));
    }
    // The table takes the chart's own vector, so both show the same records without a second copy.
    m_table->setRecords(ui->chart->sharedRecords());
    ui->table->resizeColumnsToContents();
    showSummary();
    applyStopFilter();
}

// The shown range's totals and means.
void HistoryWindow::showSummary()
{
    const ShiftTotals totals = totalsOf(shownRecords());
    const QLocale locale = QLocale::system();
    const QString shifts = totals.shifts == 1 ? tr("1 shift") : tr("%1 shifts").arg(totals.shifts);
    const std::optional<double> mean = totals.meanDowntime();
    const std::optional<double> up = totals.upShare();
    // All five texts go in with one arg() call, so a percent sign inside one is not taken for a
    // place marker. An up share of 0.875 shows as 87.5 percent; a mean or share that has no value
    // shows as "-".
    ui->summaryLabel->setText(
        tr("%1, elapsed %2, downtime %3, mean downtime per shift %4, up %5")
            .arg(shifts, durationText(totals.elapsed), durationText(totals.downtime),
                 mean ? durationText(qint64(std::llround(*mean))) : QStringLiteral("-"),
                 up ? locale.toString(*up * 100, 'f', 1) + locale.percent() : QStringLiteral("-")));
}

// "From-to" starts as the last seven days.
void HistoryWindow::rangeChosen()
{
    const bool fromTo = ui->rangeCombo->currentIndex() == FromTo;
    // The fields are hidden whenever another range is chosen, so each return to "From-to" starts
    // afresh. isHidden() tells of the field itself, where isVisible() would also be false while
    // the window is not shown.
    if (fromTo && ui->fromEdit->isHidden()) {
        // Without the blockers each setDate() would run the filter, the first time with a range
        // only half set. The one call at the end does it for both.
        const QSignalBlocker fromBlocker(ui->fromEdit);
        const QSignalBlocker toBlocker(ui->toEdit);
        const QDate today = m_clock().date();
        ui->fromEdit->setDate(today.addDays(-6));
        ui->toEdit->setDate(today);
    }
    ui->fromEdit->setVisible(fromTo);
    ui->toEdit->setVisible(fromTo);
    applyFilter();
}

void HistoryWindow::showUnread()
{
    const std::vector<int> &lines = m_unread;
    const QString list = lines.empty() ? QString() : tr("Lines not read: %1").arg(lineRuns(lines));
    ui->unreadList->setText(list);
    ui->unreadList->setVisible(ui->unreadButton->isChecked() && !lines.empty());
    ui->unreadButton->setText(ui->unreadButton->isChecked() ? tr("Hide lines") : tr("Show lines"));
}

void HistoryWindow::showStatus()
{
    // A read just asked for leaves what is shown, so that a short one does
    // not make it flicker.
    if (!m_reading || !m_readingTimer->isActive() || m_fileName.isEmpty()) {
        QString status;
        // A running read goes before an error, so a failure from the last read gives way once the
        // new read has outlasted its grace time.
        if (m_fileName.isEmpty())
            status = tr("No CSV file chosen.");
        else if (m_reading)
            status = tr("%1: reading...").arg(QDir::toNativeSeparators(m_fileName));
        else if (!m_error.isEmpty())
            status = tr("%1 cannot be read: %2").arg(QDir::toNativeSeparators(m_fileName), m_error);
        if (ui->statusLabel->text() != status)
            ui->statusLabel->setText(status);
        ui->statusLabel->setVisible(!status.isEmpty());
    }

    // Outside the condition above: the count is brought up to date even while the status text is
    // held back.
    const size_t unread = m_unread.size();
    const QString count = unread == 1 ? tr("1 line not read") : tr("%1 lines not read").arg(unread);
    if (ui->unreadLabel->text() != count)
        ui->unreadLabel->setText(count);
    ui->unreadLabel->setVisible(unread > 0);
    ui->unreadButton->setVisible(unread > 0);
}

bool HistoryWindow::exportCsv()
{
    // Writes the records the filter left, in the order the chart has them.
    return exportCsvFile(tr("Export CSV"),
                         [&](const QString &name) { ShiftExport::writeCsv(name, shownRecords(), m_names); });
}

bool HistoryWindow::exportChart()
{
    return exportChartFile(tr("Export Chart"), [&](const QString &name, bool asPdf) {
        if (asPdf)
            ui->chart->savePdf(name, ChartExportSize);
        else
            ui->chart->savePng(name, ChartExportSize);
    });
}

bool HistoryWindow::exportStopsCsv()
{
    return exportCsvFile(tr("Export Stops CSV"),
                         [&](const QString &name) { StopExport::writeCsv(name, m_shownStops, m_names, m_clock()); });
}

bool HistoryWindow::exportReasonChart()
{
    return exportChartFile(tr("Export Downtime by Reason"), [&](const QString &name, bool asPdf) {
        if (asPdf)
            ui->reasonChart->savePdf(name, ChartExportSize);
        else
            ui->reasonChart->savePng(name, ChartExportSize);
    });
}

bool HistoryWindow::exportCsvFile(const QString &caption, const std::function<void(const QString &name)> &write)
{
    QString filter = tr("CSV files (*.csv)");
    const QString name = m_chooseFile(this, caption, filter, &filter);
    // A cancelled dialog counts as success: false is kept for a file that could not be written.
    if (name.isEmpty())
        return true;
    return writeExport(name, [&] { write(name); });
}

// The format by the name's suffix, else by the chosen filter.
bool HistoryWindow::exportChartFile(const QString &caption,
                                    const std::function<void(const QString &name, bool asPdf)> &save)
{
    const QString png = tr("PNG images (*.png)");
    const QString pdf = tr("PDF documents (*.pdf)");
    QString chosen = png;
    const QString name = m_chooseFile(this, caption, png + QStringLiteral(";;") + pdf, &chosen);
    if (name.isEmpty())
        return true;
    const QString suffix = QFileInfo(name).suffix().toLower();
    // The suffix decides where it is known: "a.png" is a PNG even under the PDF filter. "a.v2" has
    // an unknown suffix, so the filter decides. The filter is compared by its whole text, which a
    // chooser must hand back unchanged.
    const bool asPdf = suffix == QStringLiteral("pdf") || (suffix != QStringLiteral("png") && chosen == pdf);
    return writeExport(name, [&] { save(name, asPdf); });
}

bool HistoryWindow::writeExport(const QString &fileName, const std::function<void()> &write)
{
    // Turns an Exception from the writer into a message that names the file, and a false result;
    // exceptions of other types pass on to the caller.
    try {
        write();
        return true;
    } catch (const Exception &e) {
        m_failureBox(this, tr("%1 could not be written: %2").arg(QDir::toNativeSeparators(fileName), e.message()));
        return false;
    }
}
