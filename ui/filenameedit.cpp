/*
 * Turns the free text of a line edit into one file name and back. fileNameOf() reads the text and
 * quoted() writes it, so that a name with spaces, picked in the dialog or dropped from the
 * desktop, passes through setFileName() and comes back whole from FileName(). The event filter
 * takes file drops before the edit can insert them as text. browse() starts from the name now in
 * the field, and from the folder of the last confirmed choice when that name is unusable.
 */
#include "ui/filenameedit.h"

#include <QCompleter>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QStyle>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

namespace {

// The first local file among the dragged URLs, or an empty text.
QString droppedFile(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return {};
    // The first local file wins and further ones are ignored. A drag of web links alone gives an
    // empty text, which the event filter takes as a drag that is not its own.
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile())
            return QDir::toNativeSeparators(url.toLocalFile());
    }
    return {};
}

} // namespace

void FilenameEdit::setFieldName(const QString &name)
{
    m_edit->setAccessibleName(name);
    m_button->setAccessibleName(QStringLiteral("Browse for the ") + name);
}

FilenameEdit::FilenameEdit(QWidget *parent)
    : QWidget(parent), m_edit(new QLineEdit(this)), m_button(new QToolButton(this))
{
    m_edit->setObjectName(QStringLiteral("edit"));
    // A line edit accepts drops itself and would insert the file's URL as text, so eventFilter()
    // has to see the drag events first.
    m_edit->installEventFilter(this);

    auto *completer = new QCompleter(this);
    auto *model = new QFileSystemModel(completer);
    // The model loads nothing until a root path has been set, and the completer would have nothing
    // to suggest.
    model->setRootPath(QString());
    completer->setModel(model);
    m_edit->setCompleter(completer);

    m_button->setObjectName(QStringLiteral("browseButton"));
    m_button->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    m_button->setText(QStringLiteral("..."));
    m_button->setToolTip(tr("Browse"));
    // Reached by Tab after the field, and pressed by Space.
    m_button->setFocusPolicy(Qt::TabFocus);
    connect(m_button, &QToolButton::clicked, this, &FilenameEdit::browse);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_edit);
    layout->addWidget(m_button);

    setFocusProxy(m_edit);
    setFocusPolicy(m_edit->focusPolicy());
}

QString FilenameEdit::FileName() const
{
    return fileNameOf(m_edit->text());
}

// The whole text is tried against the disk before it is cut into words, so an existing path with
// blanks needs no quotes. While C:\my logs\a.csv exists, it is returned whole; when it does not,
// the same text gives C:\my. The result can therefore change between two calls with the same text.
QString FilenameEdit::fileNameOf(const QString &text)
{
    if (!text.isEmpty()) {
        const QFileInfo info(text);
        if (info.isDir()) {
            return text.endsWith(QDir::separator()) ? text : text + QDir::separator();
        }
        if (info.exists())
            return text;
    }

    // The first word: leading blanks and control characters skipped, a
    // quoted stretch kept with its blanks, the quotes themselves dropped.
    const auto isBlank = [](QChar c) { return c.unicode() >= 1 && c.unicode() <= 32; };
    qsizetype i = 0;
    while (i < text.size() && isBlank(text.at(i)))
        ++i;
    QString word;
    bool inQuotes = false;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'"') {
            // A quote may open or close anywhere in the word: a" b"c gives a bc. One that is not
            // closed runs to the end of the text.
            inQuotes = !inQuotes;
            continue;
        }
        // The test takes in the null character, which isBlank leaves out, so a text that begins
        // with one gives an empty name.
        if (!inQuotes && c.unicode() <= 32)
            break;
        word.append(c);
    }
    return word;
}

void FilenameEdit::setFileName(const QString &name)
{
    m_edit->setText(quoted(name));
}

QString FilenameEdit::quoted(const QString &name)
{
    // A name that begins with a quote counts as quoted already; a second pair would cancel the
    // first when fileNameOf() toggles on each quote.
    if (name.contains(u' ') && !name.startsWith(u'"'))
        return u'"' + name + u'"';
    return name;
}

// Judges the characters alone, not whether the file or its folder exists. On Windows "/" is
// refused while the backslash and colon pass, which is why dropped and chosen paths are turned to
// native separators before they enter the field.
bool FilenameEdit::isUsableFileName(const QString &name)
{
    if (name.isEmpty())
        return false;
#ifdef Q_OS_WIN
    // Windows takes no control characters in a name either.
    static const QString forbidden = QStringLiteral("/<>\"?*|");
    return std::none_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 32 || forbidden.contains(c); });
#else
    // "/" separates folders here, so only the others and control
    // characters make a name unusable.
    static const QString forbidden = QStringLiteral("<>\"?*|");
    return std::none_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 32 || forbidden.contains(c); });
#endif
}

QString FilenameEdit::text() const
{
    return m_edit->text();
}

void FilenameEdit::setText(const QString &text)
{
    m_edit->setText(text);
}

void FilenameEdit::browse()
{
    QFileDialog dialog(this, tr("Browse"));
    dialog.setNameFilter(tr("CSV Files (*.csv)"));
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    // The log may be a file that does not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);

    const QString current = FileName();
    if (isUsableFileName(current)) {
        // FileName() ends an existing folder with a separator, so absolutePath() is that folder
        // itself and fileName() is empty. Without the separator the dialog would start one level
        // up.
        const QFileInfo info(current);
        if (info.absoluteDir().exists())
            dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.fileName());
    } else if (!m_lastDirectory.isEmpty()) {
        dialog.setDirectory(m_lastDirectory);
    }

    // Cancelling leaves both the field and the remembered folder as they were.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString chosen = dialog.selectedFiles().constFirst();
    m_lastDirectory = QFileInfo(chosen).absolutePath();
    setFileName(QDir::toNativeSeparators(chosen));
}

bool FilenameEdit::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
            auto *drag = static_cast<QDragMoveEvent *>(event);
            if (!droppedFile(drag->mimeData()).isEmpty()) {
                drag->acceptProposedAction();
                return true;
            }
            // A drag without a local file goes on to the edit, so plain text can still be dropped
            // into it.
            break;
        }
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            const QString file = droppedFile(drop->mimeData());
            if (!file.isEmpty()) {
                setFileName(file);
                drop->acceptProposedAction();
                return true;
            }
            break;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
