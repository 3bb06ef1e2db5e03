// The History window over a small fixed log, its clock fixed: the range and
// sign filters, newest first, the names, the unread lines, following the log
// as it grows, read off the window's thread, the totals, the grouping, the
// exports and their failures, the fit to a small screen, the keyboard and
// the names a screen reader announces; the Stops view over a fixed store:
// its filters, the stops that want a reason standing out, a reason given
// through the picker and written off the window's thread, a store that
// cannot be written, the downtime by reason and the view's exports.

#include "model/shiftexport.h"
#include "model/shiftline.h"
#include "model/stopexport.h"
#include "model/stopstore.h"
#include "ui/historywindow.h"
#include "ui/reasonchart.h"
#include "ui/reasonpicker.h"
#include "ui/shiftchart.h"
#include "ui/shifttablemodel.h"
#include "ui/stoptablemodel.h"
#include "tests/testsupport.h"

#include <QAccessible>
#include <QApplication>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

using testsupport::control;
using testsupport::readAll;

namespace {

// The log and the stops are read on threads of their own; under Wine on a
// loaded machine a read has taken over 10 s. A bound, not a pause.
constexpr int ReadWaitMs = 60000;

// Today is 10 March 2024. Line 8 is older than line 7; lines 5 and 9 are
// not shift lines.
const QByteArray Log = "1,2024-02-01,06:00:00,\"07:00:00\",\"00:30:00\"\r\n"
                       "2,2024-03-01,14:00:00,\"07:00:00\",\"00:30:00\"\r\n"
                       "1,2024-03-04,06:00:00,\"07:59:00\",\"00:10:00\"\r\n"
                       "3,2024-03-03,22:00:00,\"08:00:00\",\"01:00:00\"\r\n"
                       "not a shift\r\n"
                       "1,2024-03-10,06:00:00,\"08:00:00\",\"02:00:00\"\r\n"
                       "2,2024-03-10,14:00:00,\"00:00:00\",\"00:00:00\"\r\n"
                       "4,2024-03-09,23:59:59,\"07:30:00\",\"00:00:00\"\r\n"
                       "x\r\n";
const QDateTime Now(QDate(2024, 3, 10), QTime(15, 0));
// Sign n has its name at index n - 1. An empty entry is a sign without a name, listed as plain
// "Sign 2"; the quotes in the third must reach the sign list unchanged.
const std::array<QString, 4> Names = {QStringLiteral("Press"), {}, QStringLiteral("Line \"B\""), {}};

// The stops of the store, in local time, each by a letter: a before the
// last seven days, b and e without a reason, d a short stop without one.
const QByteArray Reasons = "Material\nTooling: Tool change\nTooling: Breakdown\n";
Stop fixedStop(int sign, QDate day, QTime from, int seconds, const QString &reason = {}, bool isShort = false)
{
    const QDateTime start(day, from);
    return {Stop::idFor(sign, start), sign, start, start.addSecs(seconds), isShort, reason};
}
const std::map<QChar, Stop> &fixedStops()
{
    static const std::map<QChar, Stop> Stops = {
        {u'a', fixedStop(1, QDate(2024, 3, 1), QTime(8, 0), 1800, QStringLiteral("Material"))},
        {u'b', fixedStop(2, QDate(2024, 3, 5), QTime(9, 0), 1200)},
        {u'c', fixedStop(1, QDate(2024, 3, 9), QTime(10, 0), 600, QStringLiteral("Tooling: Tool change"))},
        {u'd', fixedStop(1, QDate(2024, 3, 10), QTime(7, 0), 30, {}, true)},
        {u'e', fixedStop(3, QDate(2024, 3, 10), QTime(12, 0), 3600)},
    };
    return Stops;
}

} // namespace

class TestHistoryWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void filters_data();
    void filters();
    void namesAndTexts();
    void unreadLines();
    void followsTheLog();
    void exportCsv();
    void exportChart_data();
    void exportChart();
    void failedExport_data();
    void failedExport();
    void keyboard();
    void readsOffTheWindowThread();
    void tailWithoutLineEnd();
    void reopenedGoesOn();
    void totalsAndGrouping();
    void fitsTheScreen_data();
    void fitsTheScreen();
    void accessibleNames();
    void stopFilters_data();
    void stopFilters();
    void stopsWantingAReason();
    void giveReason_data();
    void giveReason();
    void withoutReasons_data();
    void withoutReasons();
    void reasonNotWritten();
    void reasonChart();
    void followsTheStore();
    void stopExports_data();
    void stopExports();
    void failedStopExport();

private:
    // The window over the log and a store of the fixed stops in the
    // working folder, with the reasons file where reasons is not empty;
    // once both are read.
    HistoryWindow &stopsWindow(const QByteArray &reasons = Reasons);
    // The letters of the Stops table's rows, top first.
    QString stopRows();
    QTableView *stopTable() { return control<QTableView>(m_window.get(), "stopTable"); }
    StopTableModel *stopModel() { return qobject_cast<StopTableModel *>(stopTable()->model()); }
    // Selects the row of the stop of that letter.
    void selectStop(QChar letter);
    QString m_storeName;
    QString m_workingFolder;

    // The window over the log, closed at cleanup.
    HistoryWindow &window(const QByteArray &log = Log);
    // Looks the model up afresh at each call, so it follows the window last made. The cast gives
    // null unless the view holds the ShiftTableModel itself; a proxy model put between them would
    // break the callers, which use the result unchecked.
    ShiftTableModel *table()
    {
        return qobject_cast<ShiftTableModel *>(control<QTableView>(m_window.get(), "table")->model());
    }
    // The line numbers of the table's rows, top first.
    QList<int> rows();

    // Declared before the window, so that even without cleanup() the window is destroyed first and
    // the folder after it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Only the path: init() creates no file, which lets followsTheLog() start without a log.
    QString m_log;
    std::unique_ptr<HistoryWindow> m_window;
};

void TestHistoryWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // A failure here ends the test before its function runs, so nothing is written to a path that
    // does not exist.
    QVERIFY(m_dir->isValid());
    m_log = m_dir->filePath(QStringLiteral("shifts.csv"));
}

void TestHistoryWindow::cleanup()
{
    m_window.reset();
    if (!m_workingFolder.isEmpty())
        QDir::setCurrent(std::exchange(m_workingFolder, QString()));
    m_dir.reset();
}

HistoryWindow &TestHistoryWindow::window(const QByteArray &log)
{
    QFile f(m_log);
    if (!f.open(QIODevice::WriteOnly) || f.write(log) != log.size())
        qWarning("log not written");
    f.close();
    m_window = std::make_unique<HistoryWindow>();
    m_window->setClock([] { return Now; });
    QSignalSpy read(m_window.get(), &HistoryWindow::historyRead);
    m_window->setLogFile(m_log);
    if (!read.wait(ReadWaitMs))
        qWarning("the log was not read");
    return *m_window;
}

// Reads the model and not the painted cells, so it works on a window that was never shown. The
// numbers count the unreadable lines too: the shift after "not a shift" is 6, not 5.
QList<int> TestHistoryWindow::rows()
{
    QList<int> lines;
    for (int row = 0; row < table()->rowCount(); ++row)
        lines << table()->record(row).lineNumber;
    return lines;
}

void TestHistoryWindow::filters_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("sign"); // 0 for all
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QList<int>>("lines"); // newest first
    const QDate none;
    QTest::newRow("today") << int(HistoryWindow::Today) << 0 << none << none << QList<int>{7, 6};
    QTest::newRow("7 days, from 4 March")
        << int(HistoryWindow::SevenDays) << 0 << none << none << QList<int>{7, 6, 8, 3};
    QTest::newRow("7 days, sign 1") << int(HistoryWindow::SevenDays) << 1 << none << none << QList<int>{6, 3};
    QTest::newRow("30 days") << int(HistoryWindow::ThirtyDays) << 0 << none << none << QList<int>{7, 6, 8, 3, 4, 2};
    QTest::newRow("all") << int(HistoryWindow::AllDays) << 0 << none << none << QList<int>{7, 6, 8, 3, 4, 2, 1};
    QTest::newRow("all, sign 2") << int(HistoryWindow::AllDays) << 2 << none << none << QList<int>{7, 2};
    QTest::newRow("from-to, both ends in")
        << int(HistoryWindow::FromTo) << 0 << QDate(2024, 3, 1) << QDate(2024, 3, 4) << QList<int>{3, 4, 2};
    QTest::newRow("from-to, sign 4") << int(HistoryWindow::FromTo) << 4 << QDate(2024, 3, 9) << QDate(2024, 3, 9)
                                     << QList<int>{8};
    // A range turned round is no error and its ends are not swapped: it shows nothing.
    QTest::newRow("from after to") << int(HistoryWindow::FromTo) << 0 << QDate(2024, 3, 9) << QDate(2024, 3, 1)
                                   << QList<int>{};
}

void TestHistoryWindow::filters()
{
    QFETCH(int, range);
    QFETCH(int, sign);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QList<int>, lines);
    HistoryWindow &w = window();
    // The checks up to the row list hold the state of a new window, before a filter is touched:
    // seven days, all signs.
    auto *rangeCombo = control<QComboBox>(&w, "rangeCombo");
    auto *signCombo = control<QComboBox>(&w, "signCombo");
    QCOMPARE(w.windowTitle(), QStringLiteral("History"));
    QCOMPARE(rangeCombo->currentText(), QStringLiteral("7 days"));
    QCOMPARE(signCombo->currentText(), QStringLiteral("All signs"));
    QCOMPARE(rows(), (QList<int>{7, 6, 8, 3}));

    // The enum's values and the signs serve directly as list indexes, so the entries of rangeCombo
    // must stay in the order of the enum, and "All signs" must stay at index 0.
    rangeCombo->setCurrentIndex(range);
    signCombo->setCurrentIndex(sign);
    auto *fromEdit = control<QDateEdit>(&w, "fromEdit");
    // The window is not shown in this test, so isVisible() would be false for every field.
    // isVisibleTo() tells whether the field would show if the window did.
    QCOMPARE(fromEdit->isVisibleTo(&w), range == HistoryWindow::FromTo);
    if (from.isValid()) {
        fromEdit->setDate(from);
        control<QDateEdit>(&w, "toEdit")->setDate(to);
    }
    QCOMPARE(rows(), lines);
    // The chart shows the same shifts, oldest first.
    QList<int> charted;
    for (const ShiftRecord &r : w.shownRecords())
        charted.prepend(r.lineNumber);
    QCOMPARE(charted, lines);
    // Filtering only reads: the log must still hold the same bytes.
    QCOMPARE(readAll(m_log), Log);
}

