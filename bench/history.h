#pragma once

// The shift history: a long shift log read whole by the first
// ShiftHistory::refresh(), its time and the memory that the records add.
// The chart drawn from the records is measured in drawChart(), so that the
// window's whole cost of opening a log is in one figure.

#include "model/shiftline.h"

#include <QList>
#include <QLocale>
#include <QString>

#include <optional>
#include <vector>

struct HistoryRun
{
    QString locale;
    QString error;
    qsizetype bytes = 0;
    int records = 0;
    int unread = 0;
    QList<double> refreshMs; // the first refresh of a fresh history, one per round
    QList<double> chartMs;   // drawChart() after it; empty while it draws nothing
    // Of the first round: resident memory added with the records kept, and
    // the peak above the start while reading (-1: not known).
    double addedMB = -1;
    double peakAddedMB = -1;
};

// The history window over a long log, as a user opens it with "All".
struct HistoryWindowRun
{
    QString error;
    qsizetype bytes = 0;
    int lines = 0;
    size_t shown = 0;
    double firstShownMs = 0;   // from setLogFile() to the records shown
    double longestStallMs = 0; // of the window's thread meanwhile
    double addedMB = -1;       // VmRSS with the window shown, over the start
    double peakAddedMB = -1;   // VmHWM over the start
    double idleCpuMs = 0;      // over IdleMs shown on the log unchanged
    // The same log with CR line ends alone: its CPU over IdleMs once read,
    // and the unread lines it shows then.
    double crOnlyCpuMs = 0;
    double crOnlyAddedMB = -1;
    QString crOnlyUnread; // the window's count of them
};
constexpr int IdleMs = 4000;

// Writes a log of about that many bytes in the system locale's formats and
// opens the window over it with "All".
HistoryWindowRun runHistoryWindow(qint64 bytes);

// Writes a log of that many lines as the program writes them, in the given
// locale's formats and the system's encoding, into a temporary folder, and
// reads it in rounds, each with a new ShiftHistory.
HistoryRun runHistory(const QLocale &locale, int lines, int rounds);

// The chart the history window draws from the records, in milliseconds;
// none while there is no chart to draw.
std::optional<double> drawChart(const std::vector<ShiftRecord> &records);
