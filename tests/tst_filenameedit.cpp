// The CSV file field: the file name its text stands for, quoting, dropped
// files and the browse dialog.

#include "ui/filenameedit.h"
#include "tests/testsupport.h"

#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMimeData>
#include <QAccessible>
#include <QToolButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <functional>

using testsupport::WorkFolder;

// Tests how the field turns its text into a file name and how names get into it by code, by drop
// and through the browse dialog. Each test runs in a new WorkFolder that is also the current
// directory, so relative names such as "my log.csv" reach the entries made by init(). Whether a
// name exists matters: unquoted text with a blank is kept whole if it names something that exists
// and is cut at the blank if not. Dialog tests go through browseWith(), which acts from inside the
// dialog's own event loop.
class TestFilenameEdit : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fileName_data();
    void fileName();
    void usable_data();
    void usable();
    void namesAreQuotedWhenPutIn_data();
    void namesAreQuotedWhenPutIn();
    void dropOfAFile();
    void suggestsPaths();
    void browse();
    void browseButtonByKeyboard();

private:
    // Snapshot of the dialog, taken while it was open. shown stays false if no file dialog came
    // up, and the other fields then keep their defaults, so the tests check shown first.
    struct DialogSeen
    {
        bool shown = false;
        QString title;
        QStringList filters;
        QString suffix;
        bool anyFile = false;
        QString directory;
        QString selected;
    };
    // Browses, noting what the dialog showed, and ends it with finish.
    DialogSeen browseWith(FilenameEdit &edit, const std::function<void(QFileDialog *)> &finish);

    // Replaced for each test, so files made by one test, such as the folder "other", are not there
    // for the next.
    std::unique_ptr<WorkFolder> m_dir;
};

void TestFilenameEdit::init()
{
    // The file dialog keeps its history in the user's settings, which the
    // folder holds.
    m_dir = std::make_unique<WorkFolder>();
    QVERIFY(m_dir->isValid());
    // Opening for writing creates the file; it stays empty, since the tests need its name alone.
    // suggestsPaths counts this file and the two folders below as three entries, so a further
    // entry here changes that number.
    QFile f(QStringLiteral("my log.csv"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    QVERIFY(QDir().mkdir(QStringLiteral("logs")));
    QVERIFY(QDir().mkdir(QStringLiteral("my logs")));
}

void TestFilenameEdit::cleanup()
{
    m_dir.reset();
}

// "%1" stands for the temporary folder, "|" for the platform's separator.
void TestFilenameEdit::fileName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // The file exists, so the blank does not end the name even without quotes.
    QTest::newRow("existing file with blanks") << "%1/my log.csv"
                                               << "%1/my log.csv";
    QTest::newRow("relative existing file") << "my log.csv"
                                            << "my log.csv";
    // No such file exists, so the text is read word by word and ends at its first blank. The row
    // needs a temporary folder whose own path has no blank, or the cut would come earlier.
    QTest::newRow("missing, unquoted: first word") << "%1/my log.txt"
                                                   << "%1/my";
    QTest::newRow("missing, quoted: whole") << "\"%1/my log.txt\""
                                            << "%1/my log.txt";
    QTest::newRow("existing, quoted: whole") << "\"%1/my log.csv\""
                                             << "%1/my log.csv";
    // Quotes are dropped wherever they stand and protect the blank between them. The first blank
    // outside them ends the name: pre, a b and post join to "prea bpost", and rest is left off.
    QTest::newRow("quotes inside a word") << "pre\"a b\"post rest"
                                          << "prea bpost";
    // Without a closing quote, the protection lasts to the end of the text.
    QTest::newRow("unclosed quote") << "\"a b"
                                    << "a b";
    // Blanks, tabs and other control characters before the name are skipped; after it, the first
    // of them ends it, as the next row shows for a tab.
    QTest::newRow("leading blanks and controls") << " \t\x01name.csv other"
                                                 << "name.csv";
    QTest::newRow("ends at a control") << "name.csv\tother"
                                       << "name.csv";
    // An existing folder comes back with a separator at its end, and the next row shows that one
    // already there is not doubled.
    QTest::newRow("folder") << "%1/logs"
                            << "%1/logs|";
    QTest::newRow("folder with separator") << "%1/logs|"
                                           << "%1/logs|";
    QTest::newRow("folder with a blank") << "%1/my logs"
                                         << "%1/my logs|";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("blanks only") << "   "
                                 << "";
}

void TestFilenameEdit::fileName()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // Takes its argument by value because replace() changes the string in place. Text and
    // expectation go through the same function, so both have the same folder and separators.
    const auto fill = [this](QString s) {
        return s.replace(QStringLiteral("%1"), m_dir->path()).replace(u'|', QDir::separator());
    };
    FilenameEdit edit;
    edit.setText(fill(text));
    // The field's own reading and the static function must agree on each row.
    QCOMPARE(edit.FileName(), fill(expected));
    QCOMPARE(FilenameEdit::fileNameOf(fill(text)), fill(expected));
}