// The names are set on a finished window, so this also checks that the sign list and the table
// take them up afterwards.
void TestHistoryWindow::namesAndTexts()
{
    HistoryWindow &w = window();
    w.setSignNames(Names);
    auto *signCombo = control<QComboBox>(&w, "signCombo");
    QStringList items;
    for (int i = 0; i < signCombo->count(); ++i)
        items << signCombo->itemText(i);
    QCOMPARE(items, (QStringList{"All signs", "Sign 1: Press", "Sign 2", "Sign 3: Line \"B\"", "Sign 4"}));

    // Dates and percentages follow the system's locale, so their expected texts are built from it;
    // the time columns are the same in every locale and stand as literals.
    const QLocale locale = QLocale::system();
    const auto rowTexts = [&](int row) {
        QStringList texts;
        for (int column = 0; column < table()->columnCount(); ++column)
            texts << table()->index(row, column).data().toString();
        return texts;
    };
    QStringList headers;
    for (int column = 0; column < table()->columnCount(); ++column)
        headers << table()->headerData(column, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"Sign", "Date", "Time", "Elapsed", "Downtime", "Up"}));
    // Line 7: nothing elapsed. Line 6: 6 of 8 hours up. Line 3: 7:49 of 7:59.
    QCOMPARE(rowTexts(0), (QStringList{"Sign 2", locale.toString(QDate(2024, 3, 10), QLocale::ShortFormat), "14:00:00",
                                       "00:00:00", "00:00:00", "-"}));
    QCOMPARE(rowTexts(1),
             (QStringList{"Sign 1: Press", locale.toString(QDate(2024, 3, 10), QLocale::ShortFormat), "06:00:00",
                          "08:00:00", "02:00:00", locale.toString(75.0, 'f', 1) + locale.percent()}));
    QCOMPARE(rowTexts(3).last(), locale.toString(97.9, 'f', 1) + locale.percent());
}

void TestHistoryWindow::unreadLines()
{
    HistoryWindow &w = window();
    // isVisible() is true only for a widget whose window is shown, so the checks below need this
    // call.
    w.show();
    auto *label = control<QLabel>(&w, "unreadLabel");
    auto *button = control<QPushButton>(&w, "unreadButton");
    auto *list = control<QLabel>(&w, "unreadList");
    QVERIFY(label->isVisible());
    QCOMPARE(label->text(), QStringLiteral("2 lines not read"));
    QVERIFY(!list->isVisible());
    // The button works both ways: the first click opens the list of line numbers, the second
    // closes it again.
    button->click();
    QVERIFY(list->isVisible());
    QVERIFY2(list->text().endsWith(QStringLiteral(": 5, 9")), qPrintable(list->text()));
    button->click();
    QVERIFY(!list->isVisible());

    window(Log.left(Log.indexOf("x\r\n"))).show();
    QCOMPARE(control<QLabel>(m_window.get(), "unreadLabel")->text(), QStringLiteral("1 line not read"));
    // Four good lines are left, and with nothing unread both the label and the button must be
    // hidden.
    window(Log.left(Log.indexOf("not a shift"))).show();
    QVERIFY(!control<QLabel>(m_window.get(), "unreadLabel")->isVisible());
    QVERIFY(!control<QPushButton>(m_window.get(), "unreadButton")->isVisible());
}

// A log that cannot be read says so; once there, it is read, and a line
// appended shows, as does one that is not a shift line.
void TestHistoryWindow::followsTheLog()
{
    m_window = std::make_unique<HistoryWindow>();
    HistoryWindow &w = *m_window;
    w.setClock([] { return Now; });
    w.setLogFile(m_log);
    w.show();
    auto *status = control<QLabel>(&w, "statusLabel");
    QTRY_VERIFY(status->isVisible());
    QVERIFY2(status->text().contains(QDir::toNativeSeparators(m_log)), qPrintable(status->text()));
    QVERIFY(w.shownRecords().empty());

    QFile f(m_log);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    QCOMPARE(f.write(Log.left(Log.indexOf("not a shift"))), Log.indexOf("not a shift"));
    QTRY_VERIFY_WITH_TIMEOUT(!status->isVisible(), ReadWaitMs);
    // Of those four, only line 3 lies in the last seven days.
    QTRY_COMPARE_WITH_TIMEOUT(w.shownRecords().size(), size_t(1), ReadWaitMs);

    QVERIFY(f.write("3,2024-03-10,22:00:00,\"08:00:00\",\"00:05:00\"\r\nbad\r\n") > 0);
    QTRY_COMPARE_WITH_TIMEOUT(w.shownRecords().size(), size_t(2), ReadWaitMs);
    QCOMPARE(table()->record(0).sign, 3);
    QTRY_VERIFY_WITH_TIMEOUT(control<QLabel>(&w, "unreadLabel")->isVisible(), ReadWaitMs);
}

// The shown shifts, in the export's format, with the signs' names.
void TestHistoryWindow::exportCsv()
{
    HistoryWindow &w = window();
    w.setSignNames(Names);
    control<QComboBox>(&w, "signCombo")->setCurrentIndex(1);
    const QString name = m_dir->filePath(QStringLiteral("export.csv"));
    // An empty name counts as a cancelled dialog, for which the export also returns true. Only
    // reading the file back tells a written export from a wrong filter.
    w.setSaveFileChooser([&](QWidget *, const QString &, const QString &filter, QString *) {
        return filter.contains(QStringLiteral("*.csv")) ? name : QString();
    });
    QVERIFY(w.exportCsv());

    const QByteArray bytes = readAll(name);
    QCOMPARE(bytes, ShiftExport::csv(w.shownRecords(), Names));
    const QList<QByteArray> lines = bytes.trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], "sign,name,date,time,elapsed_seconds,downtime_seconds,up_percent");
    for (const QByteArray &line : lines.mid(1))
        QVERIFY2(line.startsWith("1,\"Press\",2024-03-"), line.constData());
    QCOMPARE(readAll(m_log), Log);
}

