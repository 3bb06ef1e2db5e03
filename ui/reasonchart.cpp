/*
 * Adds up the time of stops by reason and draws it as horizontal bars with label, time and
 * percentage. setStops turns the stops into bars through sharesOf and keeps them with their total,
 * from which the drawing takes its figures. render draws into whatever painter it is given and
 * places things by layout and barRect, which work everything out afresh from the rectangle and the
 * device. The widget, the image and the PDF page all go through it.
 */
#include "ui/reasonchart.h"

#include "model/regularfile.h"
#include "model/timetext.h"
#include "ui/shiftchart.h"

#include <QFontMetrics>
#include <QHash>
#include <QLocale>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

const QColor Background(Qt::white);
const QColor Ink(0x20, 0x20, 0x20);
const QColor AxisLine(0x80, 0x80, 0x80);
constexpr int Pad = 6;

QString durationText(qint64 seconds)
{
    // A sum beyond INT_MAX is shown as INT_MAX; narrowed to 32 bits without the cap it could turn
    // negative.
    return secondsToHhmmss(qint32(std::min<qint64>(seconds, INT_MAX)));
}

} // namespace

ReasonChart::ReasonChart(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(tr("Downtime by reason"));
}

std::vector<ReasonShare> ReasonChart::sharesOf(const std::vector<Stop> &stops, const QDateTime &now)
{
    std::vector<ReasonShare> bars;
    // The kind is part of the key, so that a reason called "No reason" is
    // still a reason.
    QHash<QString, size_t> index;
    // Adds to the bar of this kind and label, or starts one. index holds places in bars, not
    // pointers, since push_back may move the elements; the places are good only until the sort
    // below.
    const auto add = [&](ReasonShare::Kind kind, const QString &label, qint64 seconds) {
        const QString key = QString::number(int(kind)) + u'\n' + label;
        auto held = index.constFind(key);
        if (held == index.constEnd()) {
            held = index.insert(key, bars.size());
            bars.push_back({kind, label, 0, 0});
        }
        bars[*held].seconds += seconds;
    };
    qint64 total = 0;
    for (const Stop &stop : stops) {
        const qint64 seconds = stop.seconds(now);
        // Only positive times get past here, so wherever there is a bar, total is above zero and
        // can divide.
        if (seconds <= 0)
            continue;
        total += seconds;
        // A given reason wins over isShort: a short stop that has one counts under that reason.
        if (!stop.reason.isEmpty())
            add(ReasonShare::Reason, stop.reason, seconds);
        else if (stop.isShort)
            add(ReasonShare::ShortStops, tr("Short stops"), seconds);
        else
            add(ReasonShare::NoReason, tr("No reason"), seconds);
    }
    for (ReasonShare &bar : bars)
        bar.share = double(bar.seconds) / double(total);
    // Kind comes last, to settle a reason named "No reason" against the bar of that name. No two
    // bars share both label and kind, so the order is fixed although std::sort is not stable.
    std::sort(bars.begin(), bars.end(), [](const ReasonShare &a, const ReasonShare &b) {
        if (a.seconds != b.seconds)
            return a.seconds > b.seconds;
        return a.label != b.label ? a.label < b.label : a.kind < b.kind;
    });
    return bars;
}

void ReasonChart::setStops(const std::vector<Stop> &stops, const QDateTime &now)
{
    m_bars = sharesOf(stops, now);
    m_total = 0;
    for (const ReasonShare &bar : m_bars)
        m_total += bar.seconds;
    update();
}

QColor ReasonChart::colorOf(ReasonShare::Kind kind)
{
    switch (kind) {
    case ReasonShare::Reason:
        return ShiftChart::downtimeColor();
    case ReasonShare::NoReason:
        return QColor(0xb0, 0x20, 0x20);
    case ReasonShare::ShortStops:
        return QColor(0x90, 0x90, 0x90);
    }
    return Ink;
}

QString ReasonChart::valueText(const ReasonShare &bar) const
{
    return durationText(bar.seconds) + QStringLiteral("  ") + QLocale().toString(bar.share * 100, 'f', 1)
         + QStringLiteral(" %");
}