void TestFilenameEdit::usable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("usable");
    QTest::newRow("plain") << "log.csv" << true;
    QTest::newRow("with a blank") << "my log.csv" << true;
    QTest::newRow("empty") << "" << false;
    // Each character is put in the middle of an otherwise good name, so that it alone is the
    // reason for the refusal.
    for (const char *c : {"<", ">", "\"", "?", "*", "|", "\t"})
        QTest::addRow("with %s", c) << QStringLiteral("a%1b.csv").arg(QLatin1String(c)) << false;
#ifdef Q_OS_WIN
    // On Windows a name has to use backslashes; elsewhere the slash is the separator and is
    // accepted.
    QTest::newRow("slash") << "C:/logs/a.csv" << false;
    QTest::newRow("backslash path") << "C:\\logs\\a.csv" << true;
#else
    QTest::newRow("absolute path") << "/var/log/a.csv" << true;
#endif
}

void TestFilenameEdit::usable()
{
    QFETCH(QString, name);
    QFETCH(bool, usable);
    QCOMPARE(FilenameEdit::isUsableFileName(name), usable);
}

void TestFilenameEdit::namesAreQuotedWhenPutIn_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("blank") << "/x/new log.csv"
                           << "\"/x/new log.csv\"";
    QTest::newRow("no blank") << "/x/new.csv"
                              << "/x/new.csv";
    // Quotes already present are kept as they are and not doubled.
    QTest::newRow("already quoted") << "\"/x/new log.csv\""
                                    << "\"/x/new log.csv\"";
}

void TestFilenameEdit::namesAreQuotedWhenPutIn()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    FilenameEdit edit;
    // The names do not have to exist. For a missing file with a blank, the quotes are what lets
    // FileName() return the whole name and not its first word.
    edit.setFileName(name);
    QCOMPARE(edit.text(), text);
    QCOMPARE(edit.FileName(), QString(name).remove(u'"')); // comes back whole
}

void TestFilenameEdit::dropOfAFile()
{
    FilenameEdit edit;
    edit.setText(QStringLiteral("old.csv"));
    // The events go to the inner line edit, which is the widget under the pointer in a real drag.
    QLineEdit *line = edit.lineEdit();
    const QString path = m_dir->filePath(QStringLiteral("my log.csv"));

    // Plays the two steps of a drag: the drop is sent only if the enter event was accepted. The
    // mime data is a local that outlives both events, which merely point to it.
    const auto offer = [&](const QList<QUrl> &urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(line, &enter);
        const bool accepted = enter.isAccepted();
        if (accepted) {
            QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(line, &drop);
        }
        return accepted;
    };

    // A web address is refused on entering, and the old text stays.
    QVERIFY(!offer({QUrl(QStringLiteral("http://127.0.0.1/a.csv"))}));
    QCOMPARE(edit.text(), QStringLiteral("old.csv"));

    // The dropped path replaces the old text entirely. It has native separators, and quotes
    // because of the blank in "my log.csv".
    QVERIFY(offer({QUrl::fromLocalFile(path)}));
    QCOMPARE(edit.text(), u'"' + QDir::toNativeSeparators(path) + u'"');
    QCOMPARE(edit.FileName(), QDir::toNativeSeparators(path));
}

// Tab goes from the field to the browse button and on; both have the
// names they were given, the button's after the field's.
void TestFilenameEdit::browseButtonByKeyboard()
{
    QWidget window;
    // Both children belong to the window and are deleted with it. Tab order follows the order of
    // creation, so "after" has to be made second.
    auto *edit = new FilenameEdit(&window);
    auto *after = new QLineEdit(&window);
    edit->setGeometry(0, 0, 200, 24);
    after->setGeometry(0, 30, 200, 24);
    edit->setFieldName(QStringLiteral("CSV file"));
    window.show();
    // Keyboard focus needs an active window; being visible is not enough.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->lineEdit()->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(edit->lineEdit()->hasFocus());
    // The key goes to whichever widget has the focus, so a focus that went astray shows up in the
    // next check.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_VERIFY(edit->browseButton()->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_VERIFY(after->hasFocus());

    // One call of setFieldName gives both names: "CSV file" for the field and "Browse for the CSV
    // file" for the button.
    QCOMPARE(QAccessible::queryAccessibleInterface(edit->lineEdit())->text(QAccessible::Name),
             QStringLiteral("CSV file"));
    QCOMPARE(QAccessible::queryAccessibleInterface(edit->browseButton())->text(QAccessible::Name),
             QStringLiteral("Browse for the CSV file"));
}

