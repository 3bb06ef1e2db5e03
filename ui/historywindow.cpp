/*
 * Reads a shift log, narrows its records to a range of days and one sign, and shows the result as
 * a chart and a table that can be exported. Records flow from m_history through applyFilter() into
 * the chart, and the table and both exports take them from there, so all of them show the same
 * selection. While the window is shown, a timer calls refresh(), which filters again when the log
 * or the date has changed. The clock, the file chooser and the failure box are replaceable
 * functions with working defaults.
 */
#include "ui/historywindow.h"
#include "ui_historywindow.h"

#include "model/errors.h"
#include "model/shiftexport.h"
#include "ui/errorreport.h"
#include "ui/shifttablemodel.h"

#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QRegularExpression>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>

namespace {

// The suffix of a name filter's first pattern, "png" of "PNG images (*.png)".
QString suffixOf(const QString &nameFilter)
{
    // A filter without such a pattern, "All files (*)" for one, matches nothing and gives an empty
    // suffix, so nothing is added to the typed name.
    static const QRegularExpression Pattern(QStringLiteral("\\*\\.(\\w+)"));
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
    // Set once by hand, because filterSelected reports only later choices made in the dialog.
    dialog.setDefaultSuffix(suffixOf(dialog.selectedNameFilter()));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog](const QString &chosen) { dialog.setDefaultSuffix(suffixOf(chosen)); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    // Written back on acceptance only; a cancel leaves the caller's filter as it was.
    if (selectedFilter)
        *selectedFilter = dialog.selectedNameFilter();
    return dialog.selectedFiles().constFirst();
}

// Line numbers in runs, "4, 7-9, 12", the first hundred runs of them.
QString lineRuns(const std::vector<int> &lines)
{
    // Expects ascending numbers. For 4, 7, 8, 9, 12 the inner loop stops at once on 4, runs from 7
    // to 9, then leaves 12 alone, which gives "4, 7-9, 12".
    constexpr int MaxRuns = 100;
    QStringList runs;
    for (size_t i = 0; i < lines.size();) {
        size_t end = i;
        while (end + 1 < lines.size() && lines[end + 1] == lines[end] + 1)
            ++end;
        // Tested before a run is added, so exactly 100 runs end without dots and a 101st becomes
        // "...".
        if (runs.size() == MaxRuns) {
            runs << QStringLiteral("...");
            break;
        }
        runs << (end == i ? QString::number(lines[i]) : QStringLiteral("%1-%2").arg(lines[i]).arg(lines[end]));
        i = end + 1;
    }
    return runs.join(QStringLiteral(", "));
}

} // namespace

HistoryWindow::HistoryWindow(QWidget *parent)
    : QWidget(parent, Qt::Window),
      ui(std::make_unique<Ui::HistoryWindow>()),
      m_table(new ShiftTableModel(this)),
      m_timer(new QTimer(this)),
      m_clock([] { return QDateTime::currentDateTime(); }),
      m_chooseFile(chooseSaveFile),
      m_failureBox([](QWidget *parent, const QString &text) {
          QMessageBox::warning(parent, QStringLiteral("Pilvo"), ErrorReport::errorBoxText(text));
      })
{
    ui->setupUi(this);
    ui->table->setModel(m_table);
    ui->table->verticalHeader()->hide();
    ui->table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui->table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    ui->table->horizontalHeader()->setStretchLastSection(true);
    ui->splitter->setStretchFactor(0, 2);
    ui->splitter->setStretchFactor(1, 3);
    const QString dateFormat = QLocale::system().dateFormat(QLocale::ShortFormat);
    ui->fromEdit->setDisplayFormat(dateFormat);
    ui->toEdit->setDisplayFormat(dateFormat);
    ui->signCombo->addItem(tr("All signs"));
    // "All signs" holds index 0, so each sign's index equals its number; setSignNames() and
    // applyFilter() rely on that.
    for (int sign = 1; sign <= 4; ++sign)
        ui->signCombo->addItem(ShiftTableModel::signTitle(sign, {}));
    ui->rangeCombo->setCurrentIndex(SevenDays);
    // rangeChosen() takes the hidden field as the mark that "From-to" was not in use before.
    ui->fromEdit->hide();
    ui->toEdit->hide();
    m_timer->setInterval(RefreshMs);

    using ErrorReport::connectGuarded;
    // Connected after the boxes have their starting values, so that filling them does not run the
    // filter.
    connectGuarded(ui->rangeCombo, &QComboBox::currentIndexChanged, this, [this] { rangeChosen(); });
    connectGuarded(ui->signCombo, &QComboBox::currentIndexChanged, this, [this] { applyFilter(); });
    connectGuarded(ui->fromEdit, &QDateEdit::dateChanged, this, [this] { applyFilter(); });
    connectGuarded(ui->toEdit, &QDateEdit::dateChanged, this, [this] { applyFilter(); });
    connectGuarded(ui->unreadButton, &QPushButton::toggled, this, [this] { showUnread(); });
    connectGuarded(ui->exportCsvButton, &QPushButton::clicked, this, [this] { exportCsv(); });
    connectGuarded(ui->exportChartButton, &QPushButton::clicked, this, [this] { exportChart(); });
    connectGuarded(m_timer, &QTimer::timeout, this, [this] { refresh(); });
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    showStatus();
}

