#include "ui/main_u.h"
#include "ui_main_u.h"

#include "app/application.h"
#include "link/signlink.h"
#include "model/globs_u.h"
#include "ui/configdialog_u.h"

#include <QCloseEvent>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QScopeGuard>
#include <QScreen>
#include <QSessionManager>
#include <QSettings>
#include <QStringEncoder>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <utility>

#ifdef Q_OS_WIN
#include <QDir>
#include <qt_windows.h>
#endif

TMainForm *MainForm = nullptr;

namespace {

constexpr int ElapsedTag = 11;
constexpr int UpTimeTag = 12;

// Ticks from a close request while connected to the window's close.
constexpr int CloseTicks = 4;
// Status texts are kept as short strings of this length.
constexpr int StatusLength = 30;

bool isSign(int b)
{
    return b >= 0 && b < int(Signs.size());
}

int tagOf(const QObject *control)
{
    return control->property("tag").toInt();
}

// The sign of a control inside a sign group: the tag of its group box.
int signIndexOf(const QObject *control)
{
    Q_ASSERT(control && control->parent());
    return tagOf(control->parent());
}

// ---------------------------------------------------------------- settings

const QString SettingsGroup = QStringLiteral("MainForm");
const QString FileNameValue = QStringLiteral("JvFilenameEdit1_FileName");

// The placement flag for a minimised window that restores maximised.
constexpr int RestoreToMaximized = 2;

// The window's values live in HKEY_CURRENT_USER\Software\Pilvo\MainForm,
// or in Pilvo.conf under [MainForm] elsewhere.
std::unique_ptr<QSettings> openSettings()
{
#ifdef Q_OS_WIN
    // Named by organisation alone, Qt would file them under
    // Software\Pilvo\OrganizationDefaults.
    auto settings = std::make_unique<QSettings>(
            QStringLiteral("HKEY_CURRENT_USER\\Software\\Pilvo"), QSettings::NativeFormat);
#else
    auto settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                QStringLiteral("Pilvo"));
#endif
    settings->beginGroup(SettingsGroup);
    return settings;
}

QString settingsKey(const QSettings &settings)
{
#ifdef Q_OS_WIN
    return settings.fileName() + u'\\' + SettingsGroup;
#else
    return settings.fileName() + QStringLiteral(" [") + SettingsGroup + u']';
#endif
}

QScreen *desktop()
{
    return QGuiApplication::primaryScreen();
}

int screenDpi()
{
    return qRound(desktop()->logicalDotsPerInch());
}

// Placements are kept per screen resolution as well.
QString resolutionSuffix()
{
    const QSize size = desktop()->size();
    return QString::asprintf("(%dx%d)", size.width(), size.height());
}

// "left,top,right,bottom", right and bottom exclusive; an invalid text gives
// an empty rectangle.
QString rectText(const QRect &r)
{
    return QString::asprintf("%d,%d,%d,%d", r.left(), r.top(), r.left() + r.width(),
                             r.top() + r.height());
}

QRect rectFromText(const QString &text)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 4)
        return {};
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].trimmed().toInt(&ok);
        if (!ok)
            return {};
    }
    return QRect(v[0], v[1], v[2] - v[0], v[3] - v[1]);
}

// ---------------------------------------------------------------- shift log

QByteArray encodedLine(const QString &line)
{
#ifdef Q_OS_WIN
    return toAnsi(line);
#else
    QStringEncoder encoder(QStringConverter::System);
    return encoder.encode(line);
#endif
}

