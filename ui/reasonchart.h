#pragma once

// The downtime by reason, drawn with QPainter alone: one horizontal bar per
// reason, the longest first and as long as the plot is wide, each with its
// time and its share of the whole downtime; the stops without a reason make
// a bar of their own ("No reason"), and so do the short stops without one
// ("Short stops"), which asked for none. Ties go by name. Its image, PNG and
// PDF, saved whole or not at all.

#include "model/stop.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <vector>

class QPaintDevice;
class QPainter;

struct ReasonShare
{
    enum Kind { Reason, NoReason, ShortStops };
    Kind kind = Reason;
    QString label; // the reason, or the bar's own name
    qint64 seconds = 0;
    double share = 0; // of the total, 0 to 1

    friend bool operator==(const ReasonShare &, const ReasonShare &) = default;
};

class ReasonChart : public QWidget
{
    Q_OBJECT

public:
    explicit ReasonChart(QWidget *parent = nullptr);

    // The stops to count; an open one counts until now, and none without
    // now.
    void setStops(const std::vector<Stop> &stops, const QDateTime &now = {});
    // The bars in their order, longest first; none of no time.
    const std::vector<ReasonShare> &bars() const { return m_bars; }
    qint64 totalSeconds() const { return m_total; }
    static std::vector<ReasonShare> sharesOf(const std::vector<Stop> &stops, const QDateTime &now = {});

    // Draws the chart, background included, into rect of any paint device.
    void render(QPainter &painter, const QRect &rect) const;
    // Where the bars go when drawn into rect on device: the longest spans its
    // width.
    QRect plotRect(const QRect &rect, const QPaintDevice *device) const;
    // Bar i as drawn into rect on device.
    QRect barRect(int i, const QRect &rect, const QPaintDevice *device) const;
    QImage image(const QSize &size) const;

    // Save the chart at size (pixels; a PDF page of that size at 96 dots
    // per inch), whole or not at all: a file already there stays as it was
    // when saving fails. Raise EInOutError, or Exception where the image
    // cannot be made.
    void savePng(const QString &fileName, const QSize &size) const;
    void savePdf(const QString &fileName, const QSize &size) const;

    static QColor colorOf(ReasonShare::Kind kind);

    QSize sizeHint() const override { return {640, 320}; }
    QSize minimumSizeHint() const override { return {240, 120}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Layout
    {
        QRect title;
        QRect labels;
        QRect plot;
        QRect values;
        int row = 0; // the height of one bar's row
    };
    Layout layout(const QRect &rect, const QPaintDevice *device) const;
    QString valueText(const ReasonShare &bar) const;

    std::vector<ReasonShare> m_bars;
    qint64 m_total = 0;
};
