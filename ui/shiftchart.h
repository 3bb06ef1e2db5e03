#pragma once

// The shifts as a bar chart, drawn with QPainter alone: one bar per shift in
// time order, as high as its elapsed time, the downtime part of it (never
// more than the bar) in a colour of its own at its foot; hours on the left,
// the dates under the bars, thinned where they would overlap, and a legend.
// Where the bars would be narrower than a pixel, each pixel column shows the
// largest elapsed time and the largest downtime among its shifts, so a
// spike stays visible and a hundred thousand shifts draw as fast as a few.

#include "model/shiftline.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QWidget>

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
    const std::vector<ShiftRecord> &records() const { return m_records; }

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
    Scale scale() const;
    void drawAxis(QPainter &painter, const QRect &plot, const Scale &scale) const;
    void drawBars(QPainter &painter, const QRect &plot, const Scale &scale) const;
    void drawColumns(QPainter &painter, const QRect &plot, const Scale &scale) const;
    void drawDates(QPainter &painter, const QRect &plot) const;
    void drawLegend(QPainter &painter, const QRect &rect) const;

    std::vector<ShiftRecord> m_records;
    int m_maxElapsed = 0;
};
