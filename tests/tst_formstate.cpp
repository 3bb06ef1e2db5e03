// The window state kept between runs: placement, the maximised state,
// another density, the CSV name, what is saved when, and stores that are
// broken or hostile.

#include "tests/formsuite.h"

using namespace formsuite;
using testsupport::readAll;
using testsupport::TestFloor;

class TestFormState : public FormSuite
{
    Q_OBJECT

private slots:
    void init() { FormSuite::init(); }
    void cleanup() { FormSuite::cleanup(); }

    void stateRoundTrip();
    void maximisedRoundTrip();
    void otherScreenDensity();
    void storedFileName_data();
    void storedFileName();
    void destructionSavesUnlessClosed();
    void closeBeforeFirstShowingEnds_data();
    void closeBeforeFirstShowingEnds();
    void settingsFailuresAreReported();
    void junkSettingsFile();
    void placement_data();
    void placement();
    void hostilePlacement_data();
    void hostilePlacement();
    void liftedOffTheBottom();
};

// ---------------------------------------------------------------- window state

void TestFormState::stateRoundTrip()
{
    MainWindow &a = newForm();
    a.show();
    QVERIFY(QTest::qWaitForWindowExposed(&a));
    QCOMPARE(a.geometry(), centredDesignRect()); // nothing stored yet
    a.setGeometry(QRect(40, 50, 500, 640));
    const QRect placedA = normalRect(a);
    const QString log = QDir::toNativeSeparators(m_floor->filePath(QStringLiteral("my log.csv")));
    control<FilenameEdit>("csvFileEdit")->setFileName(log);
    QVERIFY(a.close());

    auto s = settings();
    QCOMPARE(s->value("FormVersion").toInt(), 0);
    QCOMPARE(s->value("ShowCmd").toInt(), 1);
    QCOMPARE(s->value("Flags").toInt(), 0);
    QCOMPARE(s->value("PixelsPerInch").toInt(), realDpi());
    const QString normPos = rectText(placedA);
    QCOMPARE(s->value("NormPos").toString(), normPos);
    QCOMPARE(s->value("NormPos" + resolutionSuffix()).toString(), normPos);
    QCOMPARE(s->value("MinMaxPos").toString(), QStringLiteral("-1,-1,-1,-1"));
    QCOMPARE(s->value("MinMaxPos" + resolutionSuffix()).toString(), QStringLiteral("-1,-1,-1,-1"));
    QCOMPARE(s->value("JvFilenameEdit1_FileName").toString(), log);

    // The per-resolution position wins over the plain one.
    s->setValue("NormPos", QStringLiteral("1,1,300,300"));
    s->sync();
    MainWindow &b = newForm();
    b.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b));
    QCOMPARE(normalRect(b), placedA);
    QCOMPARE(control<FilenameEdit>("csvFileEdit")->text(), u'"' + log + u'"');

    // Only the first showing restores.
    b.setGeometry(QRect(60, 70, 450, 620));
    b.hide();
    b.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b));
    QCOMPARE(b.geometry(), QRect(60, 70, 450, 620));

    // A field cleared before closing stores an empty name.
    control<FilenameEdit>("csvFileEdit")->setText(QString());
    QVERIFY(b.close());
    s = settings();
    QVERIFY(s->contains("JvFilenameEdit1_FileName"));
    QCOMPARE(s->value("JvFilenameEdit1_FileName").toString(), QString());
}