// The name's suffix, in either case, decides the format even against the chosen filter. The filter
// counts only for a name without one, and that name is then used as it is, with no suffix added.
void TestHistoryWindow::exportChart_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("filter"); // the pattern of the chosen filter
    QTest::addColumn<QByteArray>("magic");
    QTest::newRow("png") << "chart.png"
                         << "*.png" << QByteArray("\x89PNG");
    QTest::newRow("pdf") << "chart.pdf"
                         << "*.png" << QByteArray("%PDF");
    QTest::newRow("PDF, upper case") << "chart.PDF"
                                     << "*.png" << QByteArray("%PDF");
    QTest::newRow("no suffix, pdf chosen") << "chart"
                                           << "*.pdf" << QByteArray("%PDF");
    QTest::newRow("no suffix, png chosen") << "chart"
                                           << "*.png" << QByteArray("\x89PNG");
}

void TestHistoryWindow::exportChart()
{
    QFETCH(QString, name);
    QFETCH(QString, filter);
    QFETCH(QByteArray, magic);
    HistoryWindow &w = window();
    const QString path = m_dir->filePath(name);
    // Stands in for the file dialog: it picks the filter that contains the row's pattern from the
    // ";;" list and hands it back through the pointer.
    w.setSaveFileChooser([&](QWidget *, const QString &, const QString &filters, QString *chosen) {
        for (const QString &f : filters.split(QStringLiteral(";;")))
            if (f.contains(filter))
                *chosen = f;
        return path;
    });
    QVERIFY(w.exportChart());
    QVERIFY(readAll(path).startsWith(magic));
}

// "missing" is a folder nobody creates, so writing there must fail.
void TestHistoryWindow::failedExport_data()
{
    QTest::addColumn<bool>("chart");
    QTest::addColumn<QString>("name"); // empty: cancelled
    QTest::newRow("csv") << false << QStringLiteral("missing/export.csv");
    QTest::newRow("chart") << true << QStringLiteral("missing/chart.png");
    QTest::newRow("csv cancelled") << false << QString();
    QTest::newRow("chart cancelled") << true << QString();
}

void TestHistoryWindow::failedExport()
{
    QFETCH(bool, chart);
    QFETCH(QString, name);
    HistoryWindow &w = window();
    const QString path = name.isEmpty() ? QString() : m_dir->filePath(name);
    w.setSaveFileChooser([&](QWidget *, const QString &, const QString &, QString *) { return path; });
    QStringList boxes;
    // A QCOMPARE that fails in here returns only from the lambda, yet the test is still marked as
    // failed.
    w.setFailureBox([&](QWidget *parent, const QString &text) {
        QCOMPARE(parent, m_window.get());
        boxes << text;
    });
    // Cancelling is no failure: the export returns true and no box comes up. A failed write
    // returns false with exactly one box.
    QCOMPARE(chart ? w.exportChart() : w.exportCsv(), name.isEmpty());
    QCOMPARE(boxes.size(), name.isEmpty() ? 0 : 1);
    if (!name.isEmpty())
        QVERIFY2(boxes[0].contains(QDir::toNativeSeparators(path)), qPrintable(boxes[0]));
    // Hidden entries are listed too, so that a temporary file left behind by a failed export would
    // show.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("shifts.csv")});
}

// Tab passes the hidden date fields by; Escape closes.
void TestHistoryWindow::keyboard()
{
    HistoryWindow &w = window();
    w.show();
    // Keyboard focus belongs to the active window only, so the test waits for that before it sends
    // keys.
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    auto *rangeCombo = control<QComboBox>(&w, "rangeCombo");
    rangeCombo->setFocus();
    QTest::keyClick(rangeCombo, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), control<QComboBox>(&w, "signCombo"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!w.isVisible());
}

// While a read runs the window shows what it had and says "reading"; the
// read is not on the window's thread.
void TestHistoryWindow::readsOffTheWindowThread()
{
    QFile f(m_log);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(Log), Log.size());
    f.close();
    QSemaphore held;
    QSemaphore goOn;
    std::atomic_bool hold = false;
    std::atomic<QThread *> readOn = nullptr;
    // A failed check leaves no read held.
    const auto release = qScopeGuard([&] {
        hold = false;
        goOn.release(10);
    });
    m_window = std::make_unique<HistoryWindow>();
    HistoryWindow &w = *m_window;
    w.setClock([] { return Now; });
    w.setHistorySetup([&](ShiftHistory &history) {
        history.setReadObserver([&](qint64, qint64) {
            readOn = QThread::currentThread();
            if (hold) {
                held.release();
                goOn.acquire();
            }
        });
    });
    QSignalSpy read(&w, &HistoryWindow::historyRead);
    w.setLogFile(m_log);
    QVERIFY(read.wait(ReadWaitMs));
    QVERIFY(readOn != QThread::currentThread());
    w.show();
    QCOMPARE(rows(), (QList<int>{7, 6, 8, 3}));

    hold = true;
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Append));
    QVERIFY(f.write("3,2024-03-10,22:00:00,\"08:00:00\",\"00:05:00\"\r\n") > 0);
    f.close();
    QTRY_VERIFY_WITH_TIMEOUT(held.available() > 0, ReadWaitMs);
    auto *status = control<QLabel>(&w, "statusLabel");
    QTRY_VERIFY_WITH_TIMEOUT(status->isVisible(), ReadWaitMs);
    QVERIFY2(status->text().contains(QStringLiteral("reading")), qPrintable(status->text()));
    QVERIFY(w.isReading());
    QCOMPARE(rows(), (QList<int>{7, 6, 8, 3}));
    hold = false;
    goOn.release();
    QTRY_COMPARE_WITH_TIMEOUT(rows(), (QList<int>{10, 7, 6, 8, 3}), ReadWaitMs);
    QTRY_VERIFY(!status->isVisible());
}

