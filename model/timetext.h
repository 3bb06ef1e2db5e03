#pragma once

// The texts of numbers and times as the forms and the log show them:
// a loose integer, "HH:MM" start times, "HH:MM:SS" counters; and the cut of
// a text to the length of the field that holds it.

#include <QString>

// Leading blanks, an optional "-" and the digits that follow; anything
// else ends the number, none gives 0.
qint32 strToIntLoose(const QString &s);
// A start time "HH:MM": the hours and the minutes, each pair read loosely,
// come to no more than 1440 minutes (24:00) and no less than none.
bool isValidHhmm(const QString &s);
// Its minutes; 0 for an invalid one.
quint16 hhmmToMinutes(const QString &s);
QString minutesToHhmm(quint16 m);
QString secondsToHhmmss(qint32 s);

// Texts held in short strings are cut to their length.
inline QString cutTo(const QString &s, int n)
{
    return s.size() > n ? s.left(n) : s;
}
