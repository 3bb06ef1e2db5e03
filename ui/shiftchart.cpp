/*
 * Draws shift records as bars against an hours axis, for the screen, a PNG or a PDF page alike. A
 * change of records, grouping or colouring ends in regroup, which stores the groups and the
 * highest bar. render only reads that state, so a new setting that alters the bars' heights must
 * regroup as well. render takes the layout from plotRect, the axis from scale and the bars from
 * barSlots, all worked out afresh for the rectangle and device it is given.
 */
#include "ui/shiftchart.h"

#include "model/errors.h"
#include "model/regularfile.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QLocale>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>

namespace {

// Fixed colours, not the widget's palette, so a saved chart looks the same under any desktop
// theme.
const QColor Background(Qt::white);
const QColor Ink(0x20, 0x20, 0x20);
const QColor AxisLine(0x80, 0x80, 0x80);
const QColor GridLine(0xe4, 0xe4, 0xe4);
constexpr int Pad = 6;
constexpr int TickLength = 4;
constexpr int MaxBarWidth = 48;
// Counts the steps above zero; with the mark at zero the axis can carry six labels.
constexpr int MaxTicks = 5;

// Four significant digits without trailing zeros: 900 seconds give 0.25 h, 7200 give 2 h.
QString hoursText(double seconds)
{
    return QLocale().toString(seconds / 3600, 'g', 4) + QStringLiteral(" h");
}

} // namespace

// Starts with an empty list, not a null pointer, because the other methods dereference m_records
// without a check.
ShiftChart::ShiftChart(QWidget *parent) : QWidget(parent), m_records(std::make_shared<const std::vector<ShiftRecord>>())
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QColor ShiftChart::signColor(int sign)
{
    // Okabe and Ito's blue, orange, bluish green and reddish purple.
    static const QColor Colours[] = {QColor(0x00, 0x72, 0xb2), QColor(0xe6, 0x9f, 0x00), QColor(0x00, 0x9e, 0x73),
                                     QColor(0xcc, 0x79, 0xa7)};
    // Any other number gets the colour of all signs instead of an index outside the array.
    return sign >= 1 && sign <= 4 ? Colours[sign - 1] : elapsedColor();
}

namespace {

// Strictly earlier, so equal times count as in order and the stable sort leaves them as given.
bool earlier(const ShiftRecord &a, const ShiftRecord &b)
{
    return a.at < b.at;
}

} // namespace

void ShiftChart::setRecords(std::vector<ShiftRecord> records)
{
    if (!std::is_sorted(records.begin(), records.end(), earlier))
        std::stable_sort(records.begin(), records.end(), earlier);
    // The list is in order by now, so the shared overload keeps it and does not call back here.
    setRecords(std::make_shared<const std::vector<ShiftRecord>>(std::move(records)));
}

// The pointer must not be null. The check for order costs one pass; only an unordered list is
// copied.
void ShiftChart::setRecords(std::shared_ptr<const std::vector<ShiftRecord>> records)
{
    if (!std::is_sorted(records->begin(), records->end(), earlier)) {
        // The shared list is const and may have other holders, so a copy is sorted and they see no
        // change.
        setRecords(std::vector<ShiftRecord>(*records));
        return;
    }
    // Collected anew for each list, so the legend names only signs that occur in it.
    m_signsShown = {};
    for (const ShiftRecord &r : *records)
        if (r.sign >= 1 && r.sign <= 4)
            m_signsShown[size_t(r.sign - 1)] = true;
    m_records = std::move(records);
    regroup();
}

void ShiftChart::setGrouping(ShiftGrouping grouping)
{
    if (grouping == m_grouping)
        return;
    m_grouping = grouping;
    regroup();
}

void ShiftChart::setColouredBySign(bool bySign)
{
    m_bySign = bySign;
    regroup();
}

void ShiftChart::setSignNames(const std::array<QString, 4> &names)
{
    m_names = names;
    // The names appear only in the legend, so a repaint is enough and the groups stay valid.
    update();
}

