// The shown stops as rows: newest first, each column's text (an open stop,
// a short one, one with and one without a reason), the stops that want a
// reason standing out in colour, in bold and to a screen reader, the names.

#include "ui/stoptablemodel.h"
#include "tests/testsupport.h"

#include <QApplication>
#include <QFont>
#include <QTest>

using testsupport::stop;

// Makes the type known to QVariant, through which the test data's columns are stored and fetched.
Q_DECLARE_METATYPE(Stop)

class TestStopTableModel : public QObject
{
    Q_OBJECT

private slots:
    void rows_data();
    void rows();
    void newestFirstAndNames();
};

void TestStopTableModel::rows_data()
{
    // The column's name becomes a local variable in rows(), where it hides the helper stop().
    QTest::addColumn<Stop>("stop");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("duration");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("standsOut");
    // An empty end text means that rows() expects the stop's own end time. 3725 seconds are 1
    // hour, 2 minutes and 5 seconds.
    QTest::newRow("with a reason") << stop(1, 0, 3725, QStringLiteral("Material")) << ""
                                   << "01:02:05"
                                   << "Material" << false;
    QTest::newRow("without one") << stop(1, 0, 600) << ""
                                 << "00:10:00"
                                 << "No reason" << true;
    // A short stop wants no reason, so it gets a text of its own and does not stand out.
    QTest::newRow("short") << stop(1, 0, 20, {}, true) << ""
                           << "00:00:20"
                           << "Short stop" << false;
    QTest::newRow("short, given one") << stop(1, 0, 20, QStringLiteral("Material"), true) << ""
                                      << "00:00:20"
                                      << "Material" << false;
    // The -1 gives a stop without an end. Its duration runs up to the moment handed to setStops(),
    // 900 seconds after the start, hence 00:15:00.
    QTest::newRow("open, until now") << stop(1, 0, -1) << "open"
                                     << "00:15:00"
                                     << "No reason" << true;
}

void TestStopTableModel::rows()
{
    QFETCH(Stop, stop);
    QFETCH(QString, end);
    QFETCH(QString, duration);
    QFETCH(QString, reason);
    QFETCH(bool, standsOut);
    StopTableModel model;
    model.setStops({stop}, testsupport::stopsFrom().addSecs(900));
    QCOMPARE(model.rowCount(), 1);
    // The one row's data, for the display role unless another is asked for.
    const auto cell = [&](int column, int role = Qt::DisplayRole) { return model.index(0, column).data(role); };
    const QDateTime start = stop.start.toLocalTime();
    const QString startText = cell(StopTableModel::StartColumn).toString();
    // Looks for the parts rather than the whole text, so the way date and time are joined stays
    // free. The date follows the system's locale, the time is fixed.
    QVERIFY2(startText.contains(QLocale::system().toString(start.date(), QLocale::ShortFormat))
                 && startText.contains(start.time().toString(QStringLiteral("HH:mm:ss"))),
             qPrintable(startText));
    if (end.isEmpty())
        QVERIFY(cell(StopTableModel::EndColumn)
                    .toString()
                    .contains(stop.end.toLocalTime().time().toString(QStringLiteral("HH:mm:ss"))));
    else
        QCOMPARE(cell(StopTableModel::EndColumn).toString(), end);
    QCOMPARE(cell(StopTableModel::DurationColumn).toString(), duration);
    QCOMPARE(cell(StopTableModel::ReasonColumn).toString(), reason);
    for (int column = 0; column < StopTableModel::ColumnCount; ++column) {
        // An invalid QVariant means no colour of its own. The whole row has to agree, so each
        // column is checked.
        QCOMPARE(cell(column, Qt::BackgroundRole).isValid(), standsOut);
        QCOMPARE(cell(column, Qt::AccessibleTextRole)
                     .toString()
                     .contains(QStringLiteral("no reason"), Qt::CaseInsensitive),
                 standsOut);
    }
    // Bold is checked in the reason's column alone, unlike colour and accessible text.
    QCOMPARE(cell(StopTableModel::ReasonColumn, Qt::FontRole).value<QFont>().bold(), standsOut);
}

void TestStopTableModel::newestFirstAndNames()
{
    StopTableModel model;
    // Oldest first, with starts at 0, 100 and 300 seconds. The model turns them round, so row 0 is
    // the last element.
    const std::vector<Stop> stops = {stop(1, 0, 60), stop(3, 100, 200), stop(2, 300, 400)};
    model.setStops(stops);
    // Set after the stops, so names must reach rows that are already there. The first entry
    // belongs to sign 1.
    model.setSignNames({QStringLiteral("Press"), {}, {}, {}});
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.stop(0), stops[2]);
    QCOMPARE(model.stop(2), stops[0]);
    // An empty name leaves the number alone, without a colon.
    QCOMPARE(model.index(0, StopTableModel::SignColumn).data().toString(), QStringLiteral("Sign 2"));
    QCOMPARE(model.index(2, StopTableModel::SignColumn).data().toString(), QStringLiteral("Sign 1: Press"));
    QCOMPARE(model.headerData(StopTableModel::ReasonColumn, Qt::Horizontal).toString(), QStringLiteral("Reason"));
}

int main(int argc, char *argv[])
{
    // Short dates in a locale other than C's.
#ifndef Q_OS_WIN
    qputenv("LC_ALL", "de_DE.UTF-8");
#endif
    // Built after the environment is set, because Qt takes its locale from there. A full
    // application is needed for the fonts.
    QApplication app(argc, argv);
    TestStopTableModel t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_stoptablemodel.moc"