// A last line without its end shows as not read once it has stood, and as
// a shift once it ends.
void TestHistoryWindow::tailWithoutLineEnd()
{
    const QByteArray last = "4,2024-03-10,07:00:00,\"01:00:00\",\"00:00:00\"";
    QFile f(m_log);
    QVERIFY(f.open(QIODevice::WriteOnly));
    const QByteArray log = Log.left(Log.indexOf("x\r\n")) + last;
    QCOMPARE(f.write(log), log.size());
    f.close();
    std::atomic<qint64> now = 0;
    m_window = std::make_unique<HistoryWindow>();
    HistoryWindow &w = *m_window;
    w.setClock([] { return Now; });
    w.setHistorySetup([&](ShiftHistory &history) { history.setClock([&] { return qint64(now); }); });
    QSignalSpy read(&w, &HistoryWindow::historyRead);
    w.setLogFile(m_log);
    QVERIFY(read.wait(ReadWaitMs));
    w.show();
    auto *label = control<QLabel>(&w, "unreadLabel");
    QCOMPARE(label->text(), QStringLiteral("1 line not read"));
    now = ShiftHistory::TailStandMs;
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("2 lines not read"), ReadWaitMs);
    QCOMPARE(rows(), (QList<int>{7, 6, 8, 3}));

    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Append));
    QCOMPARE(f.write("\r\n"), 2);
    f.close();
    QTRY_COMPARE_WITH_TIMEOUT(rows(), (QList<int>{7, 9, 6, 8, 3}), ReadWaitMs);
    QCOMPARE(label->text(), QStringLiteral("1 line not read"));
}

// The log opened again is read on from where it was: its rows stay shown,
// its bytes are not read again.
void TestHistoryWindow::reopenedGoesOn()
{
    QFile f(m_log);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(Log), Log.size());
    f.close();
    std::atomic<qint64> bytesRead = 0;
    m_window = std::make_unique<HistoryWindow>();
    HistoryWindow &w = *m_window;
    w.setClock([] { return Now; });
    w.setHistorySetup(
        [&](ShiftHistory &history) { history.setReadObserver([&](qint64, qint64 size) { bytesRead += size; }); });
    QSignalSpy read(&w, &HistoryWindow::historyRead);
    w.setLogFile(m_log);
    QVERIFY(read.wait(ReadWaitMs));
    QCOMPARE(bytesRead, qint64(Log.size()));
    w.setLogFile(m_log);
    QCOMPARE(rows(), (QList<int>{7, 6, 8, 3}));
    QVERIFY(read.wait(ReadWaitMs));
    QCOMPARE(rows(), (QList<int>{7, 6, 8, 3}));
    QCOMPARE(bytesRead, qint64(Log.size()));
}

// The fixed log's seven shifts: 45:29 elapsed, 4:10 down, 41:19 up.
void TestHistoryWindow::totalsAndGrouping()
{
    HistoryWindow &w = window();
    control<QComboBox>(&w, "rangeCombo")->setCurrentIndex(HistoryWindow::AllDays);
    const QLocale locale = QLocale::system();
    const QString up = locale.toString(148740.0 / 163740 * 100, 'f', 1) + locale.percent();
    QCOMPARE(control<QLabel>(&w, "summaryLabel")->text(),
             QStringLiteral("7 shifts, elapsed 45:29:00, downtime 04:10:00, mean downtime per shift 00:35:43, up ")
                 + up);
    control<QComboBox>(&w, "signCombo")->setCurrentIndex(2);
    QCOMPARE(control<QLabel>(&w, "summaryLabel")->text(),
             QStringLiteral("2 shifts, elapsed 07:00:00, downtime 00:30:00, mean downtime per shift 00:15:00, up ")
                 + locale.toString(6.5 / 7 * 100, 'f', 1) + locale.percent());

    auto *chart = control<ShiftChart>(&w, "chart");
    auto *group = control<QComboBox>(&w, "groupCombo");
    QStringList items;
    for (int i = 0; i < group->count(); ++i)
        items << group->itemText(i);
    QCOMPARE(items, (QStringList{"By shift", "By day", "By week"}));
    QCOMPARE(chart->grouping(), ShiftGrouping::Shift);
    group->setCurrentIndex(2);
    QCOMPARE(chart->grouping(), ShiftGrouping::Week);
    // The table stays one row per shift.
    QCOMPARE(rows(), (QList<int>{7, 2}));
}

void TestHistoryWindow::fitsTheScreen_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("at"); // where the window was
    // 1366 x 768 at 150 %, less a task bar; a second screen to the right;
    // a large screen, where the window keeps its size and place.
    QTest::newRow("1366 x 768 at 150 %") << QRect(0, 0, 911, 480) << QPoint(100, 100);
    QTest::newRow("second screen, placed off it") << QRect(1920, 0, 800, 560) << QPoint(3000, 900);
    QTest::newRow("large screen") << QRect(0, 0, 2560, 1400) << QPoint(40, 50);
}