// The groups and the highest bar, once for each change of what is shown.
void ShiftChart::regroup()
{
    m_groups.clear();
    m_maxElapsed = 0;
    if (m_grouping == ShiftGrouping::Shift) {
        for (const ShiftRecord &r : *m_records)
            m_maxElapsed = std::max(m_maxElapsed, double(r.elapsed));
    } else {
        m_groups = groupShifts(*m_records, m_grouping, QLocale().firstDayOfWeek());
        // The highest bar depends on the colouring: a day with 8 h on sign 1 and 6 h on sign 2 has
        // one bar of 14 h, or by sign two bars of which the higher is 8 h.
        for (const ShiftGroup &g : m_groups) {
            if (!m_bySign)
                m_maxElapsed = std::max(m_maxElapsed, double(g.all.elapsed));
            else
                for (const ShiftTotals &t : g.bySign)
                    m_maxElapsed = std::max(m_maxElapsed, double(t.elapsed));
        }
    }
    update();
}

qint64 ShiftChart::unitCount() const
{
    return m_grouping == ShiftGrouping::Shift ? qint64(m_records->size()) : qint64(m_groups.size());
}

// The unit must lie from 0 to unitCount() - 1; nothing is checked here.
QDate ShiftChart::unitDate(qint64 unit) const
{
    return m_grouping == ShiftGrouping::Shift ? (*m_records)[size_t(unit)].at.date() : m_groups[size_t(unit)].first;
}

// One slot per shift, day or week while they fit in columns; else one per
// column with the mean of those that fall on it.
std::vector<ShiftChart::Slot> ShiftChart::barSlots(int columns) const
{
    const qint64 n = unitCount();
    std::vector<Slot> out;
    const auto barOf = [](const ShiftTotals &t, int sign) {
        return Bar{double(t.elapsed), double(t.elapsed - t.up), sign};
    };
    // With no units this returns an empty list, so the division into columns below always has more
    // units than columns.
    if (n <= columns) {
        out.reserve(size_t(n));
        for (qint64 i = 0; i < n; ++i) {
            Slot slot{unitDate(i), {}};
            if (m_grouping == ShiftGrouping::Shift) {
                const ShiftRecord &r = (*m_records)[size_t(i)];
                slot.bars.push_back(
                    {double(r.elapsed), double(std::min(r.downtime, r.elapsed)), m_bySign ? r.sign : 0});
            } else if (m_bySign) {
                // A sign without shifts gets no bar and no gap: signs 1 and 3 alone stand next to
                // each other.
                for (int sign = 1; sign <= 4; ++sign)
                    if (m_groups[size_t(i)].bySign[size_t(sign - 1)].shifts > 0)
                        slot.bars.push_back(barOf(m_groups[size_t(i)].bySign[size_t(sign - 1)], sign));
            } else {
                slot.bars.push_back(barOf(m_groups[size_t(i)].all, 0));
            }
            out.push_back(std::move(slot));
        }
        return out;
    }
    out.reserve(size_t(columns));
    for (qint64 x = 0; x < columns; ++x) {
        // Whole-number division shares the units out without gap or overlap, as each column ends
        // where the next begins. With 2500 units on 1000 columns, column 0 takes units 0 and 1,
        // column 1 takes 2 to 4. As n exceeds columns, each column gets at least one unit, so
        // unitDate(from) is valid.
        const qint64 from = x * n / columns;
        const qint64 to = (x + 1) * n / columns;
        // The mean of the bars that would have been drawn.
        double elapsed = 0;
        double downtime = 0;
        qint64 bars = 0;
        const auto add = [&](double e, double d) {
            elapsed += e;
            downtime += d;
            ++bars;
        };
        for (qint64 i = from; i < to; ++i) {
            if (m_grouping == ShiftGrouping::Shift) {
                const ShiftRecord &r = (*m_records)[size_t(i)];
                add(r.elapsed, std::min(r.downtime, r.elapsed));
            } else if (m_bySign) {
                for (const ShiftTotals &t : m_groups[size_t(i)].bySign)
                    if (t.shifts > 0)
                        add(double(t.elapsed), double(t.elapsed - t.up));
            } else {
                const ShiftTotals &t = m_groups[size_t(i)].all;
                add(double(t.elapsed), double(t.elapsed - t.up));
            }
        }
        // By sign, a column could hold no bar at all; dividing by at least 1 then gives a bar of
        // height zero.
        const double count = double(std::max<qint64>(1, bars));
        // A mean can mix signs, so it carries sign 0, which matches the plain legend used for a
        // crowded chart.
        out.push_back({unitDate(from), {Bar{elapsed / count, downtime / count, 0}}});
    }
    return out;
}