// The title on top, then labels, plot and values side by side, Pad apart. With text 16 high, a 640
// by 320 rectangle leaves a body of 628 by 286: labels get at most 251, values at most 209, and
// the plot then keeps 156. QRect::right() is the last pixel inside, hence the ones added and
// taken.
ReasonChart::Layout ReasonChart::layout(const QRect &rect, const QPaintDevice *device) const
{
    const QFontMetrics metrics(font(), const_cast<QPaintDevice *>(device));
    const int line = metrics.height();
    Layout l;
    l.title = QRect(rect.left() + Pad, rect.top() + Pad, rect.width() - 2 * Pad, line);
    const QRect body = rect.adjusted(Pad, line + 2 * Pad, -Pad, -Pad);
    int labelWidth = 0;
    int valueWidth = 0;
    for (const ReasonShare &bar : m_bars) {
        labelWidth = std::max(labelWidth, metrics.horizontalAdvance(bar.label));
        valueWidth = std::max(valueWidth, metrics.horizontalAdvance(valueText(bar)));
    }
    // Long reasons are cut rather than the bars squeezed.
    labelWidth = std::min(labelWidth, body.width() * 2 / 5);
    valueWidth = std::min(valueWidth, body.width() / 3);
    const int rows = std::max<int>(1, int(m_bars.size()));
    // Two text lines at most, so that few bars do not swell: in that body three bars get 32 each,
    // not 95, and thirty get 9.
    l.row = std::max(1, std::min(2 * line, body.height() / rows));
    const int height = l.row * rows;
    l.labels = QRect(body.left(), body.top(), labelWidth, height);
    l.values = QRect(body.right() + 1 - valueWidth, body.top(), valueWidth, height);
    l.plot = QRect(QPoint(l.labels.right() + 1 + Pad, body.top()),
                   QPoint(l.values.left() - 1 - Pad, body.top() + height - 1));
    return l;
}

QRect ReasonChart::plotRect(const QRect &rect, const QPaintDevice *device) const
{
    return layout(rect, device).plot;
}

QRect ReasonChart::barRect(int i, const QRect &rect, const QPaintDevice *device) const
{
    if (i < 0 || i >= int(m_bars.size()))
        return {};
    const Layout l = layout(rect, device);
    // The first bar is the longest because sharesOf sorted them. With 600 seconds there and a plot
    // 156 wide, 150 seconds make 39 pixels; the smallest share still gets one.
    const qint64 longest = m_bars.front().seconds;
    const int length = std::max(1,
                                int(std::lround(double(m_bars[size_t(i)].seconds) / double(longest) * l.plot.width())));
    // A gap between the rows, where there is room for one.
    const int gap = l.row >= 6 ? l.row / 5 : 0;
    return QRect(l.plot.left(), l.plot.top() + i * l.row + gap / 2, length, std::max(1, l.row - gap));
}

void ReasonChart::render(QPainter &painter, const QRect &rect) const
{
    // The painter is the caller's, so both ways out restore its font, pen and hints.
    painter.save();
    painter.setFont(font());
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(rect, Background);
    const Layout l = layout(rect, painter.device());
    const QFontMetrics metrics = painter.fontMetrics();
    painter.setPen(Ink);
    painter.drawText(l.title, Qt::AlignLeft | Qt::AlignVCenter, tr("Downtime %1").arg(durationText(m_total)));
    if (m_bars.empty()) {
        painter.drawText(rect, Qt::AlignCenter, tr("No stops"));
        painter.restore();
        return;
    }
    // Rows lower than a line of text show their bars alone; texts would run into each other.
    const bool texts = l.row >= metrics.height();
    for (int i = 0; i < int(m_bars.size()); ++i) {
        const ReasonShare &bar = m_bars[size_t(i)];
        const QRect box = barRect(i, rect, painter.device());
        painter.fillRect(box, colorOf(bar.kind));
        if (!texts)
            continue;
        const int top = l.plot.top() + i * l.row;
        painter.setPen(Ink);
        painter.drawText(QRect(l.labels.left(), top, l.labels.width(), l.row), Qt::AlignRight | Qt::AlignVCenter,
                         metrics.elidedText(bar.label, Qt::ElideRight, l.labels.width()));
        painter.drawText(QRect(l.values.left(), top, l.values.width(), l.row), Qt::AlignRight | Qt::AlignVCenter,
                         valueText(bar));
    }
    painter.setPen(AxisLine);
    painter.drawLine(l.plot.left() - 1, l.plot.top(), l.plot.left() - 1, l.plot.bottom());
    painter.restore();
}

QImage ReasonChart::image(const QSize &size) const
{
    // A QImage without width or height is null and cannot be painted on, so each side is at least
    // one pixel.
    QImage image(size.expandedTo({1, 1}), QImage::Format_RGB32);
    QPainter painter(&image);
    render(painter, image.rect());
    return image;
}

void ReasonChart::savePng(const QString &fileName, const QSize &size) const
{
    writeWholeFile(fileName, chartPngBytes(image(size))); // whole or not at all
}

void ReasonChart::savePdf(const QString &fileName, const QSize &size) const
{
    writeWholeFile(fileName, chartPdfBytes(tr("Downtime by reason"), size,
                                           [this](QPainter &painter, const QRect &rect) { render(painter, rect); }));
}

void ReasonChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    render(painter, rect());
}