// Defined here, where Ui::HistoryWindow is a complete type, as the unique_ptr needs to delete it.
HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::setLogFile(const QString &fileName)
{
    // The result of refresh() is not needed here: with another log, or none, all views are made
    // anew.
    m_history.reset();
    if (!fileName.isEmpty()) {
        m_history = std::make_unique<ShiftHistory>(fileName);
        m_history->refresh();
    }
    applyFilter();
    showUnread();
    showStatus();
}

void HistoryWindow::setSignNames(const std::array<QString, 4> &names)
{
    m_names = names;
    for (int sign = 1; sign <= 4; ++sign)
        ui->signCombo->setItemText(sign, ShiftTableModel::signTitle(sign, names[size_t(sign - 1)]));
    m_table->setSignNames(names);
    ui->table->resizeColumnToContents(ShiftTableModel::SignColumn);
}

void HistoryWindow::setClock(Clock clock)
{
    // The new clock may give another day, which moves the range. It must not be empty, since
    // calling an empty std::function throws.
    m_clock = std::move(clock);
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
    return ui->chart->records();
}

void HistoryWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Catches up at once with what was logged while the window was hidden, instead of waiting for
    // the first tick.
    refresh();
    m_timer->start();
}

void HistoryWindow::hideEvent(QHideEvent *event)
{
    m_timer->stop();
    QWidget::hideEvent(event);
}

// Cheap when the log has not changed; a new day moves the range along.
void HistoryWindow::refresh()
{
    const bool changed = m_history && m_history->refresh();
    // m_today is null until the first filtering, so a first refresh without one filters even when
    // the log gave nothing new.
    if (changed || m_clock().date() != m_today)
        applyFilter();
    if (changed)
        showUnread();
    showStatus();
}

void HistoryWindow::applyFilter()
{
    m_today = m_clock().date();
    // Stays null for "all days", which has no case below; the test on each record then skips both
    // limits, so records dated after today show as well.
    QDate from;
    QDate to = m_today;
    switch (ui->rangeCombo->currentIndex()) {
    case Today:
        from = m_today;
        break;
    case SevenDays:
        // Today counts as one of the seven: on the 10th the range runs from the 4th to the 10th.
        from = m_today.addDays(-6);
        break;
    case ThirtyDays:
        from = m_today.addDays(-29);
        break;
    case FromTo:
        // A "from" later than "to" is not swapped; no day fits and the views are empty.
        from = ui->fromEdit->date();
        to = ui->toEdit->date();
        break;
    }
    const int sign = ui->signCombo->currentIndex(); // 0 for every sign
    std::vector<ShiftRecord> shown;
    if (m_history) {
        for (const ShiftRecord &r : m_history->records()) {
            const QDate day = r.at.date();
            if ((sign == 0 || r.sign == sign) && (!from.isValid() || (day >= from && day <= to)))
                shown.push_back(r);
        }
    }
    // The list is moved away here, so the table has to be filled from the chart afterwards.
    ui->chart->setRecords(std::move(shown));
    m_table->setRecords(ui->chart->records());
    ui->table->resizeColumnsToContents();
}