// The log opened for appending, created when missing; closed on every way
// out so that the next event can open it again.
#ifdef Q_OS_WIN
class LogFile
{
public:
    explicit LogFile(const QString &name)
    {
        // Others may read the log while a line goes in, none may write it.
        SetLastError(0);
        m_handle = CreateFileW(reinterpret_cast<const wchar_t *>(
                                   QDir::toNativeSeparators(name).utf16()),
                               FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_handle == INVALID_HANDLE_VALUE)
            EInOutError::raiseLast();
    }
    ~LogFile()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    void write(const QByteArray &bytes)
    {
        DWORD written = 0;
        SetLastError(0);
        if (!WriteFile(m_handle, bytes.constData(), DWORD(bytes.size()), &written, nullptr))
            EInOutError::raiseLast();
        if (written != DWORD(bytes.size()))
            throw EInOutError(IoDiskFull);
    }
    void close()
    {
        const HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        SetLastError(0);
        if (!CloseHandle(handle))
            EInOutError::raiseLast();
    }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};
#else
class LogFile
{
public:
    explicit LogFile(const QString &name) : m_file(name)
    {
        EInOutError::clearLastError();
        // Unbuffered, so that a failing write reports its own error.
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            EInOutError::raiseLast();
    }

    void write(const QByteArray &bytes)
    {
        EInOutError::clearLastError();
        const qint64 n = m_file.write(bytes);
        if (n == bytes.size())
            return;
        if (n >= 0 || errno == 0)
            throw EInOutError(IoDiskFull);
        EInOutError::raiseLast();
    }
    void close()
    {
        EInOutError::clearLastError();
        m_file.close();
        if (m_file.error() != QFileDevice::NoError)
            EInOutError::raiseLast();
    }

private:
    QFile m_file;
};
#endif

} // namespace

QString timeFormatWithoutZone(const QString &format)
{
    QString out;
    bool inQuotes = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'')
            inQuotes = !inQuotes;
        if (inQuotes || c != u't') {
            out.append(c);
            continue;
        }
        // A run of "t" is the zone; it goes with its brackets and the blanks
        // that part it from the rest.
        qsizetype end = i;
        while (end < format.size() && format.at(end) == u't')
            ++end;
        if (!out.isEmpty() && end < format.size()) {
            const QChar open = out.back();
            const QChar close = format.at(end);
            if ((open == u'(' && close == u')') || (open == u'[' && close == u']')) {
                out.chop(1);
                ++end;
            }
        }
        while (!out.isEmpty() && out.back().isSpace())
            out.chop(1);
        if (out.isEmpty()) {
            while (end < format.size() && format.at(end).isSpace())
                ++end;
        }
        i = end - 1;
    }
    return out;
}

// ---------------------------------------------------------------- window

TMainForm::TMainForm(QWidget *parent)
    : QMainWindow(parent),
      ui(std::make_unique<Ui::TMainForm>()),
      Timer1(new QTimer(this)),
      m_clock([] { return QDateTime::currentDateTime(); }),
      m_workerFactory(&TConThread::CreateCon)
{
    ui->setupUi(this);
    // Labels grow to their text, as the design font's labels size
    // themselves, so that a substitute font does not clip them.
    for (QLabel *label : ui->centralwidget->findChildren<QLabel *>())
        label->resize(label->size().expandedTo(label->sizeHint()));
    setUpStatusBar();
    wireButtons();

    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { PilvoApplication::guard([this] { Timer1Timer(); }); });
    Timer1->start();

#ifndef QT_NO_SESSIONMANAGER
    // Log-off and shutdown ask the close query too; while connected it
    // refuses and the window closes itself when the countdown has run.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &manager) {
        PilvoApplication::guard([&] {
            if (!FormCloseQuery())
                manager.cancel();
        });
    });
#endif

    // An error in the creation handler is reported before the window shows;
    // the window still appears and the rest of the handler is skipped.
    try {
        FormCreate();
    } catch (...) {
        PilvoApplication::reportCurrentException();
    }
}

TMainForm::~TMainForm()
{
    // First of all: no worker may reach this window any more.
    m_gate->close();
    if (m_stateSaved)
        return;
    try {
        SaveFormState();
    } catch (...) {
        PilvoApplication::reportCurrentException();
    }
}

