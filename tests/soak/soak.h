#pragma once

// The soak run itself. One Xvfb and the eight devices live for the whole
// run. The program runs in cycles: each gets a fresh config5.sbc with a
// shift start in each of the next twelve minutes (sign 1, 2, 3, 4, 1, ...),
// is connected in a few sessions with a Disconnect/Connect between them,
// with "Reset Now" clicks and a rotating mix of faults and dropped
// connections at the devices, and is closed at the end. What the soak did
// goes into a journal; the rules check the shift log and the devices'
// record against it at the end.

#include "devicefloor.h"
#include "faults.h"
#include "program.h"
#include "rules.h"
#include "xsession.h"

#include <QProcess>
#include <QTemporaryDir>

#include <random>

struct SoakOptions
{
    int minutes = 10;
    int cycleMinutes = 5;
    quint32 seed = 0;
    bool keep = false;
    bool sanitized = false;
};

class Soak
{
public:
    explicit Soak(const SoakOptions &options);
    ~Soak();

    // The exit status: 0 when every check held, 1 when one failed.
    int run();
    // Ends what the soak started, keeps the record and exits.
    [[noreturn]] void abort(int status);

private:
    // Per run of the program, for the summary; -1 where nothing was seen.
    struct RunFigures
    {
        qint64 memIdle = -1;
        qint64 memStart = -1;
        qint64 memMax = -1;
        qint64 memEnd = -1;
        int idleThreads = 0;
        int maxThreads = 0;
        QString exitStatus;
    };

    bool startXvfb();
    void stopAll();
    QProcessEnvironment programEnvironment();

    bool cycle(int c, int minutes);
    bool session(int c, int s, qint64 end);
    bool connect(int c, int s);
    void disconnect(int c, int s, bool full);
    void closeWindow(int c);

    bool grab();
    void watchClock();
    bool watchProcess();
    void watchBoxes();
    // Waits, watching the clock, the process and error boxes.
    void pause(int seconds);

    int report();
    void fail(const QString &text);
    void say(const QString &text) const;
    void jot(const QString &text);
    int rand(int lo, int hi);

    SoakOptions m_options;
    QTemporaryDir m_work;
    QProcess m_xvfb;
    QString m_display;
    XSession m_x;
    DeviceFloor m_floor;
    Program m_program;
    QProcessEnvironment m_environment;
    std::mt19937 m_random;
    FaultRotation m_faults;
    QFile m_journalFile;
    Journal m_journal;
    QStringList m_fails;

    // The run of the program now.
    int m_cycle = 0;
    XSession::WindowId m_window = 0;
    QSize m_size;
    qint64 m_warmMs = 0;
    qint64 m_warmUntil = 0;
    QList<XSession::WindowId> m_boxesSeen;
    bool m_deathSeen = false;
    bool m_grabFailed = false;

    // The window: pixel digests of the clock panel (the right part of the
    // status bar) and of "Connect", which is disabled exactly while the
    // monitor is connected.
    QByteArray m_clockHash;
    QByteArray m_connectHash;
    QByteArray m_connectedHash;
    ClockWatch m_clock;

    // For the summary.
    QList<RunFigures> m_runs;
    int m_sessions = 0;
    int m_disconnects = 0;
    qint64 m_stopLongest = 0;
    qint64 m_poolLongest = 0;
};