// Never larger than the available area, inside it, its table reachable.
void TestHistoryWindow::fitsTheScreen()
{
    QFETCH(QRect, available);
    QFETCH(QPoint, at);
    HistoryWindow &w = window();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QSize before = w.size();
    w.move(at);
    w.fitTo(available);
    QVERIFY2(available.contains(w.frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                   .arg(w.frameGeometry().x())
                                                                   .arg(w.frameGeometry().y())
                                                                   .arg(w.frameGeometry().width())
                                                                   .arg(w.frameGeometry().height())));
    if (available.width() > 2000) {
        QCOMPARE(w.size(), before);
        QCOMPARE(w.pos(), at);
    }
    auto *table = control<QTableView>(&w, "table");
    QTRY_VERIFY(table->isVisible());
    const QRect inWindow(table->mapTo(&w, QPoint(0, 0)), table->size());
    QVERIFY(w.rect().contains(inWindow));
    QVERIFY(table->height() >= table->horizontalHeader()->height() + table->rowHeight(0));
}

// Every control a screen reader reaches has a name; the table and the chart
// their own.
void TestHistoryWindow::accessibleNames()
{
    HistoryWindow &w = window();
    control<QComboBox>(&w, "rangeCombo")->setCurrentIndex(HistoryWindow::FromTo);
    w.show();
    const auto nameOf = [](QWidget *widget) {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
        return face ? face->text(QAccessible::Name) : QString();
    };
    QCOMPARE(nameOf(control<QTableView>(&w, "table")), QStringLiteral("Shifts"));
    QCOMPARE(nameOf(control<ShiftChart>(&w, "chart")), QStringLiteral("Shift chart"));
    QCOMPARE(nameOf(control<QTableView>(&w, "stopTable")), QStringLiteral("Stops"));
    QCOMPARE(nameOf(control<ReasonChart>(&w, "reasonChart")), QStringLiteral("Downtime by reason"));
    // A box's name on Linux is its current item (its caption a label's
    // relation); elsewhere the name given.
    QCOMPARE(control<QComboBox>(&w, "groupCombo")->accessibleName(), QStringLiteral("Grouping"));
    QCOMPARE(nameOf(control<QPushButton>(&w, "exportCsvButton")), QStringLiteral("Export CSV..."));
    int controls = 0;
    for (QWidget *widget : w.findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(&w) || !(widget->focusPolicy() & Qt::TabFocus))
            continue;
        // The line edit inside a date field or box is the field's.
        if (qobject_cast<QAbstractSpinBox *>(widget->parentWidget())
            || qobject_cast<QComboBox *>(widget->parentWidget()))
            continue;
        ++controls;
        QVERIFY2(!nameOf(widget).isEmpty(), qPrintable(widget->objectName()));
    }
    QVERIFY(controls >= 7);
}

HistoryWindow &TestHistoryWindow::stopsWindow(const QByteArray &reasons)
{
    m_workingFolder = QDir::currentPath();
    QDir::setCurrent(m_dir->path());
    m_storeName = m_dir->filePath(QString::fromLatin1(StopStore::DefaultFileName));
    const StopStore store(m_storeName);
    for (const auto &[letter, stop] : fixedStops())
        store.appendStop(stop);
    if (!reasons.isEmpty())
        testsupport::writeAll(m_dir->filePath(QString::fromLatin1(StopReasonsFileName)), reasons);
    HistoryWindow &w = window();
    w.setSignNames(Names);
    QSignalSpy read(&w, &HistoryWindow::stopsRead);
    w.setStopStore(m_storeName);
    if (!read.wait(ReadWaitMs))
        qWarning("the stops were not read");
    control<QTabWidget>(&w, "views")->setCurrentWidget(control<QWidget>(&w, "stopsView"));
    return w;
}

QString TestHistoryWindow::stopRows()
{
    QString letters;
    for (int row = 0; row < stopModel()->rowCount(); ++row) {
        for (const auto &[letter, stop] : fixedStops())
            if (stop.id == stopModel()->stop(row).id)
                letters += letter;
    }
    return letters;
}

void TestHistoryWindow::selectStop(QChar letter)
{
    for (int row = 0; row < stopModel()->rowCount(); ++row)
        if (stopModel()->stop(row).id == fixedStops().at(letter).id)
            stopTable()->setCurrentIndex(stopModel()->index(row, StopTableModel::ReasonColumn));
}

void TestHistoryWindow::stopFilters_data()
{
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("sign");
    QTest::addColumn<QString>("rows");
    QTest::newRow("7 days, all signs") << int(HistoryWindow::SevenDays) << 0 << "edcb";
    QTest::newRow("today") << int(HistoryWindow::Today) << 0 << "ed";
    QTest::newRow("all") << int(HistoryWindow::AllDays) << 0 << "edcba";
    QTest::newRow("7 days, sign 1") << int(HistoryWindow::SevenDays) << 1 << "dc";
    QTest::newRow("all, sign 1") << int(HistoryWindow::AllDays) << 1 << "dca";
    QTest::newRow("a sign without stops") << int(HistoryWindow::AllDays) << 4 << "";
}

// The range and the sign chosen for the shifts narrow the stops alike,
// newest first; the chart counts the same stops.
void TestHistoryWindow::stopFilters()
{
    QFETCH(int, range);
    QFETCH(int, sign);
    QFETCH(QString, rows);
    HistoryWindow &w = stopsWindow();
    control<QComboBox>(&w, "rangeCombo")->setCurrentIndex(range);
    control<QComboBox>(&w, "signCombo")->setCurrentIndex(sign);
    QCOMPARE(stopRows(), rows);
    qint64 seconds = 0;
    for (const QChar letter : rows)
        seconds += fixedStops().at(letter).seconds();
    QCOMPARE(control<ReasonChart>(&w, "reasonChart")->totalSeconds(), seconds);
}