void TestFormState::maximisedRoundTrip()
{
    MainWindow &a = newForm();
    a.show();
    QVERIFY(QTest::qWaitForWindowExposed(&a));
    a.setGeometry(QRect(30, 40, 420, 630));
    const QRect placedA = normalRect(a);
    a.showMaximized();
    QTRY_VERIFY(a.isMaximized());
    QVERIFY(a.close());
    auto s = settings();
    QCOMPARE(s->value("ShowCmd").toInt(), 3);
    QCOMPARE(s->value("NormPos").toString(), rectText(placedA));

    MainWindow &b = newForm();
    b.show();
    QTRY_VERIFY(b.isMaximized());
#ifndef Q_OS_WIN
    QCOMPARE(b.normalGeometry(), QRect(30, 40, 420, 630));
#endif

    // Minimised states start minimised, restoring to maximised when the
    // flags say so.
    QVERIFY(b.close());
    s = settings();
    QCOMPARE(s->value("NormPos").toString(), rectText(placedA)); // kept through the round trip
    s->setValue("ShowCmd", 6);
    s->setValue("Flags", 2);
    s->sync();
    MainWindow &c = newForm();
    c.show();
    QTRY_VERIFY(c.isMinimized());
    QCOMPARE(c.windowState(), Qt::WindowMinimized | Qt::WindowMaximized);
    QVERIFY(c.close());
    s = settings();
    QCOMPARE(s->value("ShowCmd").toInt(), 2);
    QCOMPARE(s->value("Flags").toInt(), 2);
}

void TestFormState::otherScreenDensity()
{
    auto s = settings();
    const int dpi = realDpi();
    s->setValue("PixelsPerInch", dpi + 24);
    s->setValue("NormPos", QStringLiteral("40,50,540,700"));
    s->setValue("NormPos" + resolutionSuffix(), QStringLiteral("40,50,540,700"));
    s->setValue("ShowCmd", 3);
    s->setValue("JvFilenameEdit1_FileName", nativeName("/x/a.csv"));
    s->sync();

    MainWindow &form = newForm();
    form.show();
    QTRY_VERIFY(form.isMaximized()); // the show state still applies
    QCOMPARE(form.normalGeometry(), centredDesignRect());
    QCOMPARE(control<FilenameEdit>("csvFileEdit")->text(), nativeName("/x/a.csv"));

    // The same placement at this density is taken.
    QVERIFY(form.close());
    s = settings();
    s->setValue("PixelsPerInch", dpi);
    s->setValue("NormPos" + resolutionSuffix(), QStringLiteral("40,50,540,700"));
    s->setValue("ShowCmd", 1);
    s->sync();
    MainWindow &again = newForm();
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QCOMPARE(normalRect(again), QRect(40, 50, 500, 650));

    // So is one without a density; an empty rectangle is not.
    again.close();
    s = settings();
    s->remove("PixelsPerInch");
    s->setValue("NormPos" + resolutionSuffix(), QStringLiteral("540,50,40,690"));
    s->sync();
    MainWindow &empty = newForm();
    empty.show();
    QVERIFY(QTest::qWaitForWindowExposed(&empty));
    QCOMPARE(empty.geometry(), centredDesignRect());
}

void TestFormState::storedFileName_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << false << ""
                          << "";
    QTest::newRow("empty") << true << ""
                           << "";
    QTest::newRow("plain") << true << nativeName("/x/log.csv") << nativeName("/x/log.csv");
    QTest::newRow("with a blank") << true << nativeName("/x/my log.csv") << u'"' + nativeName("/x/my log.csv") + u'"';
    QTest::newRow("unusable") << true << nativeName("/x/bad|log.csv") << "";
    QTest::newRow("blanks only") << true << "   "
                                 << "";
}

void TestFormState::storedFileName()
{
    QFETCH(bool, stored);
    QFETCH(QString, value);
    QFETCH(QString, text);
    if (stored) {
        auto s = settings();
        s->setValue("JvFilenameEdit1_FileName", value);
    }
    MainWindow &form = newForm();
    form.show();
    QCOMPARE(control<FilenameEdit>("csvFileEdit")->text(), text);
    QVERIFY(m_floor->reports.isEmpty());
}

void TestFormState::destructionSavesUnlessClosed()
{
    MainWindow &a = newForm();
    a.show();
    QVERIFY(QTest::qWaitForWindowExposed(&a));
    a.setGeometry(QRect(20, 30, 450, 620));
    const QString normPos = rectText(normalRect(a));
    dropForm();
    QCOMPARE(settings()->value("NormPos").toString(), normPos);

    // A granted close has saved; destroying the window later does not again.
    MainWindow &b = newForm();
    b.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b));
    QVERIFY(b.close());
    settings()->setValue("NormPos", QStringLiteral("marker"));
    dropForm();
    QCOMPARE(settings()->value("NormPos").toString(), QStringLiteral("marker"));
}

