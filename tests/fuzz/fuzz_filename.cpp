// The CSV file field's text through its FileName rules, in a folder that
// holds a few real files and folders so that every rule is reached.
//
// Input: byte 0 chooses the form (bit 0: the rest is UTF-16LE code units,
// otherwise UTF-8; bit 1: the text is put after the folder's absolute path).

#include "fuzz_check.h"

#include "ui/filenameedit.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace {

// Qt warns about every text with a NUL that reaches the file system; the
// run's output is for findings.
void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

struct Fixture
{
    Fixture()
    {
        qInstallMessageHandler(quietHandler);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
        FUZZ_CHECK(dir.isValid() && QDir::setCurrent(dir.path()));

        QDir here(dir.path());
        FUZZ_CHECK(here.mkpath(QStringLiteral("data")));
        FUZZ_CHECK(here.mkpath(QStringLiteral("two words")));
        for (const char *name : {"log.csv", "my log.csv", " lead.csv", "data/inner.csv", "two words/shift log.csv"}) {
            QFile f(here.filePath(QString::fromLatin1(name)));
            FUZZ_CHECK(f.open(QIODevice::WriteOnly));
        }
#ifndef Q_OS_WIN
        // A name that only the existing-file rule can give back.
        QFile quote(here.filePath(QStringLiteral("say \"hi\".csv")));
        FUZZ_CHECK(quote.open(QIODevice::WriteOnly));
#endif
        edit = std::make_unique<FilenameEdit>();
    }

    int argc = 1;
    char arg0[14] = "fuzz_filename";
    char *argv[2] = {arg0, nullptr};
    std::unique_ptr<QApplication> app;
    QTemporaryDir dir;
    std::unique_ptr<FilenameEdit> edit;
};

bool isBlank(QChar c)
{
    return c.unicode() >= 1 && c.unicode() <= 32;
}

// The first-word rule written from its description; quoted[i] tells whether
// character i of the word stood inside double quotes.
QString firstWord(const QString &text, QList<bool> *quoted)
{
    QString word;
    quoted->clear();
    qsizetype i = 0;
    while (i < text.size() && isBlank(text.at(i)))
        ++i;
    bool inside = false;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'"') {
            inside = !inside;
        } else if (inside || c.unicode() > 32) {
            word.append(c);
            quoted->append(inside);
        } else {
            break;
        }
    }
    return word;
}

// What FileName must give for a text, the existence tests left to the
// platform.
QString expectedName(const QString &text, QList<bool> *quoted, bool *byWord)
{
    *byWord = false;
    if (!text.isEmpty()) {
        const QFileInfo info(text);
        if (info.isDir())
            return text.endsWith(QDir::separator()) ? text : text + QDir::separator();
        if (info.exists())
            return text;
    }
    *byWord = true;
    return firstWord(text, quoted);
}

void checkText(Fixture &f, const QString &text)
{
    QList<bool> quoted;
    bool byWord = false;
    const QString expected = expectedName(text, &quoted, &byWord);
    const QString name = FilenameEdit::fileNameOf(text);
    FUZZ_CHECK(name == expected);
    if (byWord) {
        FUZZ_CHECK(!name.contains(u'"'));
        for (qsizetype i = 0; i < name.size(); ++i)
            FUZZ_CHECK(name.at(i).unicode() > 32 || quoted.at(i));
    }
    if (std::all_of(text.begin(), text.end(), isBlank) && !QFileInfo(text).exists())
        FUZZ_CHECK(name.isEmpty());

    f.edit->setText(text);
    FUZZ_CHECK(f.edit->FileName() == FilenameEdit::fileNameOf(f.edit->text()));

    const bool quotes = text.contains(u' ') && !text.startsWith(u'"');
    FUZZ_CHECK(FilenameEdit::quoted(text) == (quotes ? u'"' + text + u'"' : text));

    // A name put into the field comes back whole, unless its quoted form
    // names something that exists. Names with a quote, or with a control
    // character but no blank (left unquoted), cannot.
    const bool quotable = !text.contains(u'"')
                       && (text.contains(u' ')
                           || std::none_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 32; }));
    if (quotable && text.size() < 30000) {
        f.edit->setFileName(text);
        const QString inField = f.edit->text();
        FUZZ_CHECK(inField == FilenameEdit::quoted(text));
        const QFileInfo info(inField);
        if (inField.isEmpty() || (!info.isDir() && !info.exists()))
            FUZZ_CHECK(f.edit->FileName() == text);
        else
            FUZZ_CHECK(f.edit->FileName() == expectedName(inField, &quoted, &byWord));
    }

    if (FilenameEdit::isUsableFileName(name))
        FUZZ_CHECK(!name.isEmpty() && !name.contains(u'"'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fixture fixture;
    if (size == 0) {
        checkText(fixture, QString());
        return 0;
    }

    QString text = fuzzText(data, size, [](const char *b, qsizetype n) { return QString::fromUtf8(b, n); });
    if (data[0] & 2)
        text.prepend(fixture.dir.path() + u'/');
    checkText(fixture, text);
    return 0;
}