// "From-to" starts as the last seven days.
void HistoryWindow::rangeChosen()
{
    const bool fromTo = ui->rangeCombo->currentIndex() == FromTo;
    // isHidden() tells whether the field itself was hidden; isVisible() would also be false while
    // the whole window is not shown.
    if (fromTo && ui->fromEdit->isHidden()) {
        // Without the blockers each setDate() could run the filter, the first time with a half-set
        // range; applyFilter() below runs once for both.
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
    // Gives the reference below an empty list that lives as long as it does when there is no log.
    const std::vector<int> none;
    const std::vector<int> &lines = m_history ? m_history->unreadLines() : none;
    const QString list = lines.empty() ? QString() : tr("Lines not read: %1").arg(lineRuns(lines));
    ui->unreadList->setText(list);
    ui->unreadList->setVisible(ui->unreadButton->isChecked() && !lines.empty());
    ui->unreadButton->setText(ui->unreadButton->isChecked() ? tr("Hide lines") : tr("Show lines"));
}

void HistoryWindow::showStatus()
{
    // Both texts go into one arg() call, so that a "%2" within a file name is not taken for a
    // placeholder.
    QString status;
    if (!m_history)
        status = tr("No CSV file chosen.");
    else if (!m_history->errorString().isEmpty())
        status =
            tr("%1 cannot be read: %2").arg(QDir::toNativeSeparators(m_history->fileName()), m_history->errorString());
    if (ui->statusLabel->text() != status)
        ui->statusLabel->setText(status);
    ui->statusLabel->setVisible(!status.isEmpty());

    const size_t unread = m_history ? m_history->unreadLines().size() : 0;
    const QString count = unread == 1 ? tr("1 line not read") : tr("%1 lines not read").arg(unread);
    if (ui->unreadLabel->text() != count)
        ui->unreadLabel->setText(count);
    ui->unreadLabel->setVisible(unread > 0);
    ui->unreadButton->setVisible(unread > 0);
}

bool HistoryWindow::exportCsv()
{
    QString filter = tr("CSV files (*.csv)");
    // The filter text is also the object the choice is written to, so a chooser must finish
    // reading the one before it sets the other.
    const QString name = m_chooseFile(this, tr("Export CSV"), filter, &filter);
    if (name.isEmpty())
        return true;
    return writeExport(name, [&] { ShiftExport::writeCsv(name, shownRecords(), m_names); });
}

// The format by the name's suffix, else by the chosen filter.
bool HistoryWindow::exportChart()
{
    const QString png = tr("PNG images (*.png)");
    const QString pdf = tr("PDF documents (*.pdf)");
    QString chosen = png;
    const QString name = m_chooseFile(this, tr("Export Chart"), png + QStringLiteral(";;") + pdf, &chosen);
    if (name.isEmpty())
        return true;
    const QString suffix = QFileInfo(name).suffix().toLower();
    // "a.pdf" becomes a PDF even under the PNG filter, and "a.png" a PNG under the PDF one;
    // "a.dat" follows the filter.
    const bool asPdf = suffix == QStringLiteral("pdf") || (suffix != QStringLiteral("png") && chosen == pdf);
    return writeExport(name, [&] {
        if (asPdf)
            ui->chart->savePdf(name, ChartExportSize);
        else
            ui->chart->savePng(name, ChartExportSize);
    });
}

bool HistoryWindow::writeExport(const QString &fileName, const std::function<void()> &write)
{
    // Only Exception becomes a message and a false result; anything else thrown passes on to the
    // caller.
    try {
        write();
        return true;
    } catch (const Exception &e) {
        m_failureBox(this, tr("%1 could not be written: %2").arg(QDir::toNativeSeparators(fileName), e.message()));
        return false;
    }
}