// A close request that comes before the first showing has restored the
// stored state still closes the window, right after the showing, and saves
// the restored state, not the design one.
void TestFormState::closeBeforeFirstShowingEnds_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("before the showing") << "before";
    QTest::newRow("as the window is shown") << "show event";
    QTest::newRow("while an error of the showing is reported") << "report";
}

void TestFormState::closeBeforeFirstShowingEnds()
{
    QFETCH(QString, when);
#ifdef Q_OS_WIN
    // Reading a key that does not exist is no error there: the showing
    // reports nothing.
    if (when == u"report")
        QSKIP("The showing reports no error on Windows");
#endif
    const QString log = nativeName(QStringLiteral("/x/a.csv"));
    {
        auto s = settings();
        s->setValue("NormPos", QStringLiteral("40,50,540,700"));
        s->setValue("JvFilenameEdit1_FileName", log);
    }
    MainWindow &form = newForm();
    OnShow filter([&] { form.close(); });
    if (when == u"before") {
        QVERIFY(!form.close()); // not yet
    } else if (when == u"show event") {
        form.installEventFilter(&filter); // ahead of the window's own handler
    } else {
        // The store cannot be read; the close comes while that is reported.
        QVERIFY(QFile::remove(m_floor->filePath("settings/Pilvo.conf")));
        QVERIFY(QDir().mkpath(m_floor->filePath("settings/Pilvo.conf")));
        ErrorReport::setReporter([&](const QString &text) {
            m_floor->reports << text;
            form.close();
        });
    }
    form.show();
    // Closed on screen too: a close inside the showing used to hide the
    // window while the showing went on to put it on the screen.
    QTRY_VERIFY(!form.isVisible() && !(form.windowHandle() && form.windowHandle()->isVisible()));
    if (when == u"report") {
        QCOMPARE(m_floor->reports.size(), 2);
        QVERIFY(m_floor->reports[1].startsWith("Unable to create key '"));
        return;
    }
    QVERIFY(m_floor->reports.isEmpty());
    auto s = settings();
    QCOMPARE(s->value("NormPos").toString(), QStringLiteral("40,50,540,700"));
    QCOMPARE(s->value("JvFilenameEdit1_FileName").toString(), log);
}

void TestFormState::settingsFailuresAreReported()
{
#ifdef Q_OS_WIN
    // A key name may have at most 255 characters: this key cannot be made.
    // Reading a key that does not exist is no error on Windows, so only the
    // save is reported.
    FormState::setRegistryKey(FormState::registryKey() + u'\\' + QString(300, u'k'));
    const int openReports = 0;
#else
    // A folder where the settings file belongs can be neither read nor
    // written.
    QVERIFY(QDir().mkpath(m_floor->filePath("settings/Pilvo.conf")));
    const int openReports = 1;
#endif
    MainWindow &form = newForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(m_floor->reports.size(), openReports);
    if (openReports)
        QVERIFY2(m_floor->reports[0].startsWith("Unable to open key '"), qPrintable(m_floor->reports[0]));
    QCOMPARE(form.geometry(), centredDesignRect());

    QVERIFY(form.close());
    QCOMPARE(m_floor->reports.size(), openReports + 1);
    QVERIFY2(m_floor->reports.last().startsWith("Unable to create key '"), qPrintable(m_floor->reports.last()));
    QVERIFY(!form.isVisible()); // closed all the same
    dropForm();
    QCOMPARE(m_floor->reports.size(), openReports + 1); // not tried again
}