// A stop that asks for a reason and has none says so in words, for a
// screen reader on each of its cells, and on a colour of its own; a short
// stop asks for none.
void TestHistoryWindow::stopsWantingAReason()
{
    stopsWindow();
    QCOMPARE(stopRows(), QStringLiteral("edcb"));
    const QVariant plain = stopModel()->index(1, StopTableModel::ReasonColumn).data(Qt::BackgroundRole);
    const std::map<QChar, QString> reasonTexts = {{u'e', QStringLiteral("No reason")},
                                                  {u'd', QStringLiteral("Short stop")},
                                                  {u'c', QStringLiteral("Tooling: Tool change")},
                                                  {u'b', QStringLiteral("No reason")}};
    for (int row = 0; row < 4; ++row) {
        const QChar letter = stopRows()[row];
        const bool wants = letter == u'e' || letter == u'b';
        const QModelIndex reason = stopModel()->index(row, StopTableModel::ReasonColumn);
        const QModelIndex sign = stopModel()->index(row, StopTableModel::SignColumn);
        QCOMPARE(reason.data().toString(), reasonTexts.at(letter));
        QCOMPARE(sign.data(Qt::AccessibleTextRole).toString().contains(QStringLiteral("no reason")), wants);
        for (const QModelIndex &cell : {reason, sign})
            QCOMPARE(cell.data(Qt::BackgroundRole) != plain, wants);
    }
    QCOMPARE(stopModel()->index(0, StopTableModel::SignColumn).data().toString(), QStringLiteral("Sign 3: Line \"B\""));
    QCOMPARE(stopModel()->index(0, StopTableModel::DurationColumn).data().toString(), QStringLiteral("01:00:00"));
}

void TestHistoryWindow::giveReason_data()
{
    QTest::addColumn<QChar>("letter");
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("reason");
    QTest::newRow("given by the button") << QChar(u'b') << false << 0 << "Material";
    QTest::newRow("given by a double-click") << QChar(u'e') << true << 2 << "Tooling: Breakdown";
    QTest::newRow("changed") << QChar(u'c') << false << 0 << "Material";
}