void TMainForm::setUpStatusBar()
{
    for (int i = 0; i < 2; ++i) {
        m_statusPanels[i] = new QLabel(ui->SBMain);
        m_statusPanels[i]->setObjectName(QStringLiteral("SBMainPanel%1").arg(i));
    }
    m_statusPanels[0]->setFixedWidth(300);
    // A long text must not widen the window.
    m_statusPanels[1]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ui->SBMain->addWidget(m_statusPanels[0]);
    ui->SBMain->addWidget(m_statusPanels[1], 1);
    // The status bar keeps the system's font, not the window's.
    ui->SBMain->setFont(QApplication::font(ui->SBMain));
}

void TMainForm::wireButtons()
{
    for (QPushButton *button : {ui->Button1, ui->Button3, ui->Button5, ui->Button7})
        connect(button, &QPushButton::clicked, this, [this, button] {
            PilvoApplication::guard([&] { Button1Click(button); });
        });
    for (QPushButton *button : {ui->Button2, ui->Button4, ui->Button6, ui->Button8})
        connect(button, &QPushButton::clicked, this, [this, button] {
            PilvoApplication::guard([&] { Button2Click(button); });
        });
    connect(ui->btnConnect, &QPushButton::clicked, this,
            [this] { PilvoApplication::guard([this] { btnConnectClick(); }); });
    connect(ui->btnDisconnect, &QPushButton::clicked, this,
            [this] { PilvoApplication::guard([this] { btnDisconnectClick(); }); });
}

void TMainForm::FormCreate()
{
    LoadConfig();
    UpdateScoreboards();
    UpdateControls();
}

void TMainForm::UpdateScoreboards()
{
    for (QObject *child : ui->centralwidget->children()) {
        const auto *box = qobject_cast<QGroupBox *>(child);
        if (!box)
            continue;
        const TSBObject *sign = Signs[tagOf(box)];
        for (QObject *control : box->children()) {
            const int tag = tagOf(control);
            if (tag != ElapsedTag && tag != UpTimeTag)
                continue;
            auto *field = qobject_cast<QLineEdit *>(control);
            if (!field)
                continue;
            const QString text = SecondsToHHMMSS(sign->D[tag - ElapsedTag].Seconds);
            // Rewriting an unchanged field would drop the user's selection.
            if (field->text() != text)
                field->setText(text);
        }
    }
}

void TMainForm::UpdateStatusLines()
{
    for (QObject *child : ui->centralwidget->children()) {
        const auto *box = qobject_cast<QGroupBox *>(child);
        if (!box)
            continue;
        const TSBData &d = Signs[tagOf(box)]->D[0];
        QStringList parts;
        for (const QString &part : {d.Status1, d.Status2}) {
            if (!part.isEmpty())
                parts << part;
        }
        const QString text = parts.join(u' ');
        for (QLabel *label : box->findChildren<QLabel *>(Qt::FindDirectChildrenOnly)) {
            if (!label->objectName().startsWith(QStringLiteral("lblStatus")) || label->text() == text)
                continue;
            label->setText(text);
            // The line may be cut at its right end.
            label->setToolTip(text);
        }
    }
}

void TMainForm::UpdateControls()
{
    ui->btnConnect->setEnabled(!Connected);
    ui->btnDisconnect->setEnabled(Connected);
    for (QObject *child : ui->centralwidget->children()) {
        const auto *box = qobject_cast<QGroupBox *>(child);
        if (!box)
            continue;
        for (QObject *control : box->children()) {
            auto *button = qobject_cast<QPushButton *>(control);
            if (!button)
                continue;
            const bool isReset = button->text().startsWith(QStringLiteral("Reset"));
            button->setEnabled(isReset ? Connected : !Connected);
        }
    }
}

void TMainForm::DoErrorLog(bool IsError, const QString &e)
{
    Q_UNUSED(IsError) // failures and notes are shown alike
    ui->ListBox1->addItem(e);
    SetStatus(QStringLiteral("Last Status:") + e);
}