void TestFormState::junkSettingsFile()
{
#ifdef Q_OS_WIN
    QSKIP("The window state is kept in the registry on Windows, not in a file");
#endif
    // Binary junk, with a line of ours in the middle of it.
    QByteArray junk;
    for (int i = 0; i < 2048; ++i)
        junk += char((i * 131 + 7) % 256);
    junk.insert(1000, "\n[MainForm]\nNormPos=\"40,50,540,690\"\n\x01\xfe=\n");
    const QString path = m_floor->filePath("settings/Pilvo.conf");
    QVERIFY(QDir().mkpath(m_floor->filePath("settings")));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(junk);
    }
    MainWindow &form = newForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.setGeometry(QRect(30, 40, 420, 630));
    QVERIFY(form.close());
    QCOMPARE(m_floor->reports, QStringList());

    // Replaced by a file of ours alone, which reads back cleanly.
    const QByteArray written = readAll(path);
    QVERIFY2(!written.contains(junk.left(64)), written.constData());
    QSettings check(path, QSettings::IniFormat);
    QCOMPARE(check.value("MainForm/NormPos").toString(), QStringLiteral("30,40,450,670"));
    QCOMPARE(check.childGroups(), QStringList{"MainForm"});
    QCOMPARE(check.status(), QSettings::NoError);
}

void TestFormState::placement_data()
{
    // Two screens side by side, the first with a task bar along its bottom.
    const QList<FormState::ScreenArea> screens{
        {QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)},
        {QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024)},
    };
    QTest::addColumn<QList<FormState::ScreenArea>>("screens");
    QTest::addColumn<QString>("normPos");
    QTest::addColumn<QRect>("placed"); // null: none
    QTest::addColumn<bool>("moved");
    const auto row = [&](const char *name, const char *text, const QRect &placed = {}, bool moved = false) {
        QTest::newRow(name) << screens << QString::fromLatin1(text) << placed << moved;
    };
    row("in place", "40,50,540,690", QRect(40, 50, 500, 640));
    row("on the second screen", "2000,100,2400,700", QRect(2000, 100, 400, 600));
    row("across both", "1700,100,2111,716", QRect(1700, 100, 411, 616));
    row("the whole desktop", "0,0,3200,1080", QRect(0, 0, 3200, 1080));
    row("enough of the left edge shows", "-300,100,111,716", QRect(-300, 100, 411, 616));

    row("edges that overflow", "-2147483648,0,2147483647,600");
    row("right edge left of the left", "540,50,40,690");
    row("no height", "40,50,540,50");
    row("bottom above the top", "40,690,540,50");
    row("wider than the desktop", "0,0,3201,600");
    row("absurdly large", "0,0,100000,100000");
    row("a number out of range", "0,0,2147483648,600");
    row("three numbers", "1,2,3");
    row("five numbers", "1,2,3,4,5");
    row("not numbers", "a,b,c,d");
    row("empty", "");

    row("above and left of every screen", "-5000,-5000,-4589,-4384", QRect(0, 0, 411, 616), true);
    row("far below right: the nearer screen", "30000,30000,30411,30616", QRect(2789, 408, 411, 616), true);
    row("near the far edges", "2147482000,2147482000,2147482411,2147482616", QRect(2789, 408, 411, 616), true);
    row("only the bottom rows show", "100,-600,511,16", QRect(100, 0, 411, 616), true);
    row("only a sliver at the left", "-400,100,11,716", QRect(0, 100, 411, 616), true);
    row("under the task bar", "100,1050,511,1666", QRect(100, 424, 411, 616), true);
    row("below the shorter screen", "2000,1030,2411,1646", QRect(2000, 408, 411, 616), true);
    row("off and larger than its screen", "-3000,0,-1000,1060", QRect(0, 0, 1920, 1040), true);

    // Off the bottom, lifted onto the work area its top is on; it may still
    // hang off a side, and a frame's edge may hang below.
    row("runs off the bottom", "100,700,511,1316", QRect(100, 424, 411, 616));
    row("off the side and the bottom", "-300,700,111,1316", QRect(-300, 424, 411, 616));
    row("taller than its work area", "100,20,511,1070", QRect(100, 0, 411, 1040));
    row("off the bottom of the shorter screen", "2000,600,2411,1216", QRect(2000, 408, 411, 616));
    row("a frame's edge below", "100,430,511,1046", QRect(100, 430, 411, 616));
    // A 1366 x 768 screen at 150 %, its task bar at the bottom.
    const QList<FormState::ScreenArea> small{{QRect(0, 0, 910, 512), QRect(0, 0, 910, 485)}};
    QTest::newRow("small screen: off the bottom") << small << "100,20,511,500" << QRect(100, 5, 411, 480) << false;
    QTest::newRow("small screen: taller") << small << "100,0,511,510" << QRect(100, 0, 411, 485) << false;

    QTest::newRow("no screens known") << QList<FormState::ScreenArea>() << "-5000,-5000,-4589,-4384"
                                      << QRect(-5000, -5000, 411, 616) << false;
}