// A reason chosen in the picker goes to the store file off the window's
// thread and shows once read back; the stop no longer stands out.
void TestHistoryWindow::giveReason()
{
    QFETCH(QChar, letter);
    QFETCH(bool, doubleClick);
    QFETCH(int, button);
    QFETCH(QString, reason);
    HistoryWindow &w = stopsWindow();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    selectStop(letter);
    if (doubleClick) {
        const QRect cell = stopTable()->visualRect(stopTable()->currentIndex());
        // A view takes a double-click on the cell its press landed on.
        QTest::mouseClick(stopTable()->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(stopTable()->viewport(), Qt::LeftButton, {}, cell.center());
    } else {
        QTest::mouseClick(control<QPushButton>(&w, "giveReasonButton"), Qt::LeftButton);
    }
    QTRY_VERIFY(w.findChild<ReasonPicker *>());
    auto *picker = w.findChild<ReasonPicker *>();
    QCOMPARE(picker->stop().id, fixedStops().at(letter).id);
    QTest::mouseClick(picker->reasonButtons().at(button), Qt::LeftButton);
    // Shown by a read after the write; one may be under way meanwhile.
    const auto shown = [&] {
        const int row = int(stopRows().indexOf(letter));
        return stopModel()->index(row, StopTableModel::ReasonColumn).data().toString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(shown(), reason, ReadWaitMs);

    const std::vector<Stop> stored = StopStore(m_storeName).read().stops;
    const auto given = std::find_if(stored.begin(), stored.end(),
                                    [&](const Stop &s) { return s.id == fixedStops().at(letter).id; });
    QVERIFY(given != stored.end());
    QCOMPARE(given->reason, reason);
    const int row = int(stopRows().indexOf(letter));
    QVERIFY(!StopTableModel::wantsReason(stopModel()->stop(row)));
    QCOMPARE(stopRows(), QStringLiteral("edcb"));
}

void TestHistoryWindow::withoutReasons_data()
{
    QTest::addColumn<QByteArray>("reasons");
    QTest::addColumn<QString>("says");
    QTest::newRow("no file") << QByteArray() << "No reasons in pilvo-reasons.txt";
    QTest::newRow("damaged") << QByteArray("Material\nTooling:\n") << "line 2";
}

// Without a list, the stops show and the view says why no reason can be
// given.
void TestHistoryWindow::withoutReasons()
{
    QFETCH(QByteArray, reasons);
    QFETCH(QString, says);
    HistoryWindow &w = stopsWindow(reasons);
    w.show();
    QCOMPARE(stopRows(), QStringLiteral("edcb"));
    auto *status = control<QLabel>(&w, "stopsStatusLabel");
    QVERIFY(status->isVisible());
    QVERIFY2(status->text().contains(says), qPrintable(status->text()));
    QVERIFY(!control<QPushButton>(&w, "giveReasonButton")->isEnabled());
    selectStop(u'b');
    QCOMPARE(w.giveReason(), nullptr);
}

// A store that takes no reason: a box names the file, and nothing shown or
// stored is lost.
void TestHistoryWindow::reasonNotWritten()
{
    HistoryWindow &w = stopsWindow();
    const QByteArray before = readAll(m_storeName);
    QVERIFY(QFile::setPermissions(m_storeName, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(QFile::setPermissions(m_dir->path(), testsupport::OpenFolder));
    testsupport::Unprivileged nobody;
    if (!nobody.ok())
        QSKIP("permissions do not bind this user, and it cannot become nobody");
    QStringList boxes;
    w.setFailureBox([&](QWidget *parent, const QString &text) {
        QCOMPARE(parent, m_window.get());
        boxes << text;
    });
    selectStop(u'b');
    ReasonPicker *picker = w.giveReason();
    QVERIFY(picker);
    QSignalSpy read(&w, &HistoryWindow::stopsRead);
    QTest::mouseClick(picker->reasonButtons().at(0), Qt::LeftButton);
    QTRY_COMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].contains(QDir::toNativeSeparators(QFileInfo(m_storeName).absoluteFilePath())),
             qPrintable(boxes[0]));
    // The read that follows the write, as it comes after the failure.
    QVERIFY(!read.isEmpty() || read.wait(ReadWaitMs));
    QCOMPARE(readAll(m_storeName), before);
    QCOMPARE(stopRows(), QStringLiteral("edcb"));
    QCOMPARE(stopModel()->index(3, StopTableModel::ReasonColumn).data().toString(), QStringLiteral("No reason"));
}

// The downtime of the shown stops by reason, the longest first, the stops
// without a reason and the short ones apart.
void TestHistoryWindow::reasonChart()
{
    HistoryWindow &w = stopsWindow();
    const std::vector<ReasonShare> &bars = control<ReasonChart>(&w, "reasonChart")->bars();
    QCOMPARE(bars.size(), size_t(3));
    QCOMPARE(bars[0].kind, ReasonShare::NoReason);
    QCOMPARE(bars[0].seconds, 1200 + 3600);
    QCOMPARE(bars[1].kind, ReasonShare::Reason);
    QCOMPARE(bars[1].label, QStringLiteral("Tooling: Tool change"));
    QCOMPARE(bars[1].seconds, 600);
    QCOMPARE(bars[2].kind, ReasonShare::ShortStops);
    QCOMPARE(bars[2].seconds, 30);
    control<QComboBox>(&w, "signCombo")->setCurrentIndex(1);
    QCOMPARE(bars.size(), size_t(2));
    QCOMPARE(bars[0].label, QStringLiteral("Tooling: Tool change"));
}

// While shown, a stop the floor side appends shows, the selection kept.
void TestHistoryWindow::followsTheStore()
{
    HistoryWindow &w = stopsWindow();
    w.show();
    selectStop(u'c');
    const Stop later = fixedStop(4, QDate(2024, 3, 10), QTime(14, 0), 300);
    StopStore(m_storeName).appendStop(later);
    QTRY_COMPARE_WITH_TIMEOUT(stopModel()->rowCount(), 5, ReadWaitMs);
    QCOMPARE(stopModel()->stop(0).id, later.id);
    QCOMPARE(stopModel()->stop(stopTable()->currentIndex().row()).id, fixedStops().at(u'c').id);
}

void TestHistoryWindow::stopExports_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("magic");
    QTest::newRow("csv") << "exportCsvButton"
                         << "stops.csv" << QByteArray("sign,name,start,end,duration_seconds,short_stop,reason\n");
    QTest::newRow("png") << "exportChartButton"
                         << "reasons.png" << QByteArray("\x89PNG");
    QTest::newRow("pdf") << "exportChartButton"
                         << "reasons.pdf" << QByteArray("%PDF");
}

// With the Stops view shown, the export buttons write its stops and its
// chart through the file choice; back on the shifts they write those.
void TestHistoryWindow::stopExports()
{
    QFETCH(QString, button);
    QFETCH(QString, name);
    QFETCH(QByteArray, magic);
    HistoryWindow &w = stopsWindow();
    const QString path = m_dir->filePath(name);
    w.setSaveFileChooser([&](QWidget *, const QString &, const QString &, QString *) { return path; });
    QTest::mouseClick(control<QPushButton>(&w, button), Qt::LeftButton);
    QVERIFY(readAll(path).startsWith(magic));
    if (name.endsWith(QStringLiteral(".csv"))) {
        QCOMPARE(readAll(path), StopExport::csv(w.shownStops(), Names, Now));
        QCOMPARE(readAll(path).count('\n'), 5);
    }
    const QByteArray stops = readAll(path);
    control<QTabWidget>(&w, "views")->setCurrentIndex(0);
    QTest::mouseClick(control<QPushButton>(&w, button), Qt::LeftButton);
    QVERIFY(readAll(path) != stops);
}

// An export that cannot be written leaves nothing and says so in a box.
void TestHistoryWindow::failedStopExport()
{
    HistoryWindow &w = stopsWindow();
    const QString path = m_dir->filePath(QStringLiteral("missing/stops.csv"));
    w.setSaveFileChooser([&](QWidget *, const QString &, const QString &, QString *) { return path; });
    QStringList boxes;
    w.setFailureBox([&](QWidget *, const QString &text) { boxes << text; });
    QVERIFY(!w.exportStopsCsv());
    QVERIFY(!w.exportReasonChart());
    QCOMPARE(boxes.size(), 2);
    for (const QString &box : boxes)
        QVERIFY2(box.contains(QDir::toNativeSeparators(path)), qPrintable(box));
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("missing"))));
}

int main(int argc, char *argv[])
{
    // Short dates and numbers in a locale other than C's. On Windows they
    // come from the regional settings, whatever these say.
#ifndef Q_OS_WIN
    qputenv("LC_ALL", "de_DE.UTF-8");
#endif
    // Comes after the environment is set, since on Unix the locale is taken from it. That is why
    // there is a main() here instead of QTEST_MAIN.
    QApplication app(argc, argv);
    TestHistoryWindow t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_historywindow.moc"