// The smallest step of hours that reaches the highest bar in at most
// MaxTicks steps.
ShiftChart::Scale ShiftChart::scale() const
{
    static constexpr double Steps[] = {0.25, 0.5, 1, 2, 3, 4, 6, 8, 12, 24, 48, 72, 96, 168};
    // Without any elapsed time the axis still needs a height to divide by: 8 h, which gives steps
    // of 2 h.
    const double longest = m_maxElapsed > 0 ? m_maxElapsed : 8 * 3600;
    double step = Steps[0] * 3600;
    // The steps must stay in rising order, as the first that fits is taken. For 11 h, steps of 2 h
    // would need six, so 3 h is chosen, and the top becomes 4 steps, 12 h.
    for (double hours : Steps) {
        step = hours * 3600;
        if (std::ceil(longest / step) <= MaxTicks)
            break;
    }
    // Needed only beyond 840 h, five steps of the longest listed, 168 h; the step then doubles
    // until five suffice.
    while (std::ceil(longest / step) > MaxTicks)
        step *= 2;
    return {std::ceil(longest / step) * step, step};
}

// Measured with the metrics of the target device, so call it with the device that is drawn on;
// another resolution can give another width and so another number of columns.
QRect ShiftChart::plotRect(const QRect &rect, const QPaintDevice *device) const
{
    const QFontMetrics metrics(font(), const_cast<QPaintDevice *>(device));
    const int axisWidth = metrics.horizontalAdvance(hoursText(scale().top)) + TickLength + 2 * Pad;
    const int line = metrics.height();
    // The two text lines above the plot hold the legend and, under it, the crowd note; the line
    // below holds the dates. drawLegend, render and drawDates place their text by the same sums,
    // so change them together.
    return rect.adjusted(axisWidth, 2 * line + 3 * Pad, -Pad - line / 2, -(line + 2 * Pad));
}

bool ShiftChart::isCrowded(const QRect &rect, const QPaintDevice *device) const
{
    return unitCount() > plotRect(rect, device).width();
}

QString ShiftChart::crowdNote(const QRect &rect, const QPaintDevice *device) const
{
    const qint64 columns = plotRect(rect, device).width();
    const qint64 n = unitCount();
    // Also keeps the divisions below from a width of zero, when rect is too small for a plot.
    if (columns <= 0 || n <= columns)
        return {};
    // The rounded-down and rounded-up shares are the counts barSlots hands out: 2500 shifts on
    // 1000 columns read "2 to 3", 3000 read "3".
    const qint64 fewest = n / columns;
    const qint64 most = (n + columns - 1) / columns;
    const QString range = fewest == most ? QString::number(fewest) : tr("%1 to %2").arg(fewest).arg(most);
    switch (m_grouping) {
    case ShiftGrouping::Shift:
        return tr("Each column: the mean of %1 shifts").arg(range);
    case ShiftGrouping::Day:
        return tr("Each column: the mean of %1 days").arg(range);
    case ShiftGrouping::Week:
        return tr("Each column: the mean of %1 weeks").arg(range);
    }
    return {};
}