void TestFormState::placement()
{
    QFETCH(QList<FormState::ScreenArea>, screens);
    QFETCH(QString, normPos);
    QFETCH(QRect, placed);
    QFETCH(bool, moved);
    const std::optional<FormState::Placement> got = FormState::placement(normPos, screens);
    QCOMPARE(got.has_value(), !placed.isNull());
    if (got) {
        QCOMPARE(got->rect, placed);
        QCOMPARE(got->moved, moved);
    }
}

// The same through the window on the test's one screen: the window shows
// where it can be used, and is saved there. A window brought back onto the
// screen has its frame there.
void TestFormState::hostilePlacement_data()
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QTest::addColumn<QString>("normPos");
    QTest::addColumn<QRect>("frame"); // null: centred at the design size
    QTest::newRow("edges that overflow") << "-2147483648,0,2147483647,600" << QRect();
    QTest::newRow("absurdly large") << "0,0,100000,100000" << QRect();
    QTest::newRow("no width") << "300,0,300,600" << QRect();
    QTest::newRow("off above and left") << "-5000,-5000,-4589,-4384" << QRect(screen.topLeft(), QSize(411, 616));
    QTest::newRow("far below and right") << "30000,30000,30411,30616"
                                         << QRect(screen.bottomRight() - QPoint(410, 615), QSize(411, 616));
}

void TestFormState::hostilePlacement()
{
    QFETCH(QString, normPos);
    QFETCH(QRect, frame);
    settings()->setValue("NormPos" + resolutionSuffix(), normPos);
    MainWindow &form = newForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    if (frame.isNull()) {
        QCOMPARE(form.geometry(), centredDesignRect());
    } else {
#ifdef Q_OS_WIN
        // The record is the frame, which grows from its corner to the
        // window's smallest size; grown past the bottom of the screen, it
        // is lifted back onto it.
        const QRect record = normalRect(form);
        QCOMPARE(record.left(), frame.left());
        QCOMPARE(record.top(), std::min(frame.top(), workAreaBottom(form) + 1 - record.height()));
#else
        QCOMPARE(form.frameGeometry().topLeft(), frame.topLeft());
#endif
        QCOMPARE(form.size(), frame.size());
    }
    const QRect shown = form.geometry();
    const QString saved = rectText(normalRect(form));
    QVERIFY(form.close());
    QCOMPARE(settings()->value("NormPos" + resolutionSuffix()).toString(), saved);
    QVERIFY(m_floor->reports.isEmpty());

    // Where it was saved it opens again.
    MainWindow &again = newForm();
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QCOMPARE(again.geometry(), shown);
}

// A stored window running off the bottom of the screen opens on it, as
// far left as it was.
void TestFormState::liftedOffTheBottom()
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const int left = available.left() + 100;
    settings()->setValue("NormPos" + resolutionSuffix(), rectText(QRect(left, available.bottom() - 300, 411, 616)));
    MainWindow &form = newForm();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // On Windows the frame grows from the record to the window's smallest
    // size; its bottom is on the screen all the same.
    QCOMPARE(normalRect(form).topLeft(), QPoint(left, workAreaBottom(form) + 1 - normalRect(form).height()));
#ifndef Q_OS_WIN
    QVERIFY(available.contains(form.geometry()));
#endif
}

int main(int argc, char *argv[])
{
    qputenv("LC_ALL", "ru_RU.UTF-8");
    PilvoApplication app(argc, argv);
    TestFormState t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_formstate.moc"
