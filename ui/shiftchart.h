#pragma once

// The shifts as a bar chart, drawn with QPainter alone: one bar per shift,
// day or week in time order, as high as its elapsed time, the downtime part
// of it (never more than the bar) in a colour of its own at its foot; hours
// on the left, the dates under the bars, thinned where they would overlap,
// and a legend. Coloured by sign, each sign has its colour, its downtime a
// darker shade of it, and a day or week one bar for each of its signs side
// by side. Where the bars would be narrower than a pixel, each pixel column
// shows the mean elapsed time and downtime of its shifts (days, weeks),
// says so above the plot, and a hundred thousand shifts draw as fast as a
// few.

#include "model/shiftline.h"
#include "model/shiftsummary.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPaintDevice;
class QPainter;

class ShiftChart : public QWidget
{
    Q_OBJECT

public:
    explicit ShiftChart(QWidget *parent = nullptr);

    // The shifts to show; kept in time order (the order of equal times as
    // given).
    void setRecords(std::vector<ShiftRecord> records);
    // The same, shared; copied only where they are not in time order.
    void setRecords(std::shared_ptr<const std::vector<ShiftRecord>> records);
    const std::vector<ShiftRecord> &records() const { return *m_records; }
    // The same records, to share with the table.
    std::shared_ptr<const std::vector<ShiftRecord>> sharedRecords() const { return m_records; }

    void setGrouping(ShiftGrouping grouping);
    ShiftGrouping grouping() const { return m_grouping; }
    // Each sign in its colour (when all signs are shown), or all alike.
    void setColouredBySign(bool bySign);
    // The signs' names, sign 1 first, for the legend.
    void setSignNames(const std::array<QString, 4> &names);

    // The legend's entries as drawn, left to right.
    std::vector<std::pair<QString, QColor>> legend() const;
    // Whether, drawn into rect, each pixel column stands for several
    // shifts (days, weeks), and the note that says so above the plot.
    bool isCrowded(const QRect &rect, const QPaintDevice *device) const;
    QString crowdNote(const QRect &rect, const QPaintDevice *device) const;

    // Draws the chart, background included, into rect of any paint device.
    void render(QPainter &painter, const QRect &rect) const;
    // The part of rect that the bars take when drawn on device: the foot of
    // a bar is its bottom edge, the top of the hours axis its top edge.
    QRect plotRect(const QRect &rect, const QPaintDevice *device) const;
    QImage image(const QSize &size) const;

    // Save the chart at size (pixels; a PDF page of that size at 96 dots
    // per inch), whole or not at all: a file already there stays as it was
    // when saving fails. Raise EInOutError.
    void savePng(const QString &fileName, const QSize &size) const;
    void savePdf(const QString &fileName, const QSize &size) const;

    static QColor elapsedColor() { return QColor(0x3a, 0x6e, 0xa5); }
    static QColor downtimeColor() { return QColor(0xe0, 0x6c, 0x00); }
    // Sign 1 to 4: told apart also by the colour-blind.
    static QColor signColor(int sign);
    static QColor signDowntimeColor(int sign) { return QColor(signColor(sign).darker(180).rgb()); }

    QSize sizeHint() const override { return {640, 260}; }
    QSize minimumSizeHint() const override { return {240, 140}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Scale
    {
        double top = 0;  // seconds at the plot's top edge
        double step = 0; // seconds between ticks
    };
    struct Bar
    {
        double elapsed = 0;
        double downtime = 0; // never above elapsed
        int sign = 0;        // 0: in the colours of all signs
    };
    // The bars of one place along the time axis.
    struct Slot
    {
        QDate date;
        std::vector<Bar> bars;
    };
    // The shifts, days or weeks along the time axis.
    qint64 unitCount() const;
    QDate unitDate(qint64 unit) const;
    std::vector<Slot> barSlots(int columns) const;
    void regroup();
    Scale scale() const;
    void drawAxis(QPainter &painter, const QRect &plot, const Scale &scale) const;
    void drawSlots(QPainter &painter, const QRect &plot, const Scale &scale, const std::vector<Slot> &slots) const;
    void drawDates(QPainter &painter, const QRect &plot, const std::vector<Slot> &slots) const;
    void drawLegend(QPainter &painter, const QRect &rect, bool crowded) const;
    std::vector<std::pair<QString, QColor>> legendEntries(bool crowded) const;

    std::shared_ptr<const std::vector<ShiftRecord>> m_records;
    std::vector<ShiftGroup> m_groups; // by day or week; none by shift
    ShiftGrouping m_grouping = ShiftGrouping::Shift;
    bool m_bySign = false;
    std::array<QString, 4> m_names;
    std::array<bool, 4> m_signsShown = {};
    double m_maxElapsed = 0;
};

// The bytes of a chart's PNG file. Throws Exception when the image cannot
// be encoded, so that no empty file is saved in its place.
QByteArray chartPngBytes(const QImage &image);
// A chart as one PDF page of size pixels (at least one each way) at 96 dpi,
// drawn whole by render; made by Pilvo, titled title.
QByteArray chartPdfBytes(const QString &title, const QSize &size,
                         const std::function<void(QPainter &painter, const QRect &rect)> &render);
