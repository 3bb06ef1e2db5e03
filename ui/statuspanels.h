#pragma once

// The status bar's two panels, labels named "statusPanel0" and
// "statusPanel1": the last status in a panel of fixed width, ending in
// "..." where it is longer, its whole text in the tooltip; and the clock
// as "H:MM:SS" in the rest of the bar. The bar keeps the system's font,
// not the window's.

#include <QObject>
#include <QString>

#include <array>

class QLabel;
class QStatusBar;
class QTime;

class StatusPanels : public QObject
{
    Q_OBJECT

public:
    // The first panel's width, in pixels.
    static constexpr int TextWidth = 300;

    // Both panels added to the bar, as a child of it.
    explicit StatusPanels(QStatusBar *bar);

    void setText(const QString &s);
    void showTime(const QTime &now);
    // Panel 0's text in full, panel 1's as shown; empty for any other.
    QString text(int panel) const;

private:
    std::array<QLabel *, 2> m_panels{};
    QString m_text; // panel 0 in full
};