void ShiftChart::render(QPainter &painter, const QRect &rect) const
{
    painter.save();
    // The widget's font, the same that plotRect measures with; the painter's own could make the
    // labels miss their room.
    painter.setFont(font());
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(rect, Background);
    const QRect plot = plotRect(rect, painter.device());
    const Scale s = scale();
    // Drawn before the bars, so that the bars cover the grid lines.
    drawAxis(painter, plot, s);
    // In a rectangle too small for a plot the width may be zero or less; barSlots divides by its
    // columns, so it gets at least one.
    const std::vector<Slot> shown = barSlots(std::max(1, plot.width()));
    const bool crowded = unitCount() > plot.width();
    if (m_records->empty()) {
        painter.setPen(Ink);
        painter.drawText(plot, Qt::AlignCenter, tr("No shifts"));
    } else {
        drawSlots(painter, plot, s, shown);
    }
    drawDates(painter, plot, shown);
    drawLegend(painter, rect, crowded);
    if (crowded) {
        const QFontMetrics metrics = painter.fontMetrics();
        painter.setPen(Ink);
        painter.drawText(QRect(plot.left(), plot.top() - metrics.height() - Pad, plot.width(), metrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, crowdNote(rect, painter.device()));
    }
    painter.restore();
}

void ShiftChart::drawAxis(QPainter &painter, const QRect &plot, const Scale &scale) const
{
    const QFontMetrics metrics = painter.fontMetrics();
    // The added second absorbs rounding in the sum of steps, so the top tick is not lost; it is
    // far below the smallest step of 900 seconds.
    for (double tick = 0; tick <= scale.top + 1; tick += scale.step) {
        // The share of the top, turned into pixels up from the bottom: in a plot 200 pixels high
        // with its top at 10 h, the 4 h tick is 80 pixels up.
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
    // Both axis lines run one pixel outside the plot, where no bar paints over them.
    painter.drawLine(plot.left() - 1, plot.top(), plot.left() - 1, plot.bottom() + 1);
    painter.drawLine(plot.left() - 1, plot.bottom() + 1, plot.right(), plot.bottom() + 1);
}

// Each slot's bars side by side, centred in it; a slot of a pixel's width
// (or less) is one column.
void ShiftChart::drawSlots(QPainter &painter, const QRect &plot, const Scale &scale,
                           const std::vector<Slot> &shown) const
{
    const double slot = double(plot.width()) / double(std::max<size_t>(1, shown.size()));
    // From 4 pixels a slot leaves a quarter as a gap; narrower ones are filled, as a gap would
    // take too much of them. A slot of 6 pixels gives a width of 4, one of 100 the limit of 48.
    const int slotWidth = std::max(1, std::min(MaxBarWidth, int(slot >= 4 ? slot * 0.75 : slot)));
    for (size_t i = 0; i < shown.size(); ++i) {
        const std::vector<Bar> &bars = shown[i].bars;
        if (bars.empty())
            continue;
        const int width = std::max(1, slotWidth / int(bars.size()));
        // The centre of the slot less half the width of all its bars; slot stays fractional so
        // that rounding does not add up along the axis.
        const int left = plot.left() + int((double(i) + 0.5) * slot) - width * int(bars.size()) / 2;
        for (size_t b = 0; b < bars.size(); ++b) {
            const Bar &bar = bars[b];
            const int x = left + int(b) * width;
            const int up = int(std::lround(bar.elapsed / scale.top * plot.height()));
            const int down = int(std::lround(std::min(bar.downtime, bar.elapsed) / scale.top * plot.height()));
            // The whole bar first, then the downtime over its foot; the other way round the
            // downtime would be hidden.
            painter.fillRect(x, plot.bottom() + 1 - up, width, up, bar.sign ? signColor(bar.sign) : elapsedColor());
            painter.fillRect(x, plot.bottom() + 1 - down, width, down,
                             bar.sign ? signDowntimeColor(bar.sign) : downtimeColor());
        }
    }
}

// Each day's (week's) date beside a mark at the start of its first slot,
// left out where it would run into the one before.
void ShiftChart::drawDates(QPainter &painter, const QRect &plot, const std::vector<Slot> &shown) const
{
    const QFontMetrics metrics = painter.fontMetrics();
    const QLocale locale;
    const double slot = shown.empty() ? 0 : double(plot.width()) / double(shown.size());
    int freeFrom = plot.left() - TickLength;
    QDate last;
    for (size_t i = 0; i < shown.size(); ++i) {
        const QDate date = shown[i].date;
        if (date == last)
            continue;
        // Set before the test for room, so a date that was left out is not tried again at its next
        // slot, where the mark would no longer be at its start.
        last = date;
        const int x = plot.left() + int(double(i) * slot);
        const QString text = locale.toString(date, QLocale::ShortFormat);
        const int width = metrics.horizontalAdvance(text);
        // Near the right edge the text moves left, to end within the margin, while its mark stays
        // at the slot.
        const int left = std::min(x + TickLength / 2, plot.right() + Pad - width);
        if (left < freeFrom)
            continue;
        painter.setPen(AxisLine);
        painter.drawLine(x, plot.bottom() + 2, x, plot.bottom() + 1 + metrics.height());
        painter.setPen(Ink);
        painter.drawText(QRect(left, plot.bottom() + 1 + Pad, width, metrics.height()), Qt::AlignLeft, text);
        // Two spaces are kept free, so neighbouring dates do not read as one.
        freeFrom = left + width + metrics.horizontalAdvance(QStringLiteral("  "));
    }
}

std::vector<std::pair<QString, QColor>> ShiftChart::legend() const
{
    return legendEntries(false);
}

// By sign, each sign shown with its name, and the darker shade that is
// downtime; else, and in a crowd of means, elapsed and downtime.
std::vector<std::pair<QString, QColor>> ShiftChart::legendEntries(bool crowded) const
{
    if (!m_bySign || crowded)
        return {{tr("Elapsed"), elapsedColor()}, {tr("Downtime"), downtimeColor()}};
    std::vector<std::pair<QString, QColor>> entries;
    for (int sign = 1; sign <= 4; ++sign) {
        if (!m_signsShown[size_t(sign - 1)])
            continue;
        const QString title = tr("Sign %1").arg(sign);
        const QString &name = m_names[size_t(sign - 1)];
        entries.emplace_back(name.isEmpty() ? title : title + QStringLiteral(": ") + name, signColor(sign));
    }
    // A neutral grey, since the darker shade differs from sign to sign.
    entries.emplace_back(tr("Downtime: the darker part"), QColor(0x60, 0x60, 0x60));
    return entries;
}

// Right-aligned on the top line, as many entries as have room.
void ShiftChart::drawLegend(QPainter &painter, const QRect &rect, bool crowded) const
{
    const QFontMetrics metrics = painter.fontMetrics();
    const int box = metrics.height() * 2 / 3;
    const std::vector<std::pair<QString, QColor>> entries = legendEntries(crowded);
    int width = 0;
    for (const auto &entry : entries)
        width += box + Pad / 2 + metrics.horizontalAdvance(entry.first) + 3 * Pad;
    // The sum counts a gap after the last entry too, so it is added back to let the text end at
    // the margin. Entries wider than rect start at the left edge, which keeps the first ones in
    // view.
    int x = std::max(rect.left() + Pad, rect.right() - Pad - width + 3 * Pad);
    const int y = rect.top() + Pad;
    for (const auto &[text, colour] : entries) {
        painter.fillRect(x, y + (metrics.height() - box) / 2, box, box, colour);
        x += box + Pad / 2;
        const int textWidth = metrics.horizontalAdvance(text);
        painter.setPen(Ink);
        painter.drawText(QRect(x, y, textWidth, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
        x += textWidth + 3 * Pad;
    }
}

QImage ShiftChart::image(const QSize &size) const
{
    // At least one pixel each way, as a painter cannot begin on an empty image. The pixels start
    // uninitialised; render fills them all with the background.
    QImage image(size.expandedTo({1, 1}), QImage::Format_RGB32);
    QPainter painter(&image);
    render(painter, image.rect());
    return image;
}

// The image is encoded before writeWholeFile is called, so a failure there leaves the file
// untouched.
void ShiftChart::savePng(const QString &fileName, const QSize &size) const
{
    // whole or not at all, never through a link swapped in
    writeWholeFile(fileName, chartPngBytes(image(size)));
}

void ShiftChart::savePdf(const QString &fileName, const QSize &size) const
{
    // The page is drawn anew through render, not from the image, so its text and bars are vector
    // shapes.
    writeWholeFile(fileName, chartPdfBytes(tr("Shift history"), size, [this](QPainter &painter, const QRect &rect) {
                       render(painter, rect);
                   })); // whole or not at all, never through a link swapped in
}

void ShiftChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    render(painter, rect());
}

QByteArray chartPngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw Exception(QCoreApplication::translate("ShiftChart", "The chart cannot be made into a PNG image"));
    return bytes;
}

QByteArray chartPdfBytes(const QString &title, const QSize &size,
                         const std::function<void(QPainter &painter, const QRect &rect)> &render)
{
    static constexpr int Dpi = 96;
    const QSize pixels = size.expandedTo({1, 1});
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The writer finishes the document when it goes.
        QPdfWriter writer(&buffer);
        writer.setCreator(QStringLiteral("Pilvo"));
        writer.setTitle(title);
        writer.setResolution(Dpi);
        // A point is 1/72 inch, so 640 pixels at 96 dpi become 480 points. The exact match keeps
        // Qt from replacing the size by a standard page close to it.
        writer.setPageSize(QPageSize(QSizeF(pixels) * 72.0 / Dpi, QPageSize::Point, {}, QPageSize::ExactMatch));
        // Without margins the painter's origin is the corner of the page, and the rectangle of
        // pixels covers it whole.
        writer.setPageMargins({});
        // Declared after the writer, so it goes first and ends the painting before the writer
        // closes the document.
        QPainter painter(&writer);
        render(painter, QRect(QPoint(0, 0), pixels));
    }
    return bytes;
}
