#include "ui/statuspanels.h"

#include <QApplication>
#include <QLabel>
#include <QStatusBar>
#include <QTime>

StatusPanels::StatusPanels(QStatusBar *bar) : QObject(bar)
{
    for (int i = 0; i < 2; ++i) {
        m_panels[i] = new QLabel(bar);
        m_panels[i]->setObjectName(QStringLiteral("statusPanel%1").arg(i));
    }
    m_panels[0]->setFixedWidth(TextWidth);
    // A long text must not widen the window.
    m_panels[1]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(m_panels[0]);
    bar->addWidget(m_panels[1], 1);
    // The status bar keeps the system's font, not the window's.
    bar->setFont(QApplication::font(bar));
}

void StatusPanels::setText(const QString &s)
{
    // A message longer than the panel ends in "..."; the tooltip has it all.
    m_text = s;
    QLabel *panel = m_panels[0];
    panel->setText(panel->fontMetrics().elidedText(s, Qt::ElideRight, TextWidth));
    panel->setToolTip(s);
}

void StatusPanels::showTime(const QTime &now)
{
    m_panels[1]->setText(QString::asprintf("%d:%2.2d:%2.2d", now.hour(), now.minute(), now.second()));
}

QString StatusPanels::text(int panel) const
{
    if (panel == 0)
        return m_text;
    return panel == 1 ? m_panels[1]->text() : QString();
}