void TMainForm::SetStatus(const QString &s)
{
    m_statusPanels[0]->setText(s);
}

QString TMainForm::statusPanelText(int panel) const
{
    return panel == 0 || panel == 1 ? m_statusPanels[panel]->text() : QString();
}

// ---------------------------------------------------------------- connection

void TMainForm::btnConnectClick()
{
    DoConnect();
}

void TMainForm::btnDisconnectClick()
{
    DoDisconnect();
}

void TMainForm::setWorkerFactory(WorkerFactory factory)
{
    m_workerFactory = std::move(factory);
}

void TMainForm::DoConnect()
{
    // A slot whose old worker has not been reported finished is skipped. A
    // worker that cannot be made ends the handler here; those started so
    // far keep running.
    for (int s = 0; s < SlotCount; ++s) {
        const QString address = Signs[s / 2]->C.address(s % 2);
        if (SlotActive[s] || address.isEmpty())
            continue;
        SlotThreads[s] = m_workerFactory(s / 2, s % 2, address, m_gate);
        SlotActive[s] = true;
    }
    DoErrorLog(false, QStringLiteral("Connecting to Scoreboards"));
    Connected = true;
    UpdateControls();
}

void TMainForm::DoDisconnect()
{
    Connected = false;
    // Only asks; each slot is released by its worker's finish notice. A
    // worker that has already deleted itself is null here, and one that has
    // finished but not yet gone takes the request as a no-op.
    for (int s = 0; s < SlotCount; ++s) {
        if (SlotActive[s] && SlotThreads[s])
            SlotThreads[s]->requestInterruption();
    }
    DoErrorLog(false, QStringLiteral("Disconnected."));
    UpdateControls();
}

void TMainForm::ThreadDone(int slot)
{
    // Dispatched by the gate from the event loop: report here.
    PilvoApplication::guard([&] {
        if (slot >= 0 && slot < SlotCount) {
            SlotActive[slot] = false;
            SlotThreads[slot] = nullptr;
        }
        const bool anyActive = std::find(SlotActive.begin(), SlotActive.end(), true) != SlotActive.end();
        if (!anyActive && Connected)
            DoDisconnect();
    });
}

bool TMainForm::RequestTimer(int b, int s2)
{
    if (!isSign(b) || s2 < 0 || s2 > 1)
        return false;
    return std::exchange(Signs[b]->D[s2].ResetPending, false);
}

void TMainForm::giveBackReset(int b, int s2)
{
    if (isSign(b) && s2 >= 0 && s2 <= 1)
        Signs[b]->D[s2].ResetPending = true;
}

void TMainForm::ReplyReceived(int b, const QString &r)
{
    if (!isSign(b))
        return;
    const SignLink::DecodedReport report = SignLink::DecodeReplyReport(r);
    if (report.storable())
        Signs[b]->D[report.channel].Seconds = report.seconds;
}

void TMainForm::SetSBStatus(int b, int l, const QString &s)
{
    if (!isSign(b))
        return;
    // Both channels of a sign write the same two texts; the last one wins.
    TSBData &d = Signs[b]->D[0];
    (l == 1 ? d.Status1 : d.Status2) = cutTo(s, StatusLength);
}

bool TMainForm::FormCloseQuery()
{
    if (CloseCountdown > 0)
        return false;
    if (Connected) {
        // The workers get the countdown's ticks to finish.
        DoDisconnect();
        CloseCountdown = CloseTicks;
        return false;
    }
    return true;
}

bool TMainForm::countdownStep()
{
    if (CloseCountdown <= 0)
        return false;
    if (--CloseCountdown == 0)
        close(); // asks FormCloseQuery again, which may start over
    return true;
}

// ---------------------------------------------------------------- shift clock