void TestFilenameEdit::suggestsPaths()
{
    FilenameEdit edit;
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    QCompleter *completer = edit.lineEdit()->completer();
    QVERIFY(completer);
    edit.lineEdit()->setFocus();
    // The folder is read in the background; typing on re-filters.
    QTest::keyClicks(edit.lineEdit(), m_dir->path() + QStringLiteral("/my"));
    // Needed to see when the folder has been read, which the completer itself does not tell.
    const auto *model = qobject_cast<QFileSystemModel *>(completer->model());
    QVERIFY(model);
    // The three entries made by init(). The model fills in the background, so the count is polled,
    // and typing goes on once it is complete.
    QTRY_VERIFY(model->rowCount(model->index(m_dir->path())) == 3);
    // With "my log." typed, the folder "my logs" no longer matches and "my log.csv" is left as the
    // completion.
    QTest::keyClicks(edit.lineEdit(), QStringLiteral(" log."));
    QTRY_COMPARE(QDir::fromNativeSeparators(completer->currentCompletion()),
                 m_dir->filePath(QStringLiteral("my log.csv")));
}

TestFilenameEdit::DialogSeen TestFilenameEdit::browseWith(FilenameEdit &edit,
                                                          const std::function<void(QFileDialog *)> &finish)
{
    DialogSeen seen;
    // Set up before browse() is called, because that call does not return until the dialog closes.
    // The timer fires inside the dialog's event loop, while the locals captured by reference are
    // still alive.
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen.shown = true;
        seen.title = dialog->windowTitle();
        seen.filters = dialog->nameFilters();
        seen.suffix = dialog->defaultSuffix();
        seen.anyFile = dialog->fileMode() == QFileDialog::AnyFile;
        // The canonical path resolves symbolic links, so it can be compared with the temporary
        // folder's path, which browse() makes canonical too.
        seen.directory = QDir(dialog->directory()).canonicalPath();
        // value(0) gives an empty string when nothing is selected, so a dialog without a preset
        // name is noted as such.
        seen.selected = QFileInfo(dialog->selectedFiles().value(0)).fileName();
        // finish has to accept or reject the dialog, or edit.browse() below would not return.
        finish(dialog);
    });
    edit.browse();
    return seen;
}

void TestFilenameEdit::browse()
{
    FilenameEdit edit;
    const QString dir = QDir(m_dir->path()).canonicalPath();
    QVERIFY(QDir().mkdir(QStringLiteral("other")));

    // Picked in the dialog: quoted in the field, default suffix added.
    DialogSeen seen = browseWith(edit, [&](QFileDialog *dialog) {
        // The folder is set first, so that the bare name is selected inside it.
        dialog->setDirectory(dir);
        dialog->selectFile(QStringLiteral("new log"));
        // accept() is protected in QFileDialog but public in QDialog. The cast makes it callable,
        // and since it is virtual the file dialog's own version still runs.
        static_cast<QDialog *>(dialog)->accept(); // as the Open button does
    });
    QVERIFY(seen.shown);
    QCOMPARE(seen.title, QStringLiteral("Browse"));
    QCOMPARE(seen.filters, QStringList{QStringLiteral("CSV Files (*.csv)")});
    QCOMPARE(seen.suffix, QStringLiteral("csv"));
    QVERIFY(seen.anyFile);
    // "new log" has no suffix and so gets the default one. The file does not exist, which the
    // AnyFile mode allows.
    const QString chosen = QDir::toNativeSeparators(dir + QStringLiteral("/new log.csv"));
    QCOMPARE(edit.text(), u'"' + chosen + u'"');
    QCOMPARE(edit.FileName(), chosen);

    // A usable current name: the dialog starts in its folder with the name
    // filled in; cancelling changes nothing.
    const QString other = QDir::toNativeSeparators(dir + QStringLiteral("/other/x.csv"));
    // The folder was made above but x.csv was not: a name is usable as a starting point without
    // the file being there.
    edit.setText(other);
    seen = browseWith(edit, [](QFileDialog *dialog) { dialog->reject(); });
    QVERIFY(seen.shown);
    QCOMPARE(seen.directory, dir + QStringLiteral("/other"));
    QCOMPARE(seen.selected, QStringLiteral("x.csv"));
    QCOMPARE(edit.text(), other);

    // An unusable name: the folder of the last confirmed choice.
    edit.setText(QStringLiteral("bad|name"));
    seen = browseWith(edit, [](QFileDialog *dialog) { dialog->reject(); });
    QVERIFY(seen.shown);
    // Back in dir, where "new log.csv" was confirmed, and not in "other", whose dialog was
    // cancelled: a cancelled dialog does not change the remembered folder.
    QCOMPARE(seen.directory, dir);
    QCOMPARE(edit.text(), QStringLiteral("bad|name"));
}

int main(int argc, char *argv[])
{
#ifdef Q_OS_WIN
    // The test drives Qt's own dialog; Windows' native one, which the program
    // shows, takes the same title, filter, suffix and folder from it but
    // cannot be reached from here.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
#endif
    // Widgets need the application object, so it is made before the test and outlives it.
    QApplication app(argc, argv);
    TestFilenameEdit t;
    // The number of failed tests becomes the exit status.
    return QTest::qExec(&t, argc, argv);
}
#include "tst_filenameedit.moc"
