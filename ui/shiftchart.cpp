#include "ui/shiftchart.h"

#include "model/regularfile.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QLocale>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>

namespace {

const QColor Background(Qt::white);
const QColor Ink(0x20, 0x20, 0x20);
const QColor AxisLine(0x80, 0x80, 0x80);
const QColor GridLine(0xe4, 0xe4, 0xe4);
constexpr int Pad = 6;
constexpr int TickLength = 4;
constexpr int MaxBarWidth = 48;
constexpr int MaxTicks = 5;

QString hoursText(double seconds)
{
    return QLocale().toString(seconds / 3600, 'g', 4) + QStringLiteral(" h");
}

} // namespace

ShiftChart::ShiftChart(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ShiftChart::setRecords(std::vector<ShiftRecord> records)
{
    std::stable_sort(records.begin(), records.end(),
                     [](const ShiftRecord &a, const ShiftRecord &b) { return a.at < b.at; });
    m_records = std::move(records);
    m_maxElapsed = 0;
    for (const ShiftRecord &r : m_records)
        m_maxElapsed = std::max(m_maxElapsed, r.elapsed);
    update();
}

// The smallest step of hours that reaches the longest shift in at most
// MaxTicks steps.
ShiftChart::Scale ShiftChart::scale() const
{
    static constexpr double Steps[] = {0.25, 0.5, 1, 2, 3, 4, 6, 8, 12, 24, 48, 72, 96, 168};
    const double longest = m_maxElapsed > 0 ? m_maxElapsed : 8 * 3600;
    double step = Steps[0] * 3600;
    for (double hours : Steps) {
        step = hours * 3600;
        if (std::ceil(longest / step) <= MaxTicks)
            break;
    }
    while (std::ceil(longest / step) > MaxTicks)
        step *= 2;
    return {std::ceil(longest / step) * step, step};
}

QRect ShiftChart::plotRect(const QRect &rect, const QPaintDevice *device) const
{
    const QFontMetrics metrics(font(), const_cast<QPaintDevice *>(device));
    const int axisWidth = metrics.horizontalAdvance(hoursText(scale().top)) + TickLength + 2 * Pad;
    const int line = metrics.height();
    return rect.adjusted(axisWidth, line + 2 * Pad, -Pad - line / 2, -(line + 2 * Pad));
}

void ShiftChart::render(QPainter &painter, const QRect &rect) const
{
    painter.save();
    painter.setFont(font());
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(rect, Background);
    const QRect plot = plotRect(rect, painter.device());
    const Scale s = scale();
    drawAxis(painter, plot, s);
    if (m_records.empty()) {
        painter.setPen(Ink);
        painter.drawText(plot, Qt::AlignCenter, tr("No shifts"));
    } else if (plot.width() >= int(m_records.size())) {
        drawBars(painter, plot, s);
    } else {
        drawColumns(painter, plot, s);
    }
    drawDates(painter, plot);
    drawLegend(painter, rect);
    painter.restore();
}

void ShiftChart::drawAxis(QPainter &painter, const QRect &plot, const Scale &scale) const
{
    const QFontMetrics metrics = painter.fontMetrics();
    for (double tick = 0; tick <= scale.top + 1; tick += scale.step) {
        const int y = plot.bottom() - int(std::lround(tick / scale.top * plot.height()));
        if (tick > 0) {
            painter.setPen(GridLine);
            painter.drawLine(plot.left(), y, plot.right(), y);
        }
        painter.setPen(AxisLine);
        painter.drawLine(plot.left() - TickLength, y, plot.left() - 1, y);
        painter.setPen(Ink);
        const QString text = hoursText(tick);
        const int width = metrics.horizontalAdvance(text);
        painter.drawText(QRect(plot.left() - TickLength - Pad / 2 - width, y - metrics.height() / 2, width,
                               metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, text);
    }
    painter.setPen(AxisLine);
    painter.drawLine(plot.left() - 1, plot.top(), plot.left() - 1, plot.bottom() + 1);
    painter.drawLine(plot.left() - 1, plot.bottom() + 1, plot.right(), plot.bottom() + 1);
}

void ShiftChart::drawBars(QPainter &painter, const QRect &plot, const Scale &scale) const
{
    const double slot = double(plot.width()) / double(m_records.size());
    const int width = std::max(1, std::min(MaxBarWidth, int(slot >= 4 ? slot * 0.75 : slot)));
    for (size_t i = 0; i < m_records.size(); ++i) {
        const ShiftRecord &r = m_records[i];
        const int x = plot.left() + int((double(i) + 0.5) * slot) - width / 2;
        const int up = int(std::lround(r.elapsed / scale.top * plot.height()));
        const int down = int(std::lround(std::min(r.downtime, r.elapsed) / scale.top * plot.height()));
        painter.fillRect(x, plot.bottom() + 1 - up, width, up, elapsedColor());
        painter.fillRect(x, plot.bottom() + 1 - down, width, down, downtimeColor());
    }
}

// One pixel column stands for the shifts that fall on it: their largest
// elapsed time and largest downtime.
void ShiftChart::drawColumns(QPainter &painter, const QRect &plot, const Scale &scale) const
{
    const qint64 n = qint64(m_records.size());
    const qint64 columns = plot.width();
    for (qint64 x = 0; x < columns; ++x) {
        int elapsed = 0;
        int downtime = 0;
        for (qint64 i = x * n / columns; i < (x + 1) * n / columns; ++i) {
            elapsed = std::max(elapsed, m_records[size_t(i)].elapsed);
            downtime = std::max(downtime, std::min(m_records[size_t(i)].downtime, m_records[size_t(i)].elapsed));
        }
        const int up = int(std::lround(elapsed / scale.top * plot.height()));
        const int down = int(std::lround(downtime / scale.top * plot.height()));
        painter.fillRect(plot.left() + int(x), plot.bottom() + 1 - up, 1, up, elapsedColor());
        painter.fillRect(plot.left() + int(x), plot.bottom() + 1 - down, 1, down, downtimeColor());
    }
}

// Each day's date beside a mark at the start of its first shift, left out
// where it would run into the one before.
void ShiftChart::drawDates(QPainter &painter, const QRect &plot) const
{
    const QFontMetrics metrics = painter.fontMetrics();
    const QLocale locale;
    const double slot = m_records.empty() ? 0 : double(plot.width()) / double(m_records.size());
    int freeFrom = plot.left() - TickLength;
    QDate last;
    for (size_t i = 0; i < m_records.size(); ++i) {
        const QDate date = m_records[i].at.date();
        if (date == last)
            continue;
        last = date;
        const int x = plot.left() + int(double(i) * slot);
        const QString text = locale.toString(date, QLocale::ShortFormat);
        const int width = metrics.horizontalAdvance(text);
        const int left = std::min(x + TickLength / 2, plot.right() + Pad - width);
        if (left < freeFrom)
            continue;
        painter.setPen(AxisLine);
        painter.drawLine(x, plot.bottom() + 2, x, plot.bottom() + 1 + metrics.height());
        painter.setPen(Ink);
        painter.drawText(QRect(left, plot.bottom() + 1 + Pad, width, metrics.height()), Qt::AlignLeft, text);
        freeFrom = left + width + metrics.horizontalAdvance(QStringLiteral("  "));
    }
}

void ShiftChart::drawLegend(QPainter &painter, const QRect &rect) const
{
    const QFontMetrics metrics = painter.fontMetrics();
    const int box = metrics.height() * 2 / 3;
    int x = rect.right() - Pad;
    const int y = rect.top() + Pad;
    const std::pair<QString, QColor> entries[] = {{tr("Downtime"), downtimeColor()}, {tr("Elapsed"), elapsedColor()}};
    for (const auto &[text, colour] : entries) {
        const int width = metrics.horizontalAdvance(text);
        x -= width;
        painter.setPen(Ink);
        painter.drawText(QRect(x, y, width, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
        x -= box + Pad / 2;
        painter.fillRect(x, y + (metrics.height() - box) / 2, box, box, colour);
        x -= 3 * Pad;
    }
}

QImage ShiftChart::image(const QSize &size) const
{
    QImage image(size.expandedTo({1, 1}), QImage::Format_RGB32);
    QPainter painter(&image);
    render(painter, image.rect());
    return image;
}

void ShiftChart::savePng(const QString &fileName, const QSize &size) const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image(size).save(&buffer, "PNG");
    writeWholeFile(fileName, bytes); // whole or not at all, never through a link swapped in
}

void ShiftChart::savePdf(const QString &fileName, const QSize &size) const
{
    static constexpr int Dpi = 96;
    const QSize pixels = size.expandedTo({1, 1});
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setCreator(QStringLiteral("Pilvo"));
        writer.setTitle(tr("Shift history"));
        writer.setResolution(Dpi);
        writer.setPageSize(QPageSize(QSizeF(pixels) * 72.0 / Dpi, QPageSize::Point, {}, QPageSize::ExactMatch));
        writer.setPageMargins({});
        QPainter painter(&writer);
        render(painter, QRect(QPoint(0, 0), pixels));
    }
    writeWholeFile(fileName, bytes); // whole or not at all, never through a link swapped in
}

void ShiftChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    render(painter, rect());
}
