#pragma once

// One sign on the large display, on the colour of its line's state (see
// LineLook): its title, the state's word ("Down" with for how long), and
// its two times under their captions, "Elapsed" and "Downtime", red on
// black while live, grey when stale, dim when the sign has no such device;
// a device whose worker has given up has its time framed in dark red and
// "Gave up" beside its caption. Captions and notes are large enough to
// read across a hall on a tile a quarter of the screen. The fonts follow the tile's size, on every resize: a time fills
// its field inside the frame, across or from top to bottom, whichever
// binds, and no text is clipped. While the stop the floor offers lacks
// its reason (the open one, or one ended this shift), "Reason?" shows
// beside the state as a large button: a touch or a click on it asks for
// the picker (reasonRequested).

#include "model/linestate.h"
#include "ui/devicelook.h"

#include <QFont>
#include <QWidget>

#include <array>

class QLabel;
class QPushButton;

class WallTile : public QWidget
{
    Q_OBJECT

public:
    explicit WallTile(QWidget *parent = nullptr);

    // Shown whole where it fits, elided where not.
    void setTitle(const QString &title);
    QString title() const { return m_title; }
    // Channel 0 is the Elapsed device, 1 the Downtime (UpTime) one.
    void setDevice(int channel, const DeviceLook &look);
    // The line's state, at now.
    void setLine(const LineStatus &line, const QDateTime &now);
    LineState lineState() const { return m_line.state; }
    // Whether "Reason?" shows; the sign's number is in its accessible name.
    void setReasonOffered(bool offered, int signNumber);
    QPushButton *reasonButton() const { return m_reason; }

    // The largest pixel size of font at which sample fits box; an empty
    // sample, the box's height alone.
    static QFont fitted(QFont font, const QString &sample, const QSize &box);

signals:
    void reasonRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layOut();
    void showTitle();
    void showDevice(int channel);

    QString m_title;
    void showLine();

    QLabel *m_titleLabel;
    QLabel *m_stateLabel;
    QPushButton *m_reason;
    LineStatus m_line;
    QDateTime m_lineAt;
    std::array<QLabel *, 2> m_captions{};
    std::array<QLabel *, 2> m_notes{};
    std::array<QLabel *, 2> m_times{};
    std::array<DeviceLook, 2> m_looks{};
    int m_border = 0; // of the time fields, in pixels
};
