#pragma once

#include <QDateTime>
#include <QMainWindow>

#include <functional>
#include <memory>

class QLabel;
class QTimer;

namespace Ui {
class TMainForm;
}

// The monitor window: the four sign groups, the CSV file field, the message
// list, the status bar and the one-second clock with its shift detection.
class TMainForm : public QMainWindow
{
    Q_OBJECT

public:
    explicit TMainForm(QWidget *parent = nullptr);
    ~TMainForm() override;

    // Display. Controls are found through their "tag" properties only.
    void UpdateScoreboards();
    void UpdateControls();
    void DoErrorLog(bool IsError, const QString &e);
    void SetStatus(const QString &s);
    QString statusPanelText(int panel) const;

    // Connection.
    void btnConnectClick();
    void btnDisconnectClick();
    void DoConnect();
    void DoDisconnect();
    // Whether a request to close the window may go ahead.
    bool FormCloseQuery();

    // Shift clock, reset events and the shift log.
    void Timer1Timer();
    void StartShiftEvent(int b, int t);
    void Button1Click(QObject *Sender); // the four "Reset Now" buttons
    void Button2Click(QObject *Sender); // the four "Configure..." buttons
    void LogIt(int i);

    // Where the clock and the log read local time; tests set a fixed one.
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void FormCreate();
    // The close countdown; true when the tick ends there.
    bool countdownStep();
    void wireButtons();
    void setUpStatusBar();
    void centreOnDesktop();
    void RestoreFormState();
    void SaveFormState();

    std::unique_ptr<Ui::TMainForm> ui;
    QTimer *Timer1;
    QLabel *m_statusPanels[2];
    Clock m_clock;
    bool m_stateRestored = false;
    bool m_stateSaved = false;
};

extern TMainForm *MainForm;

// A long time format without its time-zone field: regional settings show
// no zone, Qt's long format adds one.
QString timeFormatWithoutZone(const QString &format);