void TMainForm::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void TMainForm::Timer1Timer()
{
    if (countdownStep())
        return;
    UpdateScoreboards();
    UpdateStatusLines();

    // One reading serves the clock text and the detection alike.
    const QTime now = m_clock().time();
    const int h = now.hour();
    const int m = now.minute();
    m_statusPanels[1]->setText(QString::asprintf("%d:%2.2d:%2.2d", h, m, now.second()));

    if (!Connected)
        return;

    // No second tick may start while the signs are examined, and the clock
    // runs on even when an event fails.
    Timer1->stop();
    const auto restart = qScopeGuard([this] { Timer1->start(); });

    const int hm = h * 60 + m;
    for (int i = 0; i < int(Signs.size()); ++i) {
        TSBData &d = Signs[i]->D[0];
        if (!d.ShiftLatched) {
            if (Signs[i]->GetStartShift(hm))
                StartShiftEvent(i, hm);
            d.LastMinute = m;
        } else if (d.LastMinute != m) {
            // Released; the start times are compared again from the next tick.
            d.ShiftLatched = false;
        }
    }
}

void TMainForm::StartShiftEvent(int b, int t)
{
    Q_UNUSED(t)
    DoErrorLog(false, QStringLiteral("Reset Event for SB#") + QString::number(b));
    Signs[b]->D[0].ShiftLatched = true;
    // The line records the times from before the reset; when it cannot be
    // written no reset is requested.
    LogIt(b);
    Signs[b]->ResetTimer();
}

void TMainForm::Button1Click(QObject *Sender)
{
    StartShiftEvent(signIndexOf(Sender), 0);
}

void TMainForm::Button2Click(QObject *Sender)
{
    ConfigDialog->AskConfig(signIndexOf(Sender));
    // Written however the dialog ended.
    SaveConfig();
}

// ---------------------------------------------------------------- shift log

void TMainForm::LogIt(int i)
{
    const QString name = ui->JvFilenameEdit1->FileName();
    // An empty name would mean standard output, which this windowed
    // program does not have.
    if (name.isEmpty())
        throw EInOutError(IoNoStandardOutput);

    LogFile file(name);
    const QDateTime now = m_clock();
    const QLocale locale = QLocale::system();
    const TSBObject *sign = Signs[i];
    const QString line = QString::number(i + 1) + u','
        + locale.toString(now.date(), locale.dateFormat(QLocale::ShortFormat)) + u','
        + locale.toString(now.time(), timeFormatWithoutZone(locale.timeFormat(QLocale::LongFormat)))
        + QStringLiteral(",\"") + SecondsToHHMMSS(sign->D[0].Seconds) + QStringLiteral("\",\"")
        + SecondsToHHMMSS(sign->D[1].Seconds) + QStringLiteral("\"\r\n");
    file.write(encodedLine(line));
    file.close();
}

// ---------------------------------------------------------------- events

void TMainForm::keyPressEvent(QKeyEvent *event)
{
    // Qt gives default buttons to dialogs only. As there, Enter that no
    // control took goes to a focused push button, otherwise to btnConnect.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool plain = !event->modifiers()
        || (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    if (enter && plain) {
        auto *focused = qobject_cast<QPushButton *>(focusWidget());
        QPushButton *button = focused ? focused : ui->btnConnect;
        if (button->isVisible() && button->isEnabled()) {
            button->click();
            event->accept();
            return;
        }
    }
    QMainWindow::keyPressEvent(event);
}

void TMainForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_stateRestored)
        return;
    m_stateRestored = true;
    centreOnDesktop();
    try {
        RestoreFormState();
    } catch (...) {
        PilvoApplication::reportCurrentException();
    }
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // A query that fails keeps the window open.
    bool canClose = false;
    PilvoApplication::guard([&] { canClose = FormCloseQuery(); });
    if (!canClose) {
        event->ignore();
        return;
    }
    // Saved once here; a failure is reported and the window closes anyway.
    m_stateSaved = true;
    try {
        SaveFormState();
    } catch (...) {
        PilvoApplication::reportCurrentException();
    }
    event->accept();
}

