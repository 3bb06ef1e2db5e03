#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

// A file-name field with a browse button at its right end, each a tab stop
// of its own. It accepts files dropped from the desktop and suggests paths
// while the user types.
class FilenameEdit : public QWidget
{
    Q_OBJECT

public:
    explicit FilenameEdit(QWidget *parent = nullptr);

    // The name the field's text stands for: the text itself when it names an
    // existing file, a folder's path with a trailing separator, otherwise the
    // first word of the text (double quotes group and are dropped).
    QString FileName() const;
    static QString fileNameOf(const QString &text);

    // Puts a name into the field, in double quotes when it holds a blank, so
    // that FileName() gives it back whole.
    void setFileName(const QString &name);
    static QString quoted(const QString &name);

    // Not empty and free of the characters no file name may hold.
    static bool isUsableFileName(const QString &name);

    QString text() const;
    void setText(const QString &text);
    QLineEdit *lineEdit() const { return m_edit; }
    QToolButton *browseButton() const { return m_button; }
    // What a screen reader calls the field ("CSV file"), and the button
    // "Browse for the CSV file".
    void setFieldName(const QString &name);

public slots:
    void browse();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *m_edit;
    QToolButton *m_button;
    QString m_lastDirectory; // of the last confirmed browse
};