// ---------------------------------------------------------------- window state

void TMainForm::centreOnDesktop()
{
    QRect r(QPoint(), size());
    r.moveCenter(desktop()->availableGeometry().center());
    setGeometry(r);
}

void TMainForm::RestoreFormState()
{
    const std::unique_ptr<QSettings> opened = openSettings();
    QSettings &settings = *opened;
    const QString suffix = resolutionSuffix();
    const auto positionText = [&](const QString &name) {
        const QVariant perScreen = settings.value(name + suffix);
        return perScreen.isValid() ? perScreen : settings.value(name);
    };
    const int flags = settings.value(QStringLiteral("Flags")).toInt();
    const QVariant minMaxPos = positionText(QStringLiteral("MinMaxPos"));
    const QVariant normPos = positionText(QStringLiteral("NormPos"));
    const QVariant dpi = settings.value(QStringLiteral("PixelsPerInch"));
    const int showCmd = settings.value(QStringLiteral("ShowCmd")).toInt();
    const QVariant fileName = settings.value(FileNameValue);
    if (settings.status() != QSettings::NoError)
        throw Exception(QStringLiteral("Unable to open key '%1'").arg(settingsKey(settings)));

    // A placement made at another screen density keeps the design size,
    // centred.
    const QRect normal = rectFromText(normPos.toString());
    const bool found = minMaxPos.isValid() || normPos.isValid();
    const bool sameDpi = !dpi.isValid() || dpi.toInt() == screenDpi();
    if (found && sameDpi && normal.width() > 0)
        setGeometry(normal);

    Qt::WindowStates state = Qt::WindowNoState;
    if (showCmd == 3) {
        state = Qt::WindowMaximized;
    } else if (showCmd == 2 || showCmd == 6 || showCmd == 7) {
        state = Qt::WindowMinimized;
        if (flags & RestoreToMaximized)
            state |= Qt::WindowMaximized;
    }
    if (state != Qt::WindowNoState)
        setWindowState(state);

    // A stored name the field could not use is dropped silently.
    if (fileName.isValid()) {
        const QString text = fileName.toString();
        if (FilenameEdit::isUsableFileName(FilenameEdit::fileNameOf(text)))
            ui->JvFilenameEdit1->setFileName(text);
    }
}

void TMainForm::SaveFormState()
{
    const std::unique_ptr<QSettings> opened = openSettings();
    QSettings &settings = *opened;

    const Qt::WindowStates state = windowState();
    const bool minimized = state.testFlag(Qt::WindowMinimized);
    const bool maximized = state.testFlag(Qt::WindowMaximized);
    // Qt places minimised and maximised windows itself: those positions
    // stay "not set".
    const QString minMaxPos = QStringLiteral("-1,-1,-1,-1");
    const QString normPos = rectText(normalGeometry());
    const QString suffix = resolutionSuffix();

    settings.setValue(QStringLiteral("FormVersion"), 0);
    settings.setValue(QStringLiteral("ShowCmd"), minimized ? 2 : maximized ? 3 : 1);
    settings.setValue(QStringLiteral("Flags"), minimized && maximized ? RestoreToMaximized : 0);
    settings.setValue(QStringLiteral("PixelsPerInch"), screenDpi());
    settings.setValue(QStringLiteral("MinMaxPos") + suffix, minMaxPos);
    settings.setValue(QStringLiteral("NormPos") + suffix, normPos);
    settings.setValue(QStringLiteral("MinMaxPos"), minMaxPos);
    settings.setValue(QStringLiteral("NormPos"), normPos);
    settings.setValue(FileNameValue, ui->JvFilenameEdit1->FileName());
    settings.endGroup();

    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw Exception(QStringLiteral("Unable to create key '%1'").arg(settingsKey(settings)));
}
